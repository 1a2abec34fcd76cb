import { Eye, EyeOff } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type FormEvent } from "react";
import { networkErrorMessage } from "../gateway/errors";
import { historyHas } from "../session/identity";
import { performLogin, type LoginDeps, type LoginResult } from "../session/loginFlow";
import {
  editCode,
  editEmail,
  editPassword,
  editRemember,
  followModeLink,
  switchMode,
  type LoginFormState,
} from "../session/loginForm";
import { SUPPORT_EMAIL } from "../config/buildSettings";
import { checkAuthForm, codeButtonLabel, codeCooldown, isEmailFormat } from "../session/loginRules";
import { BrandMark } from "./BrandMark";

type FormUpdate = (update: (form: LoginFormState) => LoginFormState) => void;

export interface LoginViewProps {
  deps: LoginDeps;
  form: LoginFormState;
  updateForm: FormUpdate;
  history: string[];
  sessionCurrent: boolean;
  onLoggedIn: (result: LoginResult) => void;
}

const HEADINGS = {
  login: ["欢迎回来", "登录你的 Wrenlow 账号"],
  register: ["创建账号", "注册 Wrenlow，领取新用户免费额度"],
  reset: ["找回密码", "通过邮箱验证码重置密码"],
} as const;

const SUBMIT_LABELS = {
  login: ["登录", "正在登录..."],
  register: ["注册", "正在注册..."],
  reset: ["重置密码", "正在重置..."],
} as const;

interface PasswordFieldProps {
  id: string;
  label: string;
  placeholder: string;
  autoComplete: string;
  value: string;
  visible: boolean;
  toggleLabels: [show: string, hide: string];
  onChange: (value: string) => void;
  onToggle: () => void;
}

function PasswordField(props: PasswordFieldProps) {
  return (
    <div className="auth-field auth-password-row">
      <label className="wl-visually-hidden" htmlFor={props.id}>
        {props.label}
      </label>
      <input
        id={props.id}
        className="auth-input"
        aria-label={props.label}
        placeholder={props.placeholder}
        type={props.visible ? "text" : "password"}
        autoComplete={props.autoComplete}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <button type="button" className="auth-eye" aria-label={props.toggleLabels[props.visible ? 1 : 0]} onClick={props.onToggle}>
        {props.visible ? <EyeOff size={17} /> : <Eye size={17} />}
      </button>
    </div>
  );
}

function useCountdown(): [number, (seconds: number) => void] {
  const [seconds, setSeconds] = useState(0);
  const running = seconds > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setSeconds((s) => Math.max(0, s - 1)), 1000);
    return () => clearInterval(timer);
  }, [running]);
  return [seconds, setSeconds];
}

