import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { directImageSource, useImageSource } from "../../../src/app/imageSource";
import { thumbGeometry } from "../../../src/app/ScrollTableShell";
import { toBillingPackage, toManualPaymentOrderBase, toReferralInfo, toUsageSummary, type ManualPaymentOrder } from "../../../src/gateway/records";
import { OrdersView, type OrdersOperations } from "../../../src/pages/orders/OrdersView";
import { CopyOrderIdButton } from "../../../src/pages/orders/CopyOrderIdButton";
import { CallUnitPopover, popoverPosition } from "../../../src/pages/quota/CallUnitPopover";
import { ReferralView } from "../../../src/pages/quota/ReferralView";
import { pacedBy } from "../../fakes/pagePace";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("images under the window's policy", () => {
  const page = "http://127.0.0.1:4000/index.html";
  it.each([
    ["/payments/wechat-qr-standard-3000.jpg", true],
    ["http://127.0.0.1:4000/payments/x.jpg", true],
    ["data:image/png;base64,AA==", true],
    ["blob:http://127.0.0.1:4000/1234", true],
    ["", true],
    ["https://gw.test/payments/qr/o1.png", false],
    ["//gw.test/qr.png", false],
    ["http://127.0.0.1:4001/qr.png", false],
  ])("%s goes straight into the image: %s", (url, direct) => {
    expect(directImageSource(url, page)).toBe(direct);
  });

  it("an image at another origin is fetched and shown from a blob address, which is released when it changes", async () => {
    const revoke = vi.spyOn(URL, "revokeObjectURL").mockImplementation(() => undefined);
    let n = 0;
    vi.spyOn(URL, "createObjectURL").mockImplementation(() => `blob:test/${++n}`);
    const load = vi.fn(async (url: string) => new Blob([url], { type: "image/png" }));
    const { result, rerender } = renderHook(({ url }) => useImageSource(url, "https://gw.test", load), { initialProps: { url: "https://gw.test/a.png" } });
    expect(result.current.src).toBe("");
    await waitFor(() => expect(result.current.src).toBe("blob:test/1"));
    rerender({ url: "https://gw.test/b.png" });
    expect(result.current.src).toBe("");
    await waitFor(() => expect(result.current.src).toBe("blob:test/2"));
    expect(revoke).toHaveBeenCalledWith("blob:test/1");
    expect(load.mock.calls.map((c) => c[0])).toEqual(["https://gw.test/a.png", "https://gw.test/b.png"]);
    rerender({ url: "/payments/local.jpg" });
    expect(result.current.src).toBe("/payments/local.jpg");
  });

  it("a code that cannot be fetched is reported as failed, not shown from its address", async () => {
    const { result } = renderHook(() => useImageSource("https://gw.test/a.png", "https://gw.test", async () => Promise.reject(new Error("x"))));
    await waitFor(() => expect(result.current).toEqual({ src: "", failed: true }));
  });

  it("an image at an origin the page may not connect to is not fetched at all", () => {
    const load = vi.fn(async () => new Blob());
    const { result } = renderHook(() => useImageSource("https://elsewhere.test/a.png", "https://gw.test", load));
    expect(result.current).toEqual({ src: "", failed: true });
    expect(load).not.toHaveBeenCalled();
  });
});

describe("measures", () => {
  it.each([
    [{ bottom: 100, left: 40 }, 1200, { top: 108, left: 40 }],
    [{ bottom: 100, left: 1000 }, 1200, { top: 108, left: 844 }],
    [{ bottom: 10, left: 2 }, 1200, { top: 18, left: 16 }],
    [{ bottom: 10, left: 100 }, 300, { top: 18, left: 16 }],
  ])("the popover for %j in a %d px window sits at %j", (button, width, position) => {
    expect(popoverPosition(button, width)).toEqual(position);
  });

  it.each([
    [200, 200, 0, { visible: false, length: 0, offset: 0 }],
    [200, 201, 0, { visible: false, length: 0, offset: 0 }],
    [200, 400, 0, { visible: true, length: 96, offset: 0 }],
    [200, 400, 200, { visible: true, length: 96, offset: 96 }],
    [200, 10_000, 0, { visible: true, length: 28, offset: 0 }],
    [8, 400, 0, { visible: false, length: 0, offset: 0 }],
  ])("a %d px body over %d px of rows scrolled %d: %j", (body, content, top, geometry) => {
    expect(thumbGeometry(body, content, top)).toEqual(geometry);
  });
});

