import type { AuthMode } from "../gateway/client";
import { codeInput } from "./loginRules";

export interface LoginFormState {
  mode: AuthMode;
  email: string;
  password: string;
  confirmPassword: string;
  inviteCode: string;
  registerCode: string;
  resetCode: string;
  remember: boolean;
  showPassword: boolean;
  showConfirm: boolean;
  message: string;
  /** The message line tells the outcome of a step rather than a failure. */
  messageIsNotice: boolean;
  /** Raised by every edit, so a password fill that answers late is dropped. */
  editCounter: number;
}

export function initialLoginForm(): LoginFormState {
  return {
    mode: "login",
    email: "",
    password: "",
    confirmPassword: "",
    inviteCode: "",
    registerCode: "",
    resetCode: "",
    remember: false,
    showPassword: false,
    showConfirm: false,
    message: "",
    messageIsNotice: false,
    editCounter: 0,
  };
}

/** The "登录" / "注册" buttons: keeps the e-mail, confirmation, invite code and reset code. */
export function switchMode(form: LoginFormState, mode: "login" | "register"): LoginFormState {
  return {
    ...form,
    mode,
    editCounter: form.editCounter + 1,
    password: "",
    remember: false,
    message: "",
    registerCode: "",
    showPassword: false,
    showConfirm: false,
  };
}

/** The reset link and "返回登录" change the mode and clear only the message. */
export function followModeLink(form: LoginFormState, mode: "login" | "reset"): LoginFormState {
  return { ...form, mode, message: "" };
}

export function editEmail(form: LoginFormState, email: string): LoginFormState {
  const next = { ...form, email, editCounter: form.editCounter + 1 };
  if (form.mode === "login") {
    next.password = "";
    next.remember = false;
  }
  return next;
}

export function editPassword(form: LoginFormState, password: string): LoginFormState {
  return { ...form, password, editCounter: form.editCounter + 1 };
}

export function editRemember(form: LoginFormState, remember: boolean): LoginFormState {
  return { ...form, remember, editCounter: form.editCounter + 1 };
}

export function editCode(form: LoginFormState, field: "registerCode" | "resetCode", text: string): LoginFormState {
  return { ...form, [field]: codeInput(text) };
}
