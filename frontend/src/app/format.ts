export type QuotaLevel = "empty" | "low" | "moderate" | "enough";

export function quotaLevel(remaining: number): QuotaLevel {
  if (remaining <= 0) return "empty";
  if (remaining < 100) return "low";
  if (remaining < 1000) return "moderate";
  return "enough";
}

/** A count rounded, never below 0, with commas between thousands. */
export function formatCount(value: number): string {
  const n = Math.max(0, Math.round(Number.isFinite(value) ? value : 0));
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}

/**
 * The one sentence shown for a failure: an error's own message, else a command's plain-text
 * rejection as it came, else the caller's fallback. Any object with a message counts as an error:
 * a DOMException or an error made in another realm is no instance of this page's Error.
 */
export function errorText(error: unknown, fallback: string): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  if (typeof error === "string" && error) return error;
  return fallback;
}

/**
 * The sentence of a failed step that shows only an error object's own message, never a command's
 * plain-text rejection: else the step's fallback.
 */
export function ownErrorMessage(error: unknown, fallback: string): string {
  if (typeof error === "object" && error !== null && "message" in error) {
    const message = (error as { message: unknown }).message;
    if (typeof message === "string" && message) return message;
  }
  return fallback;
}

/** Cents as yuan with two decimals ("19.90"); anything not a number counts as 0. */
export function formatYuan(cents: unknown): string {
  const n = Number(cents);
  return ((Number.isFinite(n) ? n : 0) / 100).toFixed(2);
}

function parsedDate(value: unknown): Date | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** A date in local time, "2026年3月5日"; a value that does not parse is shown as received. */
export function formatDate(value: unknown): string {
  const date = parsedDate(value);
  if (!date) return value == null ? "" : String(value);
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日`;
}

/** A date and time in local time, "2026年3月5日 09:07"; a value that does not parse is shown as received. */
export function formatDateTime(value: unknown): string {
  const date = parsedDate(value);
  if (!date) return value == null ? "" : String(value);
  const hh = String(date.getHours()).padStart(2, "0");
  const mm = String(date.getMinutes()).padStart(2, "0");
  return `${formatDate(value)} ${hh}:${mm}`;
}

/** A number from a gateway field, 0 for anything that is not one. */
export function num(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** A text from a gateway field, "" for null and absent. */
export function text(value: unknown): string {
  return value == null ? "" : String(value);
}