describe("the referral copy button", () => {
  it("returns to idle 2.2 s after the first of two clicks a second apart", async () => {
    vi.useFakeTimers();
    const copy = vi.fn(async () => true);
    render(<ReferralView referralInfo={toReferralInfo({ referral_code: "C1" })} usage={toUsageSummary({})} copy={copy} websiteUrl="https://site.test" />);
    const button = () => screen.getByRole("button", { name: /邀请文案/ });
    await act(async () => fireEvent.click(button()));
    expect(button().textContent).toBe("已复制邀请文案");
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    await act(async () => fireEvent.click(button()));
    await act(async () => vi.advanceTimersByTimeAsync(1_199));
    expect(button().textContent).toBe("已复制邀请文案");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(button().textContent).toBe("复制邀请文案");
    expect(copy).toHaveBeenCalledWith("我在用 Wrenlow，邀请你一起来体验。打开链接即可下载，注册时填写我的邀请码：C1\nhttps://site.test/invite/C1");
  });
});

describe("the orders page", () => {
  const NOW = Date.now();
  const order = (id: string, fields: Record<string, unknown> = {}): ManualPaymentOrder => ({
    ...toManualPaymentOrderBase({ id, status: "paid", package_id: "standard_3000", amount_cents: 1990, credits: 3000, expires_at: new Date(NOW + 60_000).toISOString(), ...fields }),
    reviewReason: null,
  });

  function mount(list: ManualPaymentOrder[], ops: Partial<OrdersOperations> = {}) {
    const navigate = vi.fn();
    const operations: OrdersOperations = {
      getOrders: vi.fn(async () => list),
      deleteOrders: vi.fn(async () => undefined),
      resume: vi.fn(async () => undefined),
      ...ops,
    };
    render(<OrdersView usage={toUsageSummary({})} packages={[toBillingPackage({ id: "standard_3000" })]} navigate={navigate} operations={operations} />, { wrapper: pacedBy({ ordersPollMs: 60_000 }) });
    return { navigate, operations };
  }

  async function deleteSelected(ids: string[]) {
    fireEvent.click(screen.getByRole("button", { name: "管理" }));
    for (const id of ids) fireEvent.click(screen.getByRole("checkbox", { name: `选择订单 ${id}` }));
    fireEvent.click(screen.getByRole("button", { name: "删除所选" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "删除" })));
  }

  it("loads the list at once and then every 5 s until the page is left", async () => {
    vi.useFakeTimers();
    try {
      const getOrders = vi.fn(async () => [order("a")]);
      const operations: OrdersOperations = { getOrders, deleteOrders: vi.fn(), resume: vi.fn() };
      const view = render(<OrdersView usage={toUsageSummary({})} packages={[]} navigate={vi.fn()} operations={operations} />);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(getOrders).toHaveBeenCalledTimes(1);
      await act(async () => vi.advanceTimersByTimeAsync(4_999));
      expect(getOrders).toHaveBeenCalledTimes(1);
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(getOrders).toHaveBeenCalledTimes(2);
      view.unmount();
      await act(async () => vi.advanceTimersByTimeAsync(10_000));
      expect(getOrders).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a reload of a shown list keeps it on screen while it waits", async () => {
    const getOrders = vi.fn(async () => [] as ManualPaymentOrder[]).mockResolvedValueOnce([]);
    mount([], { getOrders });
    await screen.findByText("还没有充值订单");
    getOrders.mockImplementation(() => new Promise<ManualPaymentOrder[]>(() => undefined));
    fireEvent.click(screen.getByRole("button", { name: "刷新订单" }));
    expect(getOrders).toHaveBeenCalledTimes(2);
    expect(screen.getByText("还没有充值订单")).toBeTruthy();
    expect(screen.queryByText("正在读取订单...")).toBeNull();
  });

  it("deleting one of three keeps managing mode and the rest of the list", async () => {
    const { operations } = mount([order("a"), order("b"), order("c")]);
    await screen.findByText("a");
    await deleteSelected(["b"]);
    expect(operations.deleteOrders).toHaveBeenCalledWith(["b"]);
    expect(screen.queryByText("b")).toBeNull();
    expect(screen.getByRole("toolbar", { name: "批量管理订单" }).textContent).toContain("已选 0 笔");
  });

  it.each([
    ["the only two orders", [order("a"), order("b")], ["a", "b"]],
    ["every deletable order while one that cannot be deleted stays", [order("a"), order("b"), order("c", { status: "confirming" })], ["a", "b"]],
  ])("deleting %s leaves managing mode", async (_name, list, ids) => {
    mount(list);
    await screen.findByText("a");
    await deleteSelected(ids);
    for (const id of ids) expect(screen.queryByText(id)).toBeNull();
    expect(screen.queryByRole("toolbar", { name: "批量管理订单" })).toBeNull();
    expect(screen.queryByRole("checkbox", { name: "全选订单" })).toBeNull();
    expect(screen.queryByRole("button", { name: "完成" })).toBeNull();
  });

  it("a failed delete keeps the list and the selection and says so", async () => {
    mount([order("a"), order("b")], { deleteOrders: vi.fn(async () => Promise.reject(new Error("x"))) });
    await screen.findByText("a");
    await deleteSelected(["a", "b"]);
    expect(screen.getByRole("alert").textContent).toBe("删除失败，请检查网络后重试");
    expect(screen.getByRole("toolbar", { name: "批量管理订单" }).textContent).toContain("已选 2 笔");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("the confirmation names one order or many, and Escape cancels it", async () => {
    mount([order("a"), order("b")]);
    await screen.findByText("a");
    fireEvent.click(screen.getByRole("button", { name: "删除订单 a" }));
    expect(screen.getByRole("alertdialog", { name: "删除这笔订单？" })).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("a resume that fails says so and frees the buttons; a problem order asks support with its details", async () => {
    const { navigate } = mount(
      [order("p", { status: "pending_payment", confirmation_mode: "proof" }), order("s", { status: "confirming", review_status: "suspended" })],
      { resume: vi.fn(async () => Promise.reject(new Error("x"))) },
    );
    await screen.findByText("p");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "继续支付" })));
    expect(screen.getByRole("alert").textContent).toBe("暂时无法打开这笔订单，请稍后重试");
    expect((screen.getByRole("button", { name: "继续支付" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "联系客服" }));
    expect(navigate).toHaveBeenCalledWith("help", { topic: "quota", problem: "订单号：s\n套餐：标准包\n金额：¥19.90\n问题：" });
  });

  it("a failed load keeps the list shown and offers a retry", async () => {
    let fail = false;
    const getOrders = vi.fn(async () => (fail ? Promise.reject(new Error("x")) : [order("a")]));
    mount([], { getOrders });
    await screen.findByText("a");
    fail = true;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "刷新订单" })));
    expect(screen.getByRole("alert").textContent).toContain("暂时无法读取订单，请稍后重试");
    expect(screen.getByText("a")).toBeTruthy();
    fail = false;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "重试" })));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the call-unit popover", () => {
  it.each([
    ["a press outside", () => fireEvent.pointerDown(document.body)],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a window resize", () => fireEvent(window, new Event("resize"))],
    ["a scroll inside any box", () => fireEvent.scroll(screen.getByTestId("scroller"))],
    ["a second click", () => fireEvent.click(screen.getByRole("button", { name: "“一次”怎么算？" }))],
  ])("opens at the end of the body and closes on %s", (_name, closeIt) => {
    render(
      <div data-testid="scroller">
        <CallUnitPopover />
      </div>,
    );
    const button = screen.getByRole("button", { name: "“一次”怎么算？" });
    fireEvent.click(button);
    const dialog = screen.getByRole("dialog", { name: "“一次”怎么算" });
    expect(dialog.parentElement).toBe(document.body);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    fireEvent.pointerDown(dialog);
    expect(screen.queryByRole("dialog")).toBeTruthy();
    act(() => closeIt());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(button.getAttribute("aria-expanded")).toBe("false");
  });
});

describe("the order-number copy button", () => {
  it.each([
    [true, "订单号已复制", "订单号已复制", "已复制"],
    [false, "复制失败", "复制失败，请手动选择", "复制失败"],
  ])("copied = %s shows %s, and the idle look returns after 1.6 s", async (ok, label, tooltip, caption) => {
    vi.useFakeTimers();
    render(<CopyOrderIdButton orderId="o-1" copy={async () => ok} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "复制订单号" })));
    const button = screen.getByRole("button", { name: label });
    expect([button.title, button.textContent]).toEqual([tooltip, caption]);
    await act(async () => vi.advanceTimersByTimeAsync(1_599));
    expect(screen.getByRole("button", { name: label })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole("button", { name: "复制订单号" }).title).toBe("复制订单号");
  });
});
