import { describe, expect, it } from "vitest";
import { createGatewayClient } from "../../../src/gateway/client";
import { toBillingPackage, toManualPaymentOrderBase, type ManualPaymentOrder } from "../../../src/gateway/records";
import {
  billExampleImage,
  callsBefore,
  codeDeadlineFor,
  codeExpired,
  initialPurchaseState,
  packageDisplayName,
  paymentQrImage,
  PROOF_IMAGE_LIMIT_BYTES,
  PROOF_TOO_LARGE_TEXT,
  proofFileProblem,
  purchaseFigures,
  purchaseReducer,
  tightenedDeadline,
  type PurchaseAction,
  type PurchaseState,
} from "../../../src/pages/purchase/purchaseRules";
import { jsonResponse, recordingFetch } from "../../fakes/fakeFetch";

const standard = toBillingPackage({ id: "standard_3000", name: "S", price_cents: 1990, call_credits: 3000, valid_days: 90 });
const pro = toBillingPackage({ id: "pro_10000", name: "P", price_cents: 4990, call_credits: 10000, valid_days: 180, manual_wechat_qr_url: "/payments/wechat-qr-pro-10000.jpg" });

function order(fields: Record<string, unknown> = {}, extra: Partial<ManualPaymentOrder> = {}): ManualPaymentOrder {
  return { ...toManualPaymentOrderBase({ id: "o1", package_id: "standard_3000", status: "pending_payment", confirmation_mode: "receipt_auto", ...fields }), ...extra };
}

describe("how long a new order's code shows", () => {
  // The client takes the request's latency and a second of margin off the settlement time and caps
  // it at a minute; the page counts that from the moment the answer arrived.
  it.each([
    [45_000, 300, 43_700],
    [120_000, 300, 60_000],
    [undefined, 300, 60_000],
    [500, 300, 0],
  ])("settlement %s ms, creation taking %d ms: the code shows %d ms", async (settlement, latency, shown) => {
    const reply = settlement === undefined ? { id: "o1" } : { id: "o1", settlement_remaining_ms: settlement };
    const { fetch } = recordingFetch(() => jsonResponse(200, reply));
    const clock = [1_000, 1_000 + latency];
    const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch, monotonicNow: () => clock.shift() ?? 0 });
    const created = await client.createManualPaymentOrder("tok", "standard_3000", "manual_wechat_qr");
    const arrived = 5_000;
    expect(codeDeadlineFor(created, arrived) - arrived).toBe(shown);
  });

  it("a poll cuts the display short and a later poll never lengthens it", () => {
    let deadline = 30_000; // 30 s left at time 0
    deadline = tightenedDeadline(deadline, order({}, { settlementRemainingMs: 10_000 }), 0);
    expect(deadline).toBe(10_000);
    deadline = tightenedDeadline(deadline, order({}, { settlementRemainingMs: 50_000 }), 2_500);
    expect(deadline).toBe(10_000);
    deadline = tightenedDeadline(deadline, order(), 5_000);
    expect(deadline).toBe(10_000);
    deadline = tightenedDeadline(deadline, order({}, { settlementRemainingMs: -40 }), 7_500);
    expect(deadline).toBe(7_500);
  });

  it("an order the gateway marks expired has an expired code at once", () => {
    const state = initialPurchaseState({ packages: [standard], initialStep: "payment", existingOrder: order({ payment_expired: true }), now: 0 });
    expect(codeExpired(state)).toBe(true);
    expect(codeExpired({ ...state, order: order() })).toBe(false);
    expect(codeExpired({ ...state, order: order(), clock: state.codeDeadline })).toBe(true);
  });
});

