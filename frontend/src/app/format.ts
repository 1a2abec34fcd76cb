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
