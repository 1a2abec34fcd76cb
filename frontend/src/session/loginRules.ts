import type { AuthMode } from "../gateway/client";

export const MIN_NEW_PASSWORD_LENGTH = 8;
export const MAX_CODE_COOLDOWN_S = 60;

/** One identifier that login mode takes without the e-mail check; this build has none. */
export const EXEMPT_LOGIN_IDENTIFIER: string | null = null;

const EMAIL_FORMAT = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const CODE_FORMAT = /^[0-9]{6}$/;

export function isEmailFormat(text: string): boolean {
  return EMAIL_FORMAT.test(text.trim());
}

export function isCodeFormat(text: string): boolean {
  return CODE_FORMAT.test(text.trim());
}

/** Code fields keep digits only, at most six. */
export function codeInput(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

export function codeCooldown(expiresInSeconds: unknown): number {
  if (typeof expiresInSeconds !== "number" || !Number.isFinite(expiresInSeconds)) return 0;
  return Math.max(1, Math.min(MAX_CODE_COOLDOWN_S, Math.round(expiresInSeconds)));
}

export interface AuthFields {
  email: string;
  password: string;
  confirmPassword: string;
  registerCode: string;
  resetCode: string;
}

/** The first failing check of a submission, in the order the form reports them, or null. */
export function checkAuthForm(
  mode: AuthMode,
  fields: AuthFields,
  exemptIdentifier: string | null = EXEMPT_LOGIN_IDENTIFIER,
): string | null {
  if (mode === "reset") {
    if (!isCodeFormat(fields.resetCode)) return "请输入 6 位邮箱验证码";
    if (fields.password.length < MIN_NEW_PASSWORD_LENGTH) return "新密码至少需要 8 位";
    return null;
  }
  const email = fields.email.trim();
  if (!email) return "请输入邮箱";
  const exempt = mode === "login" && exemptIdentifier !== null && email === exemptIdentifier;
  if (!exempt && !isEmailFormat(email)) return "请输入有效的邮箱地址";
  if (!fields.password) return "请输入密码";
  if (mode === "register") {
    if (!fields.confirmPassword) return "请再次输入密码";
    if (fields.confirmPassword !== fields.password) return "两次输入的密码不一致";
    if (!isCodeFormat(fields.registerCode)) return "请输入 6 位邮箱验证码";
  }
  return null;
}

export function codeButtonLabel(sending: boolean, cooldown: number): string {
  if (sending) return "发送中…";
  if (cooldown > 0) return `${cooldown} 秒`;
  return "获取验证码";
}