describe("the purchase steps", () => {
  const base = initialPurchaseState({ packages: [standard, pro], initialStep: "packages", existingOrder: null, now: 0 });
  const paying = { ...base, step: "payment", order: order(), codeDeadline: 60_000 } as PurchaseState;
  const confirming = { ...paying, order: order({ confirmation_mode: "proof" }), step: "confirming" } as PurchaseState;
  const withProblem = (problem: string) => ({ problem });

  it.each<[string, PurchaseState, PurchaseAction, Partial<PurchaseState>]>([
    ["create starts from any step", paying, { type: "createStart", pkg: pro }, { step: "packages", creating: true, selected: pro, order: null }],
    ["a second create while creating is ignored", { ...base, creating: true, selected: standard }, { type: "createStart", pkg: pro }, { selected: standard }],
    ["create succeeds", { ...base, creating: true }, { type: "createDone", order: order({}, { qrDisplayRemainingMs: 20_000 }), now: 1_000 }, { step: "payment", creating: false, codeDeadline: 21_000, clock: 1_000 }],
    ["create fails with a message", { ...base, creating: true }, { type: "createFailed", message: "创建订单超时，请检查网络后重试" }, { step: "exception", creating: false, order: null, ...withProblem("创建订单超时，请检查网络后重试") }],
    ["create fails without one", { ...base, creating: true }, { type: "createFailed", message: "" }, { step: "exception", ...withProblem("创建订单失败") }],
    ["an automatic poll answers paid", paying, { type: "autoPolled", order: order({ status: "paid" }), now: 2_000 }, { step: "success", clock: 2_000 }],
    ["an automatic poll after the step was left is dropped", { ...paying, step: "packages" }, { type: "autoPolled", order: order({ status: "paid" }), now: 2_000 }, { step: "packages" }],
    ["submit notes the quota before", paying, { type: "submitStart", quotaBefore: 420 }, { step: "confirming", quotaBefore: 420 }],
    ["a proof answered with two reasons", confirming, { type: "proofAnswered", result: { orderId: "o1", status: "reupload_required", reviewStatus: null, decision: "reject", reasons: ["金额不符", "截图不完整"] } }, { step: "exception", ...withProblem("金额不符；截图不完整") }],
    ["a proof answered without reasons", confirming, { type: "proofAnswered", result: { orderId: "o1", status: "confirming", reviewStatus: null, decision: null, reasons: [] } }, { step: "exception", ...withProblem("暂时无法确认付款，请重新上传账单详情截图。") }],
    ["a failed proof without a message", confirming, { type: "proofFailed", message: "" }, { step: "exception", ...withProblem("付款确认失败") }],
    ["a proof answer after going back is dropped", { ...confirming, step: "packages" }, { type: "proofFailed", message: "x" }, { step: "packages", problem: "账单截图信息不完整，暂时无法确认付款。" }],
    ["a confirming poll asking for a new upload", confirming, { type: "confirmPolled", order: order({ status: "reupload_required" }) }, { step: "exception", problem: "账单截图信息不完整，暂时无法确认付款。" }],
    ["a confirming poll of a suspended order", confirming, { type: "confirmPolled", order: order({ status: "confirming", review_status: "suspended" }) }, { step: "exception" }],
    ["a confirming poll still confirming", confirming, { type: "confirmPolled", order: order({ status: "confirming" }) }, { step: "confirming" }],
    ["paid while confirming", confirming, { type: "paid" }, { step: "success" }],
    ["paid after going back to the packages is dropped", { ...confirming, step: "packages" }, { type: "paid" }, { step: "packages" }],
    ["upload again keeps the image and the tick", { ...confirming, step: "exception", proofImage: "data:x", amountConfirmed: true }, { type: "reupload" }, { step: "payment", proofImage: "data:x", amountConfirmed: true }],
    ["upload again without an order does nothing", { ...base, step: "exception" }, { type: "reupload" }, { step: "exception" }],
    ["the tick", paying, { type: "tick", now: 9_000 }, { clock: 9_000, step: "payment" }],
    ["a refused screenshot keeps the one read before", { ...paying, proofImage: "data:a" }, { type: "proofRefused", message: PROOF_TOO_LARGE_TEXT }, { proofImage: "data:a", proofError: PROOF_TOO_LARGE_TEXT }],
  ])("%s", (_name, state, action, expected) => {
    expect(purchaseReducer(state, action)).toMatchObject(expected);
  });

  it.each([
    ["a paid existing order opens at success", order({ status: "paid" }), "payment", "success", standard],
    ["a resumed order selects its own package", order({ package_id: "pro_10000" }), "payment", "payment", pro],
    ["without an order the standard package is preselected", null, "packages", "packages", standard],
  ] as const)("%s", (_name, existing, initialStep, step, selected) => {
    const state = initialPurchaseState({ packages: [pro, standard], initialStep, existingOrder: existing, now: 0 });
    expect(state.step).toBe(step);
    expect(state.selected).toBe(selected);
  });

  it("without a standard package the first is preselected, with no packages none", () => {
    expect(initialPurchaseState({ packages: [pro], initialStep: "packages", existingOrder: null, now: 0 }).selected).toBe(pro);
    expect(initialPurchaseState({ packages: [], initialStep: "packages", existingOrder: null, now: 0 }).selected).toBeNull();
  });
});