export function LoginView({ deps, form, updateForm, history, sessionCurrent, onLoggedIn }: LoginViewProps) {
  const [busy, setBusy] = useState(false);
  const [sendingRegister, setSendingRegister] = useState(false);
  const [sendingReset, setSendingReset] = useState(false);
  const [registerCooldown, setRegisterCooldown] = useCountdown();
  const [resetCooldown, setResetCooldown] = useCountdown();
  // Handlers and late answers read the form as it is now, not as it was when they started.
  const formRef = useRef(form);
  useLayoutEffect(() => {
    formRef.current = form;
  });
  const mounted = useRef(true);
  const busyRef = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const { mode } = form;
  const hosted = deps.shell.hosted;
  const trimmedEmail = form.email.trim();

  // Typing an identifier that logged in before fills its saved password.
  useEffect(() => {
    if (!hosted || sessionCurrent || mode !== "login" || !historyHas(history, trimmedEmail)) return;
    const expected = formRef.current.editCounter + 1;
    updateForm((f) => ({ ...f, editCounter: f.editCounter + 1 }));
    deps.shell
      .invoke("load_saved_login_password", { identifier: trimmedEmail })
      .then((password) => {
        if (typeof password !== "string" || !password) return;
        if (!mounted.current || formRef.current.editCounter !== expected) return;
        updateForm((f) => (f.editCounter === expected ? { ...f, password, remember: true } : f));
      })
      .catch(() => undefined);
  }, [mode, history, hosted, trimmedEmail, sessionCurrent, deps.shell, updateForm]);

  const setMessage = (message: string, notice = false) => updateForm((f) => ({ ...f, message, messageIsNotice: notice }));

  async function sendCode(kind: "register" | "reset") {
    const email = formRef.current.email;
    if (!isEmailFormat(email)) {
      setMessage(kind === "register" ? "请输入有效的邮箱地址" : "请输入注册时使用的邮箱地址");
      return;
    }
    const setSending = kind === "register" ? setSendingRegister : setSendingReset;
    setSending(true);
    setMessage("");
    try {
      const result =
        kind === "register"
          ? await deps.client.sendRegistrationEmailCode(email)
          : await deps.client.sendPasswordResetCode(email);
      if (!mounted.current) return;
      const seconds = codeCooldown(result.expiresInSeconds);
      if (kind === "register") {
        if (seconds > 0) setRegisterCooldown(seconds);
      } else {
        if (seconds > 0) setResetCooldown(seconds);
        setMessage("如果该邮箱已注册，验证码已发送，请查收邮件", true);
      }
    } catch (error) {
      if (mounted.current) setMessage(networkErrorMessage("验证码发送失败", error));
    } finally {
      if (mounted.current) setSending(false);
    }
  }

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (busyRef.current) return;
    const current = formRef.current;
    const problem = checkAuthForm(current.mode, current);
    if (problem) {
      setMessage(problem);
      return;
    }
    busyRef.current = true;
    setBusy(true);
    try {
      if (current.mode === "reset") {
        setMessage("");
        try {
          await deps.client.resetPassword(current.email, current.resetCode, current.password);
          if (hosted) await deps.shell.invoke("delete_saved_login", { identifier: current.email.trim() }).catch(() => undefined);
          updateForm((f) => ({
            ...f,
            mode: "login",
            password: "",
            remember: false,
            resetCode: "",
            message: "密码已重置，请使用新密码登录",
            messageIsNotice: true,
          }));
        } catch (error) {
          setMessage(networkErrorMessage("密码找回失败", error));
        }
        return;
      }
      updateForm((f) => ({ ...f, editCounter: f.editCounter + 1 }));
      try {
        const result = await performLogin(deps, {
          mode: current.mode,
          email: current.email,
          password: current.password,
          inviteCode: current.inviteCode,
          registerCode: current.registerCode,
          remember: current.remember,
          history,
        });
        onLoggedIn(result);
        updateForm((f) => ({ ...f, password: "", confirmPassword: "", message: "" }));
      } catch (error) {
        setMessage(networkErrorMessage(current.mode === "register" ? "注册失败" : "登录失败", error));
      }
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  const [heading, subline] = HEADINGS[mode];
  const [idleLabel, busyLabel] = SUBMIT_LABELS[mode];
  const codeField = (kind: "register" | "reset") => {
    const field = kind === "register" ? "registerCode" : "resetCode";
    const sending = kind === "register" ? sendingRegister : sendingReset;
    const cooldown = kind === "register" ? registerCooldown : resetCooldown;
    return (
      <div className="auth-field auth-code-row">
        <label className="wl-visually-hidden" htmlFor={`wl-auth-${field}`}>
          邮箱验证码
        </label>
        <input
          id={`wl-auth-${field}`}
          className="auth-input"
          aria-label="邮箱验证码"
          placeholder="邮箱验证码"
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={6}
          value={form[field]}
          onChange={(e) => updateForm((f) => editCode(f, field, e.target.value))}
        />
        <button
          type="button"
          className="ds-button ds-button--glass auth-code-button"
          disabled={sending || cooldown > 0}
          onClick={() => void sendCode(kind)}
        >
          {codeButtonLabel(sending, cooldown)}
        </button>
      </div>
    );
  };

  return (
    <main className={`auth-shell auth-shell-${mode}`}>
      <div className="auth-backdrop" aria-hidden="true" />
      <div className="auth-layout">
        <section className="auth-hero">
          <div className="auth-hero-brand">
            <BrandMark size={28} />
            <span>Wrenlow</span>
          </div>
          <BrandMark size={168} className="auth-hero-mark ds-breathe" />
          <h1 className="auth-hero-title">轻松开始使用 ChatGPT</h1>
          <p className="auth-hero-lead">安装、额度与使用，一切都更简单</p>
        </section>
        <section className="auth-card ds-glass ds-rise-in" aria-label="Wrenlow 登录注册">
          <header className="auth-card-header">
            <h2>{heading}</h2>
            <p>{subline}</p>
          </header>
          <div className="auth-tabs" role="group" aria-label="登录或注册">
            {(["login", "register"] as const).map((m) => (
              <button
                key={m}
                type="button"
                className={`auth-tab${mode === m ? " is-active" : ""}`}
                aria-label={m === "login" ? "切换到登录" : "切换到注册"}
                aria-pressed={mode === m}
                onClick={() => updateForm((f) => switchMode(f, m))}
              >
                {m === "login" ? "登录" : "注册"}
              </button>
            ))}
          </div>
          <form className="auth-form" autoComplete="on" onSubmit={(e) => void submit(e)} noValidate>
            <div className="auth-field">
              <label className="wl-visually-hidden" htmlFor="wl-auth-email">
                邮箱
              </label>
              <input
                id="wl-auth-email"
                className="auth-input"
                aria-label="邮箱"
                placeholder="邮箱"
                type="email"
                autoComplete={mode === "login" ? "username" : "email"}
                list={mode === "login" && history.length > 0 ? "saved-login-identifiers" : undefined}
                value={form.email}
                onChange={(e) => updateForm((f) => editEmail(f, e.target.value))}
              />
              {mode === "login" && history.length > 0 && (
                <datalist id="saved-login-identifiers">
                  {history.map((entry) => (
                    <option key={entry} value={entry} />
                  ))}
                </datalist>
              )}
            </div>
            {mode === "register" && codeField("register")}
            {mode === "reset" && codeField("reset")}
            <PasswordField
              id="wl-auth-password"
              label="密码"
              placeholder={mode === "reset" ? "新密码（至少 8 位）" : "密码"}
              autoComplete={mode === "register" ? "new-password" : "current-password"}
              value={form.password}
              visible={form.showPassword}
              toggleLabels={["显示密码", "隐藏密码"]}
              onChange={(value) => updateForm((f) => editPassword(f, value))}
              onToggle={() => updateForm((f) => ({ ...f, showPassword: !f.showPassword }))}
            />
            {mode === "login" && (
              <label className="auth-remember">
                <input type="checkbox" checked={form.remember} onChange={(e) => updateForm((f) => editRemember(f, e.target.checked))} />
                <span>记住密码</span>
              </label>
            )}
            {mode === "register" && (
              <>
                <PasswordField
                  id="wl-auth-confirm"
                  label="确认密码"
                  placeholder="确认密码"
                  autoComplete="new-password"
                  value={form.confirmPassword}
                  visible={form.showConfirm}
                  toggleLabels={["显示确认密码", "隐藏确认密码"]}
                  onChange={(value) => updateForm((f) => ({ ...f, confirmPassword: value }))}
                  onToggle={() => updateForm((f) => ({ ...f, showConfirm: !f.showConfirm }))}
                />
                <div className="auth-field">
                  <label className="wl-visually-hidden" htmlFor="wl-auth-invite">
                    邀请码
                  </label>
                  <input
                    id="wl-auth-invite"
                    className="auth-input"
                    aria-label="邀请码"
                    placeholder="好友邀请码（可选，复制后粘贴）"
                    title="GPT..."
                    autoComplete="off"
                    value={form.inviteCode}
                    onChange={(e) => updateForm((f) => ({ ...f, inviteCode: e.target.value }))}
                  />
                </div>
              </>
            )}
            <p
              className={`auth-message${form.message ? " has-message" : ""}${form.message && form.messageIsNotice ? " is-notice" : ""}`}
              role="alert"
            >
              {form.message}
            </p>
            <button type="submit" className="ds-button ds-button--primary ds-button--lg auth-submit" disabled={busy}>
              {busy ? busyLabel : idleLabel}
            </button>
          </form>
          {mode === "login" && (
            <div className="auth-notes">
              <button type="button" className="auth-link" onClick={() => updateForm((f) => followModeLink(f, "reset"))}>
                忘记密码？使用邮箱验证码找回
              </button>
              <p>
                已购买额度但无法登录？联系客服 <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>
              </p>
            </div>
          )}
          {mode === "reset" && (
            <div className="auth-notes">
              <p>验证码仅用于重置密码，不会改变你的额度和购买记录。</p>
              <button type="button" className="auth-link" onClick={() => updateForm((f) => followModeLink(f, "login"))}>
                返回登录
              </button>
            </div>
          )}
        </section>
      </div>
    </main>
  );
}
