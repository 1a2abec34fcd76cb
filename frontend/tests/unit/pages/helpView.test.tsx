import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { toUsageSummary } from "../../../src/gateway/records";
import { HelpView, type HelpOperations } from "../../../src/pages/help/HelpView";
import type { HelpContext } from "../../../src/app/pages";
import type { SupportThread } from "../../../src/pages/help/helpRules";
import { pacedBy } from "../../fakes/pagePace";

const slowPolls = pacedBy({ helpPollMs: 60_000 });

afterEach(cleanup);

const usage = toUsageSummary({ monthly_remaining_calls: 5000 });
const message = (id: string, body = id) => ({ id, author_type: "admin", body, created_at: new Date().toISOString() });

function operations(list: () => unknown): HelpOperations & { read: ReturnType<typeof vi.fn> } {
  return {
    submit: vi.fn(async () => ({})),
    list: vi.fn(async () => list()),
    reply: vi.fn(async () => ({})),
    remove: vi.fn(async () => undefined),
    read: vi.fn(async () => undefined),
  };
}

describe("HelpView", () => {
  // jsdom observes no intersections, so the message box counts as in view; the document is visible.
  it("a thread read while a new message arrives keeps its unread count; an unchanged one is cleared", async () => {
    let threads: SupportThread[] = [{ id: "t1", subject: "额度或购买", unread_count: 1, messages: [message("m1")] }];
    const ops = operations(() => threads);
    const answers: (() => void)[] = [];
    ops.read.mockImplementation(() => new Promise<void>((ok) => answers.push(ok)));
    render(<HelpView usage={usage} context={{ topic: "quota", feedback: true }} operations={ops} onQuota={() => undefined} />, { wrapper: slowPolls });
    await waitFor(() => expect(ops.read).toHaveBeenCalledTimes(1));
    expect((ops.read.mock.calls[0][0] as SupportThread).id).toBe("t1");

    // A new message arrives before the read is answered.
    threads = [{ id: "t1", subject: "额度或购买", unread_count: 2, messages: [message("m1"), message("m2")] }];
    fireEvent.click(screen.getByRole("button", { name: "刷新反馈记录" }));
    await screen.findByText("m2", { selector: ".wl-feedback-message-body" });
    // The new last message is marked in turn.
    await waitFor(() => expect(ops.read).toHaveBeenCalledTimes(2));
    await act(async () => answers[0]());
    expect(screen.getByLabelText("2 条未读消息")).toBeTruthy();

    // Nothing arrived while the second was marked: the count clears.
    await act(async () => answers[1]());
    await waitFor(() => expect(screen.queryByLabelText("2 条未读消息")).toBeNull());
  });

  it("a reply of only spaces is not sent, and a long reply is cut at 2000 characters", async () => {
    const ops = operations(() => [{ id: "t1", subject: "s", messages: [message("m1")] }]);
    render(<HelpView usage={usage} context={{ topic: "quota", feedback: true }} operations={ops} onQuota={() => undefined} />);
    const box = (await screen.findByRole("textbox", { name: "补充说明" })) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "发送消息" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(ops.reply).not.toHaveBeenCalled();
    expect(box.maxLength).toBe(2000);
    fireEvent.change(box, { target: { value: "x".repeat(12) } });
    expect(screen.getByText(/12\s*\/\s*2000/)).toBeTruthy();
  });

  it("a blank form says what is missing before anything is sent; a failed send says so and can be sent again", async () => {
    const ops = operations(() => []);
    ops.submit = vi.fn(async () => Promise.reject(new Error("发送超时，请检查网络后重试")));
    render(<HelpView usage={usage} context={{ topic: "install", problem: "打不开" }} operations={ops} onQuota={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "发送给我们" }));
    expect((await screen.findByRole("alert")).textContent).toBe("请填写联系方式");
    fireEvent.change(screen.getByPlaceholderText("推荐填写微信号，回复更及时"), { target: { value: " wx-9 " } });
    fireEvent.click(screen.getByRole("button", { name: "发送给我们" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("发送失败，请检查网络后重试"));
    expect(ops.submit).toHaveBeenCalledWith({ kind: "help", description: "问题类型：安装 ChatGPT\n打不开", contact: "wx-9" });
    expect((screen.getByRole("button", { name: "发送给我们" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("Enter waits for a composition to end, and a second Enter while a reply is in flight sends nothing", async () => {
    const ops = operations(() => [{ id: "t1", subject: "s", messages: [message("m1")] }]);
    const answers: ((thread: unknown) => void)[] = [];
    ops.reply = vi.fn(() => new Promise((ok) => answers.push(ok)));
    render(<HelpView usage={usage} context={{ topic: "quota", feedback: true }} operations={ops} onQuota={() => undefined} />);
    const box = (await screen.findByRole("textbox", { name: "补充说明" })) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "补充" } });
    fireEvent.compositionStart(box);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(ops.reply).not.toHaveBeenCalled();
    fireEvent.compositionEnd(box);
    fireEvent.keyDown(box, { key: "Enter", shiftKey: true });
    expect(ops.reply).not.toHaveBeenCalled();
    fireEvent.keyDown(box, { key: "Enter" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(ops.reply).toHaveBeenCalledTimes(1);
    expect(ops.reply).toHaveBeenCalledWith("t1", "补充");
    await act(async () => answers[0]({ id: "t1", subject: "s", messages: [message("m1"), message("m2")] }));
    expect(box.value).toBe("");
  });

  it("a context arriving while the page shows opens the contact tab with its problem and topic, then its thread, loaded afresh", async () => {
    const ops = operations(() => [
      { id: "t1", subject: "一", messages: [message("m1")] },
      { id: "t2", subject: "二", messages: [message("m2")] },
    ]);
    const view = (context: HelpContext) => (
      <HelpView usage={usage} context={context} operations={ops} onQuota={() => undefined} />
    );
    const { rerender } = render(view({ topic: "other" }), { wrapper: slowPolls });
    await waitFor(() => expect(ops.list).toHaveBeenCalledTimes(1));
    expect(screen.getByRole("tab", { name: "常见问题" }).getAttribute("aria-selected")).toBe("true");

    rerender(view({ topic: "install", problem: "打不开" }));
    expect(screen.getByRole("tab", { name: "联系客服" }).getAttribute("aria-selected")).toBe("true");
    expect((screen.getByPlaceholderText("请简单描述你遇到的问题") as HTMLTextAreaElement).value).toBe("打不开");
    expect(screen.getByRole("button", { name: "安装 ChatGPT" }).getAttribute("aria-pressed")).toBe("true");
    await screen.findByText("m1", { selector: ".wl-feedback-message-body" });

    // A context without a problem keeps what the user wrote; one naming a thread shows it and reloads.
    rerender(view({ topic: "quota", feedback: true, requestId: "t2" }));
    await screen.findByText("m2", { selector: ".wl-feedback-message-body" });
    expect((screen.getByPlaceholderText("请简单描述你遇到的问题") as HTMLTextAreaElement).value).toBe("打不开");
    expect(screen.getByRole("button", { name: "额度或购买" }).getAttribute("aria-pressed")).toBe("true");
    await waitFor(() => expect(ops.list).toHaveBeenCalledTimes(2));
  });

  it("a thread is deleted only once confirmed; a failed delete keeps it, and a deleted one that comes back does not take the view", async () => {
    let threads: SupportThread[] = [
      { id: "t1", subject: "一", messages: [message("m1")] },
      { id: "t2", subject: "二", messages: [message("m2")] },
    ];
    const ops = operations(() => threads);
    ops.remove = vi.fn(async () => Promise.reject(new Error("x")));
    render(<HelpView usage={usage} context={{ topic: "quota", feedback: true }} operations={ops} onQuota={() => undefined} />, { wrapper: slowPolls });
    await screen.findByText("m1", { selector: ".wl-feedback-message-body" });
    const shown = () => document.querySelector(".wl-feedback-message-body")?.textContent;
    const remove = async () => {
      fireEvent.click(screen.getByRole("button", { name: "删除反馈：一" }));
      const dialog = screen.getByRole("alertdialog");
      expect(dialog.textContent).toContain("删除这条反馈？");
      expect(dialog.textContent).toContain("删除后不再显示在你的反馈列表中。客服之后回复时，这条反馈会重新出现。");
      expect(ops.remove).not.toHaveBeenCalled();
      fireEvent.click(dialog.querySelector(".wl-confirm-danger")!);
      await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    };

    await remove();
    expect(ops.remove).toHaveBeenCalledWith("t1");
    expect(screen.getByRole("alert").textContent).toBe("删除失败，请检查网络后重试");
    expect(shown()).toBe("m1");

    ops.remove = vi.fn(async () => undefined);
    await remove();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByRole("button", { name: "删除反馈：一" })).toBeNull();
    expect(shown()).toBe("m2");

    // Support answers the deleted thread: it is listed first again, and the thread being read stays shown.
    threads = threads.slice(1);
    fireEvent.click(screen.getByRole("button", { name: "刷新反馈记录" }));
    await act(async () => undefined);
    expect(ops.list).toHaveBeenCalledTimes(2);
    threads = [{ id: "t1", subject: "一", messages: [message("m1"), message("m3")] }, ...threads];
    fireEvent.click(screen.getByRole("button", { name: "刷新反馈记录" }));
    await screen.findByRole("button", { name: "删除反馈：一" });
    expect(shown()).toBe("m2");
  });

  it("the threads load at once and then every 45 s", async () => {
    vi.useFakeTimers();
    try {
      const ops = operations(() => []);
      render(<HelpView usage={usage} context={{ topic: "other" }} operations={ops} onQuota={() => undefined} />);
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(ops.list).toHaveBeenCalledTimes(1);
      await act(() => vi.advanceTimersByTimeAsync(44_999));
      expect(ops.list).toHaveBeenCalledTimes(1);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(ops.list).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a thread is marked read only once a fifth of its message box shows, watched afresh for each thread", async () => {
    const observers: { box: Element; report: (ratio: number) => void }[] = [];
    class Observer {
      constructor(private readonly callback: IntersectionObserverCallback) {}
      observe(box: Element) {
        const report = (ratio: number) =>
          this.callback(
            [{ target: box, isIntersecting: ratio > 0, intersectionRatio: ratio } as IntersectionObserverEntry],
            this as unknown as IntersectionObserver,
          );
        observers.push({ box, report });
      }
      disconnect() {}
      unobserve() {}
      takeRecords() {
        return [];
      }
    }
    vi.stubGlobal("IntersectionObserver", Observer);
    try {
      const ops = operations(() => [
        { id: "t1", subject: "一", unread_count: 1, messages: [message("m1")] },
        { id: "t2", subject: "二", unread_count: 1, messages: [message("m2")] },
      ]);
      render(<HelpView usage={usage} context={{ topic: "quota", feedback: true }} operations={ops} onQuota={() => undefined} />, { wrapper: slowPolls });
      await screen.findByText("m1", { selector: ".wl-feedback-message-body" });
      await waitFor(() => expect(observers.length).toBeGreaterThan(0));
      act(() => observers[observers.length - 1].report(0.19));
      expect(ops.read).not.toHaveBeenCalled();
      act(() => observers[observers.length - 1].report(0.2));
      await waitFor(() => expect(ops.read).toHaveBeenCalledTimes(1));
      expect((ops.read.mock.calls[0][0] as SupportThread).id).toBe("t1");

      // Another thread counts as out of view until its own first report.
      const watched = observers.length;
      fireEvent.click(screen.getByRole("button", { name: /^二/ }));
      await screen.findByText("m2", { selector: ".wl-feedback-message-body" });
      await waitFor(() => expect(observers.length).toBeGreaterThan(watched));
      await act(async () => undefined);
      expect(ops.read).toHaveBeenCalledTimes(1);
      act(() => observers[observers.length - 1].report(0.5));
      await waitFor(() => expect(ops.read).toHaveBeenCalledTimes(2));
      expect((ops.read.mock.calls[1][0] as SupportThread).id).toBe("t2");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