describe("purchase figures and images", () => {
  it.each([
    [{ id: "starter_1000", kind: "credit_package", name: "x" }, "轻量包"],
    [{ id: "pro_10000", name: "x" }, "畅聊包"],
    [{ id: "pro_10000", kind: "metered", name: "按量" }, "按量"],
    [{ id: "other", name: "自定义" }, "自定义"],
    [{ id: "toString", name: "原名" }, "原名"],
  ])("the display name of %j is %s", (raw, name) => {
    expect(packageDisplayName(toBillingPackage(raw))).toBe(name);
  });

  it.each([
    [toBillingPackage({ id: "metered_500" }), null, "/assets/payments/bill-examples/metered-500.png"],
    [null, order({ package_id: "pro_10000" }), "/assets/payments/bill-examples/pro-10000.png"],
    [toBillingPackage({ id: "gold_1" }), null, "/assets/payments/bill-examples/standard-3000.png"],
    [null, null, "/assets/payments/bill-examples/standard-3000.png"],
  ])("bill example %#", (pkg, o, image) => {
    expect(billExampleImage(pkg, o)).toBe(image);
  });

  it.each([
    [pro, order({ qr_image_url: "https://gw/qr.png" }), "/payments/wechat-qr-pro-10000.jpg"],
    [standard, order({ qr_image_url: "https://gw/qr.png" }), "https://gw/qr.png"],
    [standard, order(), "/payments/wechat-qr-standard-3000.jpg"],
    [null, null, "/payments/wechat-qr-standard-3000.jpg"],
  ])("payment code %#", (pkg, o, image) => {
    expect(paymentQrImage(pkg, o)).toBe(image);
  });

  it("a screenshot over the cap is refused, one at the cap is read", () => {
    expect(proofFileProblem({ size: PROOF_IMAGE_LIMIT_BYTES + 1 })).toBe(PROOF_TOO_LARGE_TEXT);
    expect(proofFileProblem({ size: PROOF_IMAGE_LIMIT_BYTES })).toBeNull();
  });

  it("figures come from the package, else the order, else the step's fallback", () => {
    const base = initialPurchaseState({ packages: [], initialStep: "payment", existingOrder: order({ credits: 1000, amount_cents: 990 }), now: 0 });
    expect(purchaseFigures(base, "summary")).toEqual({ name: "标准包", calls: 1000, priceCents: 990, validDays: 90 });
    expect(purchaseFigures({ ...base, order: null }, "exception")).toEqual({ name: "畅聊包", calls: 10000, priceCents: 4990, validDays: 90 });
    expect(purchaseFigures({ ...base, selected: pro }, "summary")).toEqual({ name: "畅聊包", calls: 10000, priceCents: 4990, validDays: 180 });
  });

  it("calls before the purchase: noted at submission, else worked back and never below 0", () => {
    const state = initialPurchaseState({ packages: [], initialStep: "payment", existingOrder: null, now: 0 });
    expect(callsBefore(state, 5000, 3000)).toBe(2000);
    expect(callsBefore(state, 1000, 3000)).toBe(0);
    expect(callsBefore({ ...state, quotaBefore: 77 }, 5000, 3000)).toBe(77);
  });
});
