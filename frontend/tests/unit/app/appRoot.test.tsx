import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppServicesProvider } from "../../../src/app/appServices";
import { AppRoot } from "../../../src/app/AppRoot";
import { createGatewayClient } from "../../../src/gateway/client";
import { SessionStore } from "../../../src/session/sessionStore";
import { jsonResponse, recordingFetch, type SentRequest } from "../../fakes/fakeFetch";
import { FakeShell, MemoryStorage, withCredentialStore } from "../../fakes/fakeShell";

const SESSION = {
  userId: "u1",
  deviceId: "d1",
  deviceToken: "wl-dev-key-abcdef123456",
  displayToken: "wl-dev...3456",
  accountEmail: "old@x.cn",
};

function stateReply(email?: string, remaining = 5000) {
  return {
    account_email: email,
    usage: { monthly_remaining_calls: remaining },
    quota: { week_daily_calls: [] },
    credits: { data: [] },
    referral: {},
  };
}

// jsdom has no scrolling; the frame scrolls to the top when a session becomes active.
window.scrollTo = () => undefined;

interface MountOptions {
  stateStatus?: number;
  email?: string;
  remaining?: number;
  weixinStop?: () => unknown;
  session?: typeof SESSION;
}

function mount(options: MountOptions = {}) {
  const shell = new FakeShell(true);
  const credentials = withCredentialStore(shell, { session: options.session ?? SESSION, lastUsedAt: Date.now() - 1_000 });
  shell
    .on("detect_codex_installation", () => ({ installed: true, downloadRequired: false }))
    .on("weixin_connect_logout_stop", options.weixinStop ?? (() => null));
  let stateStatus = options.stateStatus ?? 200;
  const { fetch, requests } = recordingFetch((r: SentRequest) => {
    if (r.url.endsWith("/api/me/state")) {
      return stateStatus === 200
        ? jsonResponse(200, stateReply(options.email, options.remaining))
        : jsonResponse(stateStatus, { error: { message: "token revoked" } });
    }
    if (r.url.endsWith("/api/me/events")) return new Promise<Response>(() => undefined);
    if (r.url.endsWith("/api/billing/packages")) return jsonResponse(200, { data: [] });
    if (r.url.endsWith("/api/me/support/requests")) return jsonResponse(200, { data: [{ id: "t1", unread_count: 2 }] });
    return jsonResponse(200, {});
  });
  const storage = new MemoryStorage();
  const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch });
  const sessions = new SessionStore({ shell, storage });
  render(
    <AppServicesProvider services={{ client, shell, storage, sessions }}>
      <AppRoot />
    </AppServicesProvider>,
  );
  return { shell, credentials, requests, setStateStatus: (s: number) => (stateStatus = s) };
}

afterEach(() => cleanup());

describe("AppRoot", () => {
  it("restores the remembered session into the frame with the state's e-mail and the unread badge", async () => {
    const { credentials } = mount({ email: "me@x.cn" });
    expect(screen.getByText("正在进入 Wrenlow")).toBeTruthy();
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
    expect(screen.getByRole("button", { name: "首页" }).getAttribute("aria-current")).toBe("page");
    expect(screen.getAllByText("me@x.cn").length).toBeGreaterThan(0);
    expect(await screen.findAllByLabelText("2 条未读消息")).not.toHaveLength(0);
    // The touch after the restore stores the e-mail the gateway reported.
    await waitFor(() => expect((credentials.record as { session: { accountEmail: string } }).session.accountEmail).toBe("me@x.cn"));
  });

  it("a 401 on restore forgets the session and shows the login view", async () => {
    const { credentials } = mount({ stateStatus: 401 });
    await screen.findByRole("heading", { name: "欢迎回来" });
    expect(credentials.record).toBeNull();
  });

  it("another failure shows the reconnect view, and reconnecting recovers", async () => {
    const { setStateStatus } = mount({ stateStatus: 503 });
    await screen.findByText("暂时无法连接，请检查网络后重试");
    expect(screen.getByRole("heading", { name: "暂时连接不上" })).toBeTruthy();
    setStateStatus(200);
    fireEvent.click(screen.getByRole("button", { name: "重新连接" }));
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
  });

  it("an account without e-mail shows ? and the re-login hint", async () => {
    mount({ session: { ...SESSION, accountEmail: "" } });
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
    const account = screen.getByRole("button", { name: "我的账号" });
    expect(account.querySelector(".wl-account-avatar")!.textContent).toBe("?");
    expect(account.textContent).toContain("账号信息暂不可用");
    fireEvent.click(account);
    expect(screen.getByText("老用户重新登录后即可正常显示账号")).toBeTruthy();
  });

  it("logout stays logged in when the WeChat worker cannot be stopped, and logs out once it can", async () => {
    let stopFails = true;
    const { shell, credentials, requests } = mount({
      weixinStop: () => {
        if (stopFails) throw "微信连接停止失败，请稍后重试";
        return null;
      },
    });
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
    fireEvent.click(screen.getByRole("button", { name: "我的账号" }));
    // The account panel stays open behind the question, so both attempts start from it.
    const logout = async () => {
      fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
      const dialog = await screen.findByRole("alertdialog");
      expect(document.activeElement?.textContent).toBe("取消");
      fireEvent.click(dialog.querySelector(".wl-confirm-danger")!);
    };
    await logout();
    expect(await screen.findByText("微信连接停止失败，请稍后重试")).toBeTruthy();
    expect(credentials.record).not.toBeNull();

    stopFails = false;
    await logout();
    await screen.findByRole("heading", { name: "欢迎回来" });
    await waitFor(() => expect(credentials.record).toBeNull());
    expect(requests.some((r) => r.url.endsWith("/api/auth/logout") && r.headers.authorization === `Bearer ${SESSION.deviceToken}`)).toBe(true);
    expect(shell.callsOf("weixin_connect_logout_stop")).toHaveLength(2);
  });

  it("the frame's pages stand on the services the root was handed: the WeChat page asks its shell", async () => {
    const { shell } = mount();
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
    fireEvent.click(screen.getByRole("button", { name: "微信连接" }));
    await waitFor(() => expect(shell.callsOf("weixin_connect_status").length).toBeGreaterThan(0));
  });

  it("the logout question closes on Escape without logging out", async () => {
    const { shell } = mount();
    await screen.findByRole("complementary", { name: "Wrenlow 导航" });
    fireEvent.click(screen.getByRole("button", { name: "我的账号" }));
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    const dialog = await screen.findByRole("alertdialog");
    act(() => {
      fireEvent.keyDown(dialog, { key: "Escape" });
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.callsOf("weixin_connect_logout_stop")).toHaveLength(0);
  });

  it("the low-quota reminder shows the count, closes, and never shows on the purchase page", async () => {
    mount({ remaining: 50 });
    const toast = await screen.findByRole("status", { name: "额度提醒" });
    expect(toast.textContent).toContain("额度不足，仅剩 50 次");
    fireEvent.click(screen.getByRole("button", { name: "关闭额度提醒" }));
    expect(screen.queryByRole("status", { name: "额度提醒" })).toBeNull();
    cleanup();
    mount({ remaining: 0 });
    await screen.findByRole("status", { name: "额度提醒" });
    fireEvent.click(screen.getByRole("button", { name: "额度包" }));
    // The purchase page's own quota badge still names the level; the reminder is gone.
    expect(screen.queryByRole("status", { name: "额度提醒" })).toBeNull();
  });
});
