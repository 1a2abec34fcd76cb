import type { BillingPackage, ManualPaymentOrder, PaymentProofResult } from "../../gateway/records";
import { num, text } from "../../app/format";

export type PurchaseStep = "packages" | "payment" | "confirming" | "success" | "exception";

export const CODE_DISPLAY_DEFAULT_MS = 60_000;
export const CLOCK_MS = 500;
export const AUTO_POLL_MS = 2_500;
export const CONFIRM_POLL_MS = 2_500;
export const SUBMIT_WAIT_MS = 800;
export const DEFAULT_PROBLEM = "账单截图信息不完整，暂时无法确认付款。";
export const NO_REASON_PROBLEM = "暂时无法确认付款，请重新上传账单详情截图。";

/** Screenshots above this size are refused before they are read: the whole file would go out as JSON. */
export const PROOF_IMAGE_LIMIT_BYTES = 10 * 1024 * 1024;
export const PROOF_TOO_LARGE_TEXT = "账单截图不能超过 10 MB，请重新截图后再上传";

const FIXED_NAMES: Record<string, string> = {
  starter_1000: "轻量包",
  standard_3000: "标准包",
  pro_10000: "畅聊包",
};

const KNOWN_BILL_EXAMPLES = new Set([
  "starter_1000",
  "standard_3000",
  "pro_10000",
  "metered_100",
  "metered_200",
  "metered_500",
  "metered_1000",
]);

export const FALLBACK_QR_IMAGE = "/payments/wechat-qr-standard-3000.jpg";

export function packageDisplayName(pkg: BillingPackage): string {
  const id = text(pkg.id);
  if (pkg.kind === "credit_package" && Object.hasOwn(FIXED_NAMES, id)) return FIXED_NAMES[id];
  return text(pkg.name);
}

export function billExampleImage(selected: BillingPackage | null, order: ManualPaymentOrder | null): string {
  let id = text(selected?.id) || text(order?.packageId) || "standard_3000";
  if (!KNOWN_BILL_EXAMPLES.has(id)) id = "standard_3000";
  return `/assets/payments/bill-examples/${id.replaceAll("_", "-")}.png`;
}

export function paymentQrImage(selected: BillingPackage | null, order: ManualPaymentOrder | null): string {
  return text(selected?.manualWechatQrUrl) || text(order?.qrImageUrl) || FALLBACK_QR_IMAGE;
}

/** The refusal text for a chosen screenshot, or null when it may be read. */
export function proofFileProblem(file: { size: number }): string | null {
  return file.size > PROOF_IMAGE_LIMIT_BYTES ? PROOF_TOO_LARGE_TEXT : null;
}

/** End of the code display for an order just received, on the monotonic clock. */
export function codeDeadlineFor(order: ManualPaymentOrder, now: number): number {
  return now + Math.max(0, order.qrDisplayRemainingMs ?? CODE_DISPLAY_DEFAULT_MS);
}

/** A poll's settlement time may only bring the end of the display forward, never push it back. */
export function tightenedDeadline(deadline: number, polled: ManualPaymentOrder, now: number): number {
  if (polled.settlementRemainingMs === undefined) return deadline;
  return Math.min(deadline, now + Math.max(0, polled.settlementRemainingMs));
}

export function isAutomatic(order: ManualPaymentOrder | null): boolean {
  return order?.confirmationMode === "receipt_auto";
}

export interface PurchaseState {
  step: PurchaseStep;
  selected: BillingPackage | null;
  order: ManualPaymentOrder | null;
  codeDeadline: number;
  clock: number;
  quotaBefore: number | null;
  proofImage: string;
  proofError: string;
  amountConfirmed: boolean;
  problem: string;
  creating: boolean;
}

export function preselectedPackage(packages: readonly BillingPackage[], order: ManualPaymentOrder | null): BillingPackage | null {
  return (
    (order ? packages.find((p) => p.id === order.packageId) : undefined) ??
    packages.find((p) => p.id === "standard_3000") ??
    packages[0] ??
    null
  );
}

export function initialPurchaseState(options: {
  packages: readonly BillingPackage[];
  initialStep: "packages" | "payment";
  existingOrder: ManualPaymentOrder | null;
  now: number;
}): PurchaseState {
  const { packages, initialStep, existingOrder, now } = options;
  return {
    step: existingOrder?.status === "paid" ? "success" : initialStep,
    selected: preselectedPackage(packages, existingOrder),
    order: existingOrder,
    codeDeadline: existingOrder ? codeDeadlineFor(existingOrder, now) : now + CODE_DISPLAY_DEFAULT_MS,
    clock: now,
    quotaBefore: null,
    proofImage: "",
    proofError: "",
    amountConfirmed: false,
    problem: DEFAULT_PROBLEM,
    creating: false,
  };
}

