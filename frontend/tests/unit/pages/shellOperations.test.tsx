import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MainShell } from "../../../src/app/MainShell";
import { createGatewayClient } from "../../../src/gateway/client";
import { toBillingPackage, toManualPaymentOrderBase, toReferralInfo, toUsageSummary, type ManualPaymentOrder } from "../../../src/gateway/records";
import { jsonResponse, recordingFetch, type SentRequest } from "../../fakes/fakeFetch";

afterEach(cleanup);

const packages = [toBillingPackage({ id: "standard_3000", price_cents: 1990, call_credits: 3000, valid_days: 90 })];

function orderReply(fields: Record<string, unknown> = {}) {
  return { id: "o7", package_id: "standard_3000", status: "pending_payment", confirmation_mode: "proof", amount_cents: 1990, credits: 3000, expires_at: new Date(Date.now() + 600_000).toISOString(), ...fields };
}

function mount(responder: (r: SentRequest) => Response, initialOrder: ManualPaymentOrder | null = null) {
  const { fetch, requests } = recordingFetch(responder);
  const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch });
  const refresh = vi.fn(async () => undefined);
  const seen: (ManualPaymentOrder | null)[] = [];
  function Root() {
    const [order, setOrder] = useState<ManualPaymentOrder | null>(initialOrder);
    seen.push(order);
    return (
      <MainShell
        client={client}
        deviceToken="tok"
        accountEmail="me@x.cn"
        usage={toUsageSummary({ monthly_remaining_calls: 5000 })}
        quotaDetails={null}
        creditGrants={[]}
        referralInfo={toReferralInfo({})}
        packages={packages}
        paymentOrder={order}
        setPaymentOrder={setOrder}
        refreshAccountState={refresh}
        homeState="ready"
        onLogout={() => undefined}
        loggingOut={false}
        logoutError=""
      />
    );
  }
  render(<Root />);
  return { requests, refresh, seen };
}

const path = (r: SentRequest) => `${r.method} ${new URL(r.url).pathname}`;

describe("the frame's payment operations", () => {
  it.each([
    ["a refusal carries the client's words", () => new Response("", { status: 502 }), "LLM API request failed (502)"],
    ["a failure without a message reads 创建支付订单失败", () => Promise.reject({ reason: "none" }), "创建支付订单失败"],
  ])("order creation: %s", async (_name, answer, problem) => {
    mount((r) => (path(r) === "POST /api/billing/orders" ? (answer() as Response) : jsonResponse(200, { data: [], orders: [] })));
    fireEvent.click(screen.getByRole("button", { name: "额度包" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "选择标准包" })));
    expect(screen.getByRole("heading", { name: "订单未生成" })).toBeTruthy();
    expect(screen.getByText(problem)).toBeTruthy();
  });

  it("resuming an order fetches it afresh, makes it current and opens it at the payment step", async () => {
    const { requests, seen } = mount((r) => {
      if (path(r) === "GET /api/billing/orders") return jsonResponse(200, { orders: [orderReply()] });
      if (path(r) === "GET /api/billing/orders/o7") return jsonResponse(200, orderReply({ status: "reupload_required" }));
      return jsonResponse(200, { data: [] });
    });
    fireEvent.click(screen.getByRole("button", { name: "我的订单" }));
    const resume = await screen.findByRole("button", { name: "继续支付" });
    await act(async () => fireEvent.click(resume));
    expect(requests.some((r) => path(r) === "GET /api/billing/orders/o7")).toBe(true);
    expect(screen.getByRole("button", { name: /^选择账单截图/ })).toBeTruthy();
    expect(seen.at(-1)?.status).toBe("reupload_required");
  });

  it("opening the purchase page while the current order is paid starts at the packages without it", () => {
    const paid = toManualPaymentOrderBase(orderReply({ status: "paid" }));
    mount(() => jsonResponse(200, { data: [] }), paid);
    fireEvent.click(screen.getByRole("button", { name: "额度包" }));
    expect(screen.getByRole("heading", { name: "购买额度包" })).toBeTruthy();
  });

  it("a proof for the resumed order goes out, and the account is refreshed before the answer shows", async () => {
    let refreshed = false;
    const { requests, refresh } = mount((r) => {
      if (path(r) === "GET /api/billing/orders") return jsonResponse(200, { orders: [orderReply()] });
      if (path(r) === "GET /api/billing/orders/o7") return jsonResponse(200, orderReply());
      if (path(r).endsWith("/proof")) return jsonResponse(200, { order_id: "o7", status: "paid", reasons: [] });
      return jsonResponse(200, { data: [] });
    });
    refresh.mockImplementation(async () => {
      refreshed = screen.queryByRole("heading", { name: "购买成功" }) === null;
    });
    fireEvent.click(screen.getByRole("button", { name: "我的订单" }));
    const resume = await screen.findByRole("button", { name: "继续支付" });
    await act(async () => fireEvent.click(resume));
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files: [new File(["png"], "bill.png", { type: "image/png" })] } });
    await screen.findByRole("img", { name: "已选择的微信账单截图" });
    fireEvent.click(screen.getByRole("checkbox", { name: "我已确认付款金额和套餐信息无误" }));
    fireEvent.click(screen.getByRole("button", { name: "我已付款，提交确认" }));
    await screen.findByRole("heading", { name: "购买成功" }, { timeout: 3_000 });
    const proof = requests.find((r) => path(r) === "POST /api/billing/orders/o7/proof");
    expect(proof?.body).toEqual({ proof_image_base64: "data:image/png;base64,cG5n" });
    // Once by the frame before it answers, once more by the page before it shows success.
    expect(refresh).toHaveBeenCalledTimes(2);
    expect(refreshed).toBe(true);
  });
});
