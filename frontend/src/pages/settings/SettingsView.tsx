import { LogOut, RefreshCw } from "lucide-react";
import { useCallback, useState, useSyncExternalStore, type ReactNode } from "react";
import { LogoutConfirmDialog } from "../../app/LogoutConfirmDialog";
import { PageHeader } from "../../app/PageHeader";
import type { PreferenceState } from "../../app/preferences";
import type { UsageSummary } from "../../gateway/records";
import type { UiLanguage } from "../../i18n/translator";
import type { CodexAccountStatus } from "../../shell/commands";

export const LANGUAGE_OPTIONS: readonly { code: UiLanguage; label: string }[] = [
  { code: "zh-CN", label: "简体中文" },
  { code: "zh-TW", label: "繁體中文" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
  { code: "ko", label: "한국어" },
];

/** The preference store as this page uses it. */
export interface SettingsPreferences {
  readonly current: PreferenceState;
  setReduceMotion(on: boolean): void;
  setLanguage(language: UiLanguage): void;
  subscribe(listener: (state: PreferenceState) => void): () => void;
}

/** The ChatGPT account choice as the root hands it to the pages. */
export interface SettingsAccountChoice {
  choice: "own" | "wrenlow";
  status: CodexAccountStatus | null;
  busy: boolean;
  error: string;
  disabled: boolean;
  switchTo: (target: "own" | "wrenlow") => void;
}

/** The program's own update state, as far as the version row reads it. */
export interface SettingsSelfUpdate {
  status: string;
  currentVersion?: string;
}

export interface SettingsViewProps {
  usage: UsageSummary;
  onQuota: () => void;
  preferences: SettingsPreferences;
  reminderOn: boolean;
  toggleReminder: () => void;
  account?: SettingsAccountChoice;
  accountEmail: string;
  selfUpdate?: SettingsSelfUpdate;
  checkUpdate?: () => void;
  onLogout: () => void;
  loggingOut: boolean;
}

export function SettingsSwitchRow(props: { label: string; description?: string; on: boolean; toggle: () => void }) {
  return (
    <div className="wl-settings-row">
      <div className="wl-settings-row-text">
        <span className="wl-settings-row-label">{props.label}</span>
        {props.description && <span className="wl-settings-row-description">{props.description}</span>}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={props.on}
        aria-label={props.label}
        className={`wl-settings-switch${props.on ? " is-on" : ""}`}
        onClick={props.toggle}
      >
        <span className="wl-settings-switch-knob" aria-hidden="true" />
      </button>
    </div>
  );
}

function accountLine(account: SettingsAccountChoice): ReactNode {
  if (account.busy) return "正在切换账号，请稍候…";
  if (account.choice === "own") {
    // The name is its own text, so that the label is translated and the name never is.
    if (account.status?.ownLogin) {
      const name = account.status.ownAccountName;
      return (
        <>
          当前账号：<span translate={name ? "no" : undefined}>{name || "已登录 ChatGPT"}</span>
        </>
      );
    }
    return "打开 ChatGPT 后登录自己的账号，使用该账号的订阅和额度";
  }
  return "使用 Wrenlow 的可用额度进行对话";
}

/** The account section: which account ChatGPT runs on, switched by two toggle buttons. */
export function ChatGptAccountSection({ account }: { account: SettingsAccountChoice }) {
  const off = account.disabled || account.busy || !account.status;
  const options = [
    { target: "wrenlow", label: "使用 Wrenlow 额度" },
    { target: "own", label: "使用自己的 ChatGPT 账号" },
  ] as const;
  return (
    <div className="wl-chatgpt-account" aria-label="ChatGPT 账号配置" role="group">
      <h3 className="wl-settings-subheading">ChatGPT 使用的账号</h3>
      <div className="wl-account-options" role="group" aria-label="切换 ChatGPT 账号">
        {options.map((option) => (
          <button
            key={option.target}
            type="button"
            className={`wl-account-option${account.choice === option.target ? " is-selected" : ""}`}
            aria-pressed={account.choice === option.target}
            disabled={off}
            onClick={() => account.switchTo(option.target)}
          >
            {option.label}
          </button>
        ))}
      </div>
      <p className="wl-chatgpt-account-line">{accountLine(account)}</p>
      {account.error && (
        <p className="wl-form-error" role="alert">
          {account.error}
        </p>
      )}
    </div>
  );
}

function VersionLine({ update }: { update?: SettingsSelfUpdate }) {
  const version = update?.currentVersion;
  if (update?.status === "current" && version) {
    return (
      <span className="wl-settings-version is-current">
        <span className="ds-status-dot wl-settings-version-dot" aria-hidden="true" />v{version}
        <span> · 已是最新版</span>
      </span>
    );
  }
  return <span className="wl-settings-version">{version ? `v${version}` : "当前版本"}</span>;
}

/** The page "设置": motion, language, the low-quota reminder, the ChatGPT account, version and logout. */
export function SettingsView(props: SettingsViewProps) {
  const { preferences, account, selfUpdate } = props;
  const subscribe = useCallback((listener: () => void) => preferences.subscribe(listener), [preferences]);
  const prefs = useSyncExternalStore(subscribe, () => preferences.current);
  const [confirming, setConfirming] = useState(false);
  const email = props.accountEmail.trim();
  const checking = selfUpdate?.status === "checking";

  return (
    <section className="wl-page wl-detail-page wl-settings-page" data-page="settings">
      <PageHeader title="设置" subtitle="界面、提醒和账号" remaining={props.usage.monthlyRemainingCalls} onQuota={props.onQuota} />
      <div className="wl-settings-grid">
        <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-general">
          <h2 id="wl-settings-general" className="wl-settings-heading">
            通用设置
          </h2>
          <SettingsSwitchRow
            label="减少动态效果"
            description="关闭页面切换和数字滚动等动画"
            on={prefs.reduceMotion}
            toggle={() => preferences.setReduceMotion(!prefs.reduceMotion)}
          />
          <div className="wl-settings-row wl-language-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label" id="wl-language-label">
                界面语言
              </span>
              <span className="wl-settings-row-description">Wrenlow 界面显示的语言</span>
            </div>
            <div className="wl-language-options" role="radiogroup" aria-label="界面语言">
              {LANGUAGE_OPTIONS.map((option) => {
                const chosen = prefs.language === option.code;
                return (
                  <button
                    key={option.code}
                    type="button"
                    role="radio"
                    aria-checked={chosen}
                    lang={option.code}
                    translate="no"
                    className={`wl-language-option${chosen ? " is-selected" : ""}`}
                    onClick={() => preferences.setLanguage(option.code)}
                  >
                    {option.label}
                  </button>
                );
              })}
            </div>
          </div>
          <SettingsSwitchRow
            label="额度不足提醒"
            description="剩余额度不多时，在页面顶部提醒你"
            on={props.reminderOn}
            toggle={props.toggleReminder}
          />
        </section>
        {account && (
          <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-chatgpt">
            <h2 id="wl-settings-chatgpt" className="wl-settings-heading">
              ChatGPT
            </h2>
            <ChatGptAccountSection account={account} />
          </section>
        )}
        <section className="wl-glass-card wl-settings-card" aria-labelledby="wl-settings-account">
          <h2 id="wl-settings-account" className="wl-settings-heading">
            账号与版本
          </h2>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">当前账号</span>
              <span className="wl-settings-row-description">{email || "重新登录后即可显示账号"}</span>
            </div>
          </div>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">Wrenlow 版本</span>
              <span className="wl-settings-row-description">
                <VersionLine update={selfUpdate} />
              </span>
            </div>
            <button
              type="button"
              className="ds-button ds-button--sm wl-secondary-button wl-settings-check"
              disabled={checking || !props.checkUpdate}
              onClick={props.checkUpdate}
            >
              <RefreshCw className={checking ? "wl-spin" : undefined} aria-hidden="true" />
              {checking ? "正在检查…" : "检查更新"}
            </button>
          </div>
          <div className="wl-settings-row">
            <div className="wl-settings-row-text">
              <span className="wl-settings-row-label">退出登录</span>
              <span className="wl-settings-row-description">退出后微信连接也会同时断开</span>
            </div>
            <button
              type="button"
              className="ds-button ds-button--sm wl-outline-button wl-settings-logout"
              disabled={props.loggingOut}
              onClick={() => setConfirming(true)}
            >
              <LogOut aria-hidden="true" />
              {props.loggingOut ? "正在退出…" : "退出登录"}
            </button>
          </div>
        </section>
      </div>
      {confirming && (
        <LogoutConfirmDialog
          onCancel={() => setConfirming(false)}
          onConfirm={() => {
            setConfirming(false);
            props.onLogout();
          }}
        />
      )}
    </section>
  );
}
