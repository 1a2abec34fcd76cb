// What the WeChat page reads out of the back end's answers and rejections.

export interface WeixinRuntimeRejection {
  kind: "repair" | "error";
  code: string;
  message: string;
}

const RUNTIME_FORM = /(weixin_runtime_repair_required|weixin_runtime_error):([^:\s]+):([^\r\n]*)/;
// The older form names no code; its text follows on the same line.
const LEGACY_REPAIR_FORM = /weixin_runtime_repair_required:[^\S\r\n]*([^\r\n]*)/;
const RUNTIME_FALLBACK = "微信连接暂时不可用。";
const LEGACY_FALLBACK = "Codex 运行环境需要修复。";

function rejectionText(rejection: unknown): string {
  if (typeof rejection === "object" && rejection !== null && "message" in rejection) {
    return String((rejection as { message: unknown }).message ?? "");
  }
  return String(rejection ?? "");
}

/** A rejection that reports the Codex runtime as broken or missing, found anywhere in its text. */
export function parseWeixinRuntimeError(rejection: unknown): WeixinRuntimeRejection | null {
  const text = rejectionText(rejection);
  const match = RUNTIME_FORM.exec(text);
  if (match) {
    return {
      kind: match[1] === "weixin_runtime_repair_required" ? "repair" : "error",
      code: match[2],
      message: match[3].trim() || RUNTIME_FALLBACK,
    };
  }
  const legacy = LEGACY_REPAIR_FORM.exec(text);
  if (legacy) return { kind: "repair", code: "legacyRepairRequired", message: legacy[1].trim() || LEGACY_FALLBACK };
  return null;
}

// The back end's plain-text rejections are shown only through the runtime parser; a step's own
// sentence is an error object's message or its fallback.
export { ownErrorMessage as stepFailureText } from "../../app/format";

/** The code image's source: the back end's SVG text as a data URL, never markup in the page. */
export function qrImageSource(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** The state line of the scan stage. */
export function scanStateLabel(qr: { status: string } | null): string {
  if (qr?.status === "expired") return "二维码已过期";
  if (qr) return "等待扫码";
  return "正在生成";
}

export const CONNECTED_STATES: ReadonlySet<string> = new Set(["running", "starting", "retrying"]);
