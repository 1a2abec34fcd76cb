import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toBillingPackage, toManualPaymentOrderBase, toUsageSummary, type ManualPaymentOrder, type PaymentProofResult } from "../../../src/gateway/records";
import { PurchaseView, type PurchaseOperations } from "../../../src/pages/purchase/PurchaseView";
import { pacedBy } from "../../fakes/pagePace";

const packages = [
  toBillingPackage({ id: "starter_1000", price_cents: 990, call_credits: 1000, valid_days: 90 }),
  toBillingPackage({ id: "standard_3000", price_cents: 1990, call_credits: 3000, valid_days: 90 }),
];

function order(fields: Record<string, unknown> = {}, extra: Partial<ManualPaymentOrder> = {}): ManualPaymentOrder {
  return { ...toManualPaymentOrderBase({ id: "o1", package_id: "standard_3000", status: "pending_payment", confirmation_mode: "receipt_auto", ...fields }), ...extra };
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let clock = 0;
function mount(options: { existing?: ManualPaymentOrder; initialStep?: "packages" | "payment"; ops?: Partial<PurchaseOperations> } = {}) {
  const navigate = vi.fn();
  const ops: PurchaseOperations = {
    createOrder: vi.fn(async () => order({}, { qrDisplayRemainingMs: 60_000 })),
    submitProof: vi.fn(async () => ({ orderId: "o1", status: "paid", reviewStatus: null, decision: null, reasons: [] }) as PaymentProofResult),
    refreshOrder: vi.fn(async () => order()),
    deferOrder: vi.fn(async () => undefined),
    refreshQuota: vi.fn(async () => undefined),
    ...options.ops,
  };
  render(
    <PurchaseView
      usage={toUsageSummary({ monthly_remaining_calls: 5000 })}
      packages={packages}
      initialStep={options.initialStep ?? (options.existing ? "payment" : "packages")}
      existingOrder={options.existing ?? null}
      navigate={navigate}
      operations={ops}
    />,
    { wrapper: pacedBy({ monotonicNow: () => clock }) },
  );
  return { ops, navigate };
}

async function advance(ms: number) {
  await act(async () => {
    clock += ms;
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  clock = 0;
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("automatic mode", () => {
  it("polls at once and every 2.5 s, never two at a time, and stops once paid", async () => {
    const answers: ReturnType<typeof deferred<ManualPaymentOrder>>[] = [];
    const refreshOrder = vi.fn(() => {
      const d = deferred<ManualPaymentOrder>();
      answers.push(d);
      return d.promise;
    });
    const { ops } = mount({ existing: order({}, { qrDisplayRemainingMs: 30_000 }), ops: { refreshOrder } });
    expect(refreshOrder).toHaveBeenCalledTimes(1);
    await advance(5_000); // two ticks pass while the first poll still waits
    expect(refreshOrder).toHaveBeenCalledTimes(1);
    await act(async () => answers[0].resolve(order({}, { settlementRemainingMs: 10_000 })));
    await advance(2_500);
    expect(refreshOrder).toHaveBeenCalledTimes(2);
    await act(async () => answers[1].resolve(order({ status: "paid" })));
    expect(screen.getByRole("heading", { name: "购买成功" })).toBeTruthy();
    expect(ops.refreshQuota).toHaveBeenCalledTimes(1);
    await advance(10_000);
    expect(refreshOrder).toHaveBeenCalledTimes(2);
  });

  it("the clock moves on every 500 ms between polls, so the code hides within half a second of its end", async () => {
    mount({ existing: order({}, { qrDisplayRemainingMs: 3_200 }) });
    await advance(3_000);
    expect(screen.getByRole("img", { name: "微信支付二维码" })).toBeTruthy();
    await advance(500);
    expect(screen.getByText("付款码已过期，请勿继续付款")).toBeTruthy();
  });

  it("hides the code when the deadline a poll brought forward is reached", async () => {
    const refreshOrder = vi.fn(async () => order({}, { settlementRemainingMs: 4_000 }));
    mount({ existing: order({}, { qrDisplayRemainingMs: 30_000 }), ops: { refreshOrder } });
    await advance(0);
    expect(screen.getByRole("img", { name: "微信支付二维码" })).toBeTruthy();
    await advance(3_500);
    expect(screen.queryByText("付款码已过期，请勿继续付款")).toBeNull();
    await advance(1_000);
    expect(screen.getByText("付款码已过期，请勿继续付款")).toBeTruthy();
    expect(screen.queryByRole("img", { name: "微信支付二维码" })).toBeNull();
    expect(screen.getByText("正在等待付款核对结果")).toBeTruthy();
  });

  it("a code the gateway marks expired is hidden at once; a receipt being matched has its own line", async () => {
    const refreshOrder = vi.fn(async () => order({ payment_expired: true, confirmation_status: "observing" }));
    mount({ existing: order({ payment_expired: true }), ops: { refreshOrder } });
    expect(screen.getByText("付款码已过期，请勿继续付款")).toBeTruthy();
    expect(screen.getByText("正在等待付款核对结果")).toBeTruthy();
    await advance(0);
    expect(screen.getByText("已收到收款信息，正在核对")).toBeTruthy();
    expect(screen.queryByText("正在等待付款核对结果")).toBeNull();
  });

  it("pay later defers the order without waiting; answers arriving after the step was left are dropped", async () => {
    const first = deferred<ManualPaymentOrder>();
    const { ops } = mount({ existing: order(), ops: { refreshOrder: vi.fn(() => first.promise) } });
    fireEvent.click(screen.getByRole("button", { name: "稍后再付" }));
    expect(ops.deferOrder).toHaveBeenCalledWith("o1");
    await act(async () => first.resolve(order({ status: "paid" })));
    expect(screen.getByRole("heading", { name: "购买额度包" })).toBeTruthy();
  });
});

describe("creating an order", () => {
  it("a second click while creating makes no second order; a failure lands on the not-created screen", async () => {
    const created = deferred<ManualPaymentOrder>();
    const createOrder = vi.fn(() => created.promise);
    mount({ ops: { createOrder } });
    const choose = screen.getByRole("button", { name: "选择标准包" });
    // Both clicks land before the page re-renders, as quick clicks would.
    act(() => {
      choose.click();
      choose.click();
    });
    expect(createOrder).toHaveBeenCalledTimes(1);
    expect(screen.getByText("正在生成订单")).toBeTruthy();
    expect(screen.getByText("已选择标准包，正在生成订单")).toBeTruthy();
    await act(async () => created.resolve(order({}, { qrDisplayRemainingMs: 43_700 })));
    expect(screen.getByText("付款后系统会自动核对到账")).toBeTruthy();

    cleanup();
    mount({ ops: { createOrder: vi.fn(async () => Promise.reject(new Error("创建订单超时，请检查网络后重试"))) } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "选择轻量包" })));
    expect(screen.getByRole("heading", { name: "订单未生成" })).toBeTruthy();
    expect(screen.getByText("创建订单超时，请检查网络后重试")).toBeTruthy();
  });
});

describe("proof mode", () => {
  const proofOrder = order({ confirmation_mode: "proof" });

  function choose(bytes: number) {
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    const file = new File([new Uint8Array(bytes)], "bill.png", { type: "image/png" });
    fireEvent.change(input, { target: { files: [file] } });
  }

  it("refuses an oversized screenshot before reading it, and submits only with an image and the tick", async () => {
    const read = vi.spyOn(FileReader.prototype, "readAsDataURL");
    const reasons = ["付款金额与订单不一致", "截图缺少交易单号"];
    const submitProof = vi.fn(async () => ({ orderId: "o1", status: "reupload_required", reviewStatus: null, decision: "reject", reasons }));
    const { navigate } = mount({ existing: proofOrder, ops: { submitProof } });
    const submit = screen.getByRole("button", { name: "我已付款，提交确认" }) as HTMLButtonElement;
    choose(10 * 1024 * 1024 + 1);
    expect(screen.getByRole("alert").textContent).toBe("账单截图不能超过 10 MB，请重新截图后再上传");
    expect(read).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("checkbox", { name: "我已确认付款金额和套餐信息无误" }));
    expect(submit.disabled).toBe(true);

    vi.useRealTimers();
    choose(8);
    await screen.findByRole("img", { name: "已选择的微信账单截图" });
    expect(read).toHaveBeenCalledTimes(1);
    expect(submit.disabled).toBe(false);
    vi.useFakeTimers();

    fireEvent.click(submit);
    expect(screen.getByRole("heading", { name: "正在确认付款" })).toBeTruthy();
    await advance(799);
    expect(submitProof).not.toHaveBeenCalled();
    await advance(1);
    expect(submitProof).toHaveBeenCalledWith("o1", expect.stringMatching(/^data:image\/png;base64,/));
    expect(screen.getByRole("heading", { name: "暂未确认到账" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "联系帮助" }));
    expect(navigate).toHaveBeenCalledWith("help", {
      topic: "quota",
      problem: "订单暂未确认到账。\n订单号：o1\n问题说明：付款金额与订单不一致；截图缺少交易单号",
    });
  });

  it("a resumed order that asks for a new upload opens the upload at the payment step", () => {
    mount({ existing: order({ confirmation_mode: "proof", status: "reupload_required" }) });
    expect(screen.getByRole("button", { name: /^选择账单截图/ })).toBeTruthy();
  });

  it("a resumed order paid meanwhile opens at success with the calls before worked back", () => {
    mount({ existing: order({ status: "paid", credits: 3000 }) });
    expect(screen.getByRole("heading", { name: "购买结果" })).toBeTruthy();
    expect(document.querySelector(".wl-purchase-change-row")?.textContent?.replace(/\s+/g, " ")).toContain("购买前 2,000 次");
  });
});
