import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppServicesProvider } from "../../../src/app/appServices";
import { AppRoot } from "../../../src/app/AppRoot";
import type { CodexConfigRequest } from "../../../src/app/codexConfig";
import { ChatGptAccountChoice } from "../../../src/chatgpt/accountChoice";
import type { AppUpdater } from "../../../src/chatgpt/selfUpdate";
import { createGatewayClient } from "../../../src/gateway/client";
import { SessionStore } from "../../../src/session/sessionStore";
import { jsonResponse, recordingFetch, type SentRequest } from "../../fakes/fakeFetch";
import { FakeShell, MemoryStorage, withCredentialStore } from "../../fakes/fakeShell";

const SESSION = { userId: "u1", deviceId: "d1", deviceToken: "wl-dev-key-abcdef123456", displayToken: "wl-dev...3456", accountEmail: "me@x.cn" };

window.scrollTo = () => undefined;
afterEach(() => cleanup());

/** The root view on a restored session, with the ChatGPT app missing until it is installed. */
function mount(appUpdater?: AppUpdater) {
  const shell = new FakeShell(true);
  withCredentialStore(shell, { session: SESSION, lastUsedAt: Date.now() - 1_000 });
  const app = { installed: false };
  let openAnswer: ((v: { opened: boolean; localizationReady: boolean }) => void) | null = null;
  shell
    .on("detect_codex_installation", () => ({ installed: app.installed, downloadRequired: !app.installed, currentVersion: "1.0", currentBuild: 1, installPath: "C:\\ChatGPT" }))
    .on("install_codex_app", () => {
      app.installed = true;
      return { installed: true, alreadyInstalled: false, appPath: "C:\\ChatGPT", message: "", oldMsixPackage: null };
    })
    .on("is_real_codex_configured", () => false)
    .on("codex_account_status", () => ({ mode: "none", ownLogin: false, ownAccountName: null }))
    .on("check_codex_update", () => ({ installed: true, updateAvailable: false, currentVersion: "1.0", currentBuild: 1, latestVersion: "1.0", latestBuild: 1, downloadSize: null, installPath: "C:\\ChatGPT" }))
    .on("open_codex_app", () => new Promise((resolve) => (openAnswer = resolve)))
    .on("weixin_connect_logout_stop", () => null);
  const { fetch, requests } = recordingFetch((r: SentRequest) => {
    if (r.url.endsWith("/api/me/state")) return jsonResponse(200, { account_email: "me@x.cn", usage: { monthly_remaining_calls: 5000 }, quota: { week_daily_calls: [] }, credits: { data: [] }, referral: {} });
    if (r.url.endsWith("/api/me/events")) return new Promise<Response>(() => undefined);
    return jsonResponse(200, { data: [] });
  });
  const storage = new MemoryStorage();
  const writes: CodexConfigRequest[] = [];
  render(
    <AppServicesProvider
      services={{
        client: createGatewayClient({ baseUrl: "https://gw.test/v1", fetch }),
        shell,
        storage,
        sessions: new SessionStore({ shell, storage }),
        writeCodexConfig: async (request) => void writes.push(request),
        appUpdater,
      }}
    >
      <AppRoot />
    </AppServicesProvider>,
  );
  return { shell, requests, writes, storage, finishOpen: () => openAnswer?.({ opened: true, localizationReady: true }) };
}

// The entry detection waits 150 ms between its tries and a loaded machine renders slowly.
describe("AppRoot's ChatGPT road", { timeout: 20_000 }, () => {
  it("a restore without the app installs it at once, writes the configuration through the injected writer and ends ready", async () => {
    const { shell, requests, writes, storage } = mount();
    await screen.findByRole("heading", { name: "ChatGPT 已准备就绪" }, { timeout: 12_000 });
    expect(shell.callsOf("install_codex_app")).toHaveLength(1);
    expect(writes).toEqual([{ gatewayBaseUrl: expect.stringMatching(/\/v1$/), model: "gpt-6-moss", provider: "Wrenlow", deviceToken: SESSION.deviceToken, allowRealWrite: true }]);
    expect(shell.callsOf("is_real_codex_configured")[0]).toMatchObject({ input: { device_token: SESSION.deviceToken, allow_real_write: false, model: "gpt-6-moss" } });
    expect(storage.items.get("wrenlow_chatgpt_account_v1")).toBe("wrenlow");
    await waitFor(() => expect(requests.some((r) => r.url.endsWith("/api/referrals/configured"))).toBe(true), { timeout: 12_000 });
  });

  it("the root view going away disposes the account choice, which cancels its open question; nothing is written", async () => {
    const { shell, writes } = mount();
    shell.on("codex_account_status", () => ({ mode: "none", ownLogin: true, ownAccountName: "me" }));
    await screen.findByRole("dialog", { name: "选择 ChatGPT 使用的账号" }, { timeout: 12_000 });
    const disposed = vi.spyOn(ChatGptAccountChoice.prototype, "dispose");
    cleanup();
    expect(disposed).toHaveBeenCalledTimes(1);
    await act(async () => undefined);
    expect(writes).toEqual([]);
    expect(shell.callsOf("write_real_codex_config")).toHaveLength(0);
    disposed.mockRestore();
  });

  it("a logout is ignored while ChatGPT is being opened", async () => {
    const { shell, finishOpen } = mount();
    await screen.findByRole("heading", { name: "ChatGPT 已准备就绪" }, { timeout: 12_000 });
    fireEvent.click(screen.getByRole("button", { name: "打开 ChatGPT" }));
    await screen.findByText("正在打开 ChatGPT", {}, { timeout: 12_000 });
    fireEvent.click(screen.getByRole("button", { name: "我的账号" }));
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    fireEvent.click(screen.getByRole("alertdialog").querySelector(".wl-confirm-danger")!);
    await act(async () => undefined);
    expect(shell.callsOf("weixin_connect_logout_stop")).toHaveLength(0);
    await act(async () => finishOpen());
    await screen.findByText("打开 ChatGPT", {}, { timeout: 12_000 });
  });

  it("the settings page shows the root's account choice and version, and its buttons reach them", async () => {
    const updater: AppUpdater = {
      check: vi.fn(async () => null),
      downloadAndInstall: vi.fn(async () => undefined),
      relaunch: vi.fn(async () => undefined),
      currentVersion: vi.fn(async () => "0.3.1"),
    };
    const { shell } = mount(updater);
    await screen.findByRole("heading", { name: "ChatGPT 已准备就绪" }, { timeout: 12_000 });
    fireEvent.click(screen.getByRole("button", { name: "设置" }));
    const card = await screen.findByRole("region", { name: "ChatGPT" });
    expect(card.querySelector(".wl-chatgpt-account-line")?.textContent).toBe("使用 Wrenlow 的可用额度进行对话");
    const wrenlow = screen.getByRole("button", { name: "使用 Wrenlow 额度" });
    await waitFor(() => expect((wrenlow as HTMLButtonElement).disabled).toBe(false));
    expect(wrenlow.getAttribute("aria-pressed")).toBe("true");

    const checks = vi.mocked(updater.check).mock.calls.length;
    fireEvent.click(screen.getByRole("button", { name: "检查更新" }));
    await waitFor(() => expect(document.querySelector(".wl-settings-version.is-current")?.textContent).toBe("v0.3.1 · 已是最新版"));
    expect(updater.check).toHaveBeenCalledTimes(checks + 1);

    fireEvent.click(screen.getByRole("button", { name: "使用自己的 ChatGPT 账号" }));
    await waitFor(() => expect(shell.callsOf("switch_codex_to_own_account")).toHaveLength(1));
  });
});