export type PurchaseAction =
  | { type: "createStart"; pkg: BillingPackage }
  | { type: "createDone"; order: ManualPaymentOrder; now: number }
  | { type: "createFailed"; message: string }
  | { type: "tick"; now: number }
  | { type: "autoPolled"; order: ManualPaymentOrder; now: number }
  | { type: "confirmPolled"; order: ManualPaymentOrder }
  | { type: "proofRead"; dataUrl: string }
  | { type: "proofRefused"; message: string }
  | { type: "setConfirmed"; value: boolean }
  | { type: "submitStart"; quotaBefore: number }
  | { type: "proofAnswered"; result: PaymentProofResult }
  | { type: "proofFailed"; message: string }
  | { type: "paid" }
  | { type: "toPackages" }
  | { type: "reupload" };

export function proofProblem(result: PaymentProofResult): string {
  const reasons = Array.isArray(result.reasons) ? result.reasons.map(text).filter(Boolean) : [];
  return reasons.length ? reasons.join("；") : NO_REASON_PROBLEM;
}

export function purchaseReducer(state: PurchaseState, action: PurchaseAction): PurchaseState {
  switch (action.type) {
    case "createStart":
      if (state.creating) return state;
      return { ...state, creating: true, step: "packages", selected: action.pkg, order: null };
    case "createDone":
      return {
        ...state,
        creating: false,
        order: action.order,
        codeDeadline: codeDeadlineFor(action.order, action.now),
        clock: action.now,
        step: "payment",
      };
    case "createFailed":
      return { ...state, creating: false, problem: action.message || "创建订单失败", step: "exception" };
    case "tick":
      return { ...state, clock: action.now };
    case "autoPolled": {
      if (state.step !== "payment") return state;
      const codeDeadline = tightenedDeadline(state.codeDeadline, action.order, action.now);
      const step = action.order.status === "paid" ? "success" : state.step;
      return { ...state, order: action.order, codeDeadline, clock: action.now, step };
    }
    case "confirmPolled": {
      if (state.step !== "confirming") return state;
      const order = action.order;
      const failed = order.status === "reupload_required" || order.reviewStatus === "suspended";
      return { ...state, order, step: failed ? "exception" : state.step };
    }
    case "proofRead":
      return { ...state, proofImage: action.dataUrl, proofError: "" };
    case "proofRefused":
      return { ...state, proofError: action.message };
    case "setConfirmed":
      return { ...state, amountConfirmed: action.value };
    case "submitStart":
      return { ...state, quotaBefore: action.quotaBefore, step: "confirming" };
    // The submission's and the confirming poll's answers count only while the page still waits for them.
    case "proofAnswered":
      if (state.step !== "confirming") return state;
      return { ...state, problem: proofProblem(action.result), step: "exception" };
    case "proofFailed":
      if (state.step !== "confirming") return state;
      return { ...state, problem: action.message || "付款确认失败", step: "exception" };
    case "paid":
      if (state.step !== "confirming") return state;
      return { ...state, step: "success" };
    case "toPackages":
      return { ...state, step: "packages" };
    case "reupload":
      return state.order ? { ...state, step: "payment" } : state;
  }
}

export function codeExpired(state: PurchaseState): boolean {
  return state.order?.paymentExpired === true || state.clock >= state.codeDeadline;
}

export interface PurchaseFigures {
  name: string;
  calls: number;
  priceCents: number;
  validDays: number;
}

const SUMMARY_FALLBACK: PurchaseFigures = { name: "标准包", calls: 3000, priceCents: 1990, validDays: 90 };
const EXCEPTION_FALLBACK: PurchaseFigures = { name: "畅聊包", calls: 10000, priceCents: 4990, validDays: 90 };

function present(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "" && Number.isFinite(Number(value));
}

/** What a step shows of the purchase: the package's figures, else the order's, else the step's fallback. */
export function purchaseFigures(state: PurchaseState, kind: "summary" | "exception"): PurchaseFigures {
  const fallback = kind === "exception" ? EXCEPTION_FALLBACK : SUMMARY_FALLBACK;
  const pkg = state.selected;
  const order = state.order;
  const pick = (a: unknown, b: unknown, f: number) => (present(a) ? num(a) : present(b) ? num(b) : f);
  return {
    name: pkg ? packageDisplayName(pkg) || fallback.name : fallback.name,
    calls: pick(pkg?.callCredits, order?.credits, fallback.calls),
    priceCents: pick(pkg?.priceCents, order?.amountCents, fallback.priceCents),
    validDays: pick(pkg?.validDays, undefined, fallback.validDays),
  };
}

/** Calls before the purchase: noted at the proof's submission, else worked back from the current figure. */
export function callsBefore(state: PurchaseState, currentRemaining: number, calls: number): number {
  return state.quotaBefore ?? Math.max(0, currentRemaining - calls);
}
