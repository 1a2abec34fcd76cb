import { afterEach, describe, expect, it, vi } from "vitest";
import type { CodexStatus } from "../../../src/app/entry";
import { ChatGptAccountChoice } from "../../../src/chatgpt/accountChoice";
import { HomeFlow } from "../../../src/chatgpt/homeFlow";
import type { CodexUpdateCheck, WriteRealCodexConfigInput } from "../../../src/shell/commands";
import { FakeShell, MemoryStorage } from "../../fakes/fakeShell";

afterEach(() => {
  vi.useRealTimers();
});

const input = (allow: boolean): WriteRealCodexConfigInput => ({
  gateway_base_url: "https://gw.test/v1",
  model: "gpt-6-moss",
  provider: "Wrenlow",
  device_token: "tok",
  allow_real_write: allow,
});

const app: CodexStatus = {
  installed: true,
  downloadRequired: false,
  detectionFailed: false,
  updateAvailable: false,
  currentVersion: "1.0",
  currentBuild: 100,
  latestVersion: null,
  latestBuild: null,
  downloadSize: null,
  installPath: "C:\\ChatGPT",
};

const missing: CodexStatus = { ...app, installed: false, downloadRequired: true, currentVersion: null, currentBuild: null, installPath: null };

function check(fields: Partial<CodexUpdateCheck> = {}): CodexUpdateCheck {
  return {
    installed: true,
    updateAvailable: false,
    currentVersion: "1.0",
    currentBuild: 100,
    latestVersion: "1.0",
    latestBuild: 100,
    downloadSize: null,
    installPath: "C:\\ChatGPT",
    ...fields,
  };
}

/** A machine with the app in place and the Codex home configured, unless a test says otherwise. */
function setup() {
  const shell = new FakeShell();
  const machine = { installed: true, configured: true };
  shell
    .on("detect_codex_installation", () => ({ ...app, installed: machine.installed, readyForWrenLow: true, localizationStatus: "", localizationReason: "" }))
    .on("install_codex_app", () => {
      machine.installed = true;
      return { installed: true, alreadyInstalled: false, appPath: "C:\\New", message: "", oldMsixPackage: null };
    })
    .on("is_real_codex_configured", () => machine.configured)
    .on("codex_account_status", () => ({ mode: "wrenlow", ownLogin: false, ownAccountName: null }))
    .on("check_codex_update", () => check())
    .on("open_codex_app", () => ({ opened: true, localizationReady: true }))
    .on("prepare_msix_migration_shortcuts", () => null)
    .on("finalize_msix_migration", () => null)
    .on("plugin:event|listen", () => 1);
  const storage = new MemoryStorage();
  const choice = new ChatGptAccountChoice(shell, storage);
  const writes: number[] = [];
  const flow = new HomeFlow({
    shell,
    choice,
    deviceToken: () => "tok",
    configInput: input,
    writeConfig: async () => {
      writes.push(1);
      machine.configured = true;
    },
    timing: { confirmGapMs: 1, currentHoldMs: 20 },
  });
  const order = () => shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
  return { shell, machine, choice, flow, writes, order, storage };
}

describe("install", () => {
  it("takes only its own request's events, and computes the percent from them", async () => {
    const { shell, flow } = setup();
    let release!: () => void;
    shell.on("install_codex_app", () => new Promise((resolve) => (release = () => resolve({ installed: true, alreadyInstalled: false, appPath: "C:\\New", message: "", oldMsixPackage: null }))));
    const run = flow.install();
    await vi.waitFor(() => expect(shell.callsOf("install_codex_app")).toHaveLength(1));
    const requestId = shell.callsOf("install_codex_app")[0].requestId as string;
    shell.emit("codex-install-progress", { requestId: "other", phase: "downloading", downloadedBytes: 1, totalBytes: 2 });
    expect(flow.state.installProgress).toMatchObject({ requestId, phase: "preparing", percent: null });
    shell.emit("codex-install-progress", { requestId, phase: "downloading", downloadedBytes: 30, totalBytes: 120 });
    expect(flow.state.installProgress).toMatchObject({ phase: "downloading", downloadedBytes: 30, totalBytes: 120, percent: 25 });
    shell.emit("codex-install-progress", { requestId, phase: "downloading", downloadedBytes: 30, totalBytes: 0 });
    expect(flow.state.installProgress?.percent).toBeNull();
    release();
    await run;
    expect(flow.state.installing).toBe(false);
    expect(flow.state.status).toMatchObject({ installed: true, installPath: "C:\\ChatGPT" });
  });

  it("a double click installs once", async () => {
    const { shell, flow } = setup();
    const first = flow.install();
    const second = flow.install();
    await Promise.all([first, second]);
    expect(shell.callsOf("install_codex_app")).toHaveLength(1);
  });

  it.each<[string, (s: FakeShell) => void, { installError?: string; configError?: string }]>([
    ["an answer that did not install, with its message", (s) => s.on("install_codex_app", () => ({ installed: false, alreadyInstalled: false, appPath: "", message: "磁盘空间不足", oldMsixPackage: null })), { installError: "磁盘空间不足" }],
    ["an answer that did not install, without one", (s) => s.on("install_codex_app", () => ({ installed: false, alreadyInstalled: false, appPath: "", message: "", oldMsixPackage: null })), { installError: "Windows 版 ChatGPT 安装失败" }],
    ["a refusal with a text", (s) => s.on("install_codex_app", () => Promise.reject("Wrenlow 正在更新，请完成后再操作 ChatGPT")), { installError: "Wrenlow 正在更新，请完成后再操作 ChatGPT" }],
    ["a refusal without a text", (s) => s.on("install_codex_app", () => Promise.reject({})), { installError: "一键安装 ChatGPT 失败" }],
    ["a failing re-detect is ignored", (s) => s.on("detect_codex_installation", () => Promise.reject("boom")), {}],
    ["a failing configuration", (s) => s.on("is_real_codex_configured", () => Promise.reject({})), { configError: "ChatGPT 已安装，但 Wrenlow 配置未完成" }],
  ])("%s", async (_name, arrange, errors) => {
    const { shell, flow } = setup();
    arrange(shell);
    await flow.install();
    expect({ installError: flow.state.installError, configError: flow.state.configError }).toEqual({ installError: "", configError: "", ...errors });
    expect(flow.state.installing).toBe(false);
    // unsubscribed: a late event of this run changes nothing
    const shown = flow.state.installProgress;
    const requestId = (shell.callsOf("install_codex_app")[0]?.requestId as string) ?? "";
    shell.emit("codex-install-progress", { requestId, phase: "downloading", downloadedBytes: 1, totalBytes: 2 });
    expect(flow.state.installProgress).toBe(shown);
  });

  it("an MSIX install prepares the shortcuts at once; the next open finalizes with that package before opening", async () => {
    const { shell, flow, order } = setup();
    shell.on("install_codex_app", () => ({ installed: true, alreadyInstalled: false, appPath: "C:\\New", message: "", oldMsixPackage: "OpenAI.ChatGPT_1.0_x64__abc" }));
    await flow.install();
    expect(order()).toEqual(["install_codex_app", "detect_codex_installation", "is_real_codex_configured", "prepare_msix_migration_shortcuts"]);
    expect(shell.callsOf("prepare_msix_migration_shortcuts")).toEqual([{ ownAccount: false, input: input(false) }]);
    expect(flow.state.pendingMsix).toBe("OpenAI.ChatGPT_1.0_x64__abc");

    shell.calls.length = 0;
    await flow.open();
    expect(order()).toEqual(["detect_codex_installation", "is_real_codex_configured", "finalize_msix_migration", "detect_codex_installation", "open_codex_app"]);
    expect(shell.callsOf("finalize_msix_migration")).toEqual([{ ownAccount: false, expectedFullName: "OpenAI.ChatGPT_1.0_x64__abc", input: input(false) }]);
    expect(flow.state.pendingMsix).toBeNull();

    shell.calls.length = 0;
    await flow.open();
    expect(order()).not.toContain("finalize_msix_migration");
  });

  it("entry without the app records the install; the session's start runs it as a repair when detection failed", async () => {
    const { shell, flow } = setup();
    flow.entered({ ...missing, detectionFailed: true });
    expect(flow.state).toMatchObject({ installing: true, autoInstall: "repair" });
    expect(flow.homeState).toBe("installing");
    await flow.sessionActive();
    expect(shell.callsOf("install_codex_app")[0]).toMatchObject({ forceRepair: true });
    expect(flow.state.autoInstall).toBeNull();
    expect(flow.homeState).toBe("ready");
    // the silent update check follows the ready state
    expect(shell.callsOf("check_codex_update")).toHaveLength(1);
  });

  it("a missing WeChat runtime forces a repair, is started again and raises the resume counter", async () => {
    const { shell, flow } = setup();
    shell.on("weixin_connect_runtime_status", () => ({ ready: true, reason: "", message: "", cliStatus: "", cliVersion: null }));
    shell.on("weixin_connect_start", () => ({}));
    flow.reportRuntimeMissing();
    expect(flow.homeState).toBe("not-installed");
    await flow.install();
    expect(shell.callsOf("install_codex_app")[0]).toMatchObject({ forceRepair: true });
    expect(shell.callsOf("weixin_connect_start")).toHaveLength(1);
    expect(flow.state).toMatchObject({ runtimeMissing: false, weixinResumes: 1, configError: "" });
  });
});

describe("the WeChat runtime re-start after a repair", () => {
  it.each<[string, { ready?: boolean; message?: string; start?: () => unknown }, string]>([
    ["a runtime still not ready, with its message", { ready: false, message: "找不到 codex.exe" }, "找不到 codex.exe"],
    ["a runtime still not ready, without one", { ready: false }, "Codex CLI 仍不可用，请重新安装 ChatGPT 后再试。"],
    ["a start refused with a runtime error", { start: () => Promise.reject("weixin_runtime_error:spawn_failed:Codex 进程无法启动") }, "Codex 进程无法启动"],
    ["a start refused with a runtime error inside an error object", { start: () => Promise.reject(new Error("启动：weixin_runtime_repair_required:cli_missing:请重新安装")) }, "请重新安装"],
    ["a start refused with plain text", { start: () => Promise.reject("端口被占用") }, "端口被占用"],
    ["a start refused without a text", { start: () => Promise.reject({}) }, "Codex 运行环境初始化失败"],
  ])("%s fails the configuration step with its sentence", async (_name, world, sentence) => {
    const { shell, flow } = setup();
    shell.on("weixin_connect_runtime_status", () => ({ ready: world.ready ?? true, reason: "", message: world.message ?? "", cliStatus: "", cliVersion: null }));
    shell.on("weixin_connect_start", world.start ?? (() => ({})));
    flow.reportRuntimeMissing();
    await flow.install();
    expect(flow.state).toMatchObject({ configError: sentence, runtimeMissing: true, weixinResumes: 0 });
    expect(flow.homeState).toBe("config-failed");
  });
});

describe("the update check", () => {
  it("times out after 15 s when the user asked, and the late answer is dropped", async () => {
    vi.useFakeTimers();
    const shell = new FakeShell();
    let answer!: (value: CodexUpdateCheck) => void;
    shell.on("check_codex_update", () => new Promise((resolve) => (answer = resolve)));
    const flow = new HomeFlow({ shell, choice: new ChatGptAccountChoice(shell, new MemoryStorage()), deviceToken: () => "tok", configInput: input, writeConfig: async () => undefined });
    flow.entered(app);
    const run = flow.checkUpdate(true);
    expect(flow.state.checkState).toBe("checking");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(flow.state.updateCheckError).toBe("");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(flow.state.updateCheckError).toBe("暂时无法检查更新，请稍后重试");
    expect(flow.homeState).toBe("update-failed");
    answer(check({ updateAvailable: true, latestBuild: 200 }));
    await vi.advanceTimersByTimeAsync(0);
    expect(flow.state.status?.updateAvailable).toBe(false);
  });

  it("a silent check that times out leaves no trace", async () => {
    const { shell, flow } = setup();
    shell.on("check_codex_update", () => Promise.reject("offline"));
    flow.entered(app);
    await flow.checkUpdate(false);
    expect(flow.state.updateCheckError).toBe("");
    expect(flow.homeState).toBe("ready");
  });

  it("an answer that arrives after an install started is dropped", async () => {
    const { shell, flow } = setup();
    let answer!: (value: CodexUpdateCheck) => void;
    shell.on("check_codex_update", () => new Promise((resolve) => (answer = resolve)));
    flow.entered(app);
    const run = flow.checkUpdate(true);
    await flow.install();
    answer(check({ updateAvailable: true, latestBuild: 200 }));
    await run;
    expect(flow.state.status?.updateAvailable).toBe(false);
    expect(flow.state.checkState).toBe("checking");
  });

  it("a user check that finds the app current shows it for a moment; a found update clears the dismissal", async () => {
    const { shell, flow } = setup();
    flow.entered(app);
    await flow.checkUpdate(true);
    expect(flow.state.checkState).toBe("current");
    await vi.waitFor(() => expect(flow.state.checkState).toBe("idle"));
    shell.on("check_codex_update", () => check({ updateAvailable: true, latestBuild: 200 }));
    await flow.checkUpdate(false);
    flow.dismissUpdate();
    await flow.checkUpdate(false);
    expect(flow.homeState).toBe("ready");
    await flow.checkUpdate(true);
    expect(flow.homeState).toBe("update-available");
  });
});

describe("update", () => {
  function offered() {
    const s = setup();
    s.flow.entered(app);
    s.shell.on("check_codex_update", () => check({ updateAvailable: true, latestVersion: "2.0", latestBuild: 200 }));
    return s;
  }

  it("sends the builds and path, follows only its own events, and is confirmed by a later check", async () => {
    const { shell, flow } = offered();
    await flow.checkUpdate(false);
    let confirmed = 0;
    shell.on("update_codex_app", (args) => {
      shell.emit("codex-update-progress", { requestId: "other", phase: "installing", downloadedBytes: 5, totalBytes: 10, resumedBytes: 3 });
      expect(flow.state.updatePhase).toBe("downloading");
      expect(flow.state.updateFigures).toBeNull();
      const own = args.requestId as string;
      shell.emit("codex-update-progress", { requestId: own, phase: "downloading", downloadedBytes: 900, totalBytes: 600, resumedBytes: null });
      expect(flow.state.updateFigures).toEqual({ downloadedBytes: 600, totalBytes: 600, resumedBytes: 0 });
      shell.emit("codex-update-progress", { requestId: own, phase: "downloading", downloadedBytes: 100, totalBytes: 1000, resumedBytes: 40 });
      shell.emit("codex-update-progress", { requestId: own, phase: "downloading", downloadedBytes: 300, totalBytes: 1000, resumedBytes: null });
      expect(flow.state.updateFigures).toEqual({ downloadedBytes: 300, totalBytes: 1000, resumedBytes: 40 });
      shell.emit("codex-update-progress", { requestId: own, phase: "installing", downloadedBytes: null, totalBytes: null, resumedBytes: null });
      expect(flow.state.updatePhase).toBe("installing");
      expect(flow.state.updateFigures).toEqual({ downloadedBytes: 300, totalBytes: 1000, resumedBytes: 40 });
      shell.on("check_codex_update", () => (++confirmed < 3 ? check({ updateAvailable: true, latestBuild: 200 }) : check({ currentBuild: 200, latestBuild: 200 })));
      return { updated: true, fromVersion: "1.0", toVersion: "2.0", message: "" };
    });
    await flow.update();
    expect(shell.callsOf("update_codex_app")[0]).toMatchObject({ expectedFromBuild: 100, expectedToBuild: 200, expectedPath: "C:\\ChatGPT" });
    expect(confirmed).toBe(3);
    expect(flow.state.updateError).toBe("");
    expect(flow.homeState).toBe("ready");
  });

  it.each<[string, unknown, string]>([
    ["with its text", "ChatGPT 安装位置已变化，请重新检查更新", "ChatGPT 安装位置已变化，请重新检查更新"],
    ["without a text", {}, "更新 ChatGPT 失败"],
  ])("a refused update %s shows the update failure", async (_name, refusal, sentence) => {
    const { shell, flow } = offered();
    await flow.checkUpdate(false);
    shell.on("update_codex_app", () => Promise.reject(refusal));
    await flow.update();
    expect(flow.state).toMatchObject({ updating: false, updateError: sentence });
    expect(flow.homeState).toBe("update-failed");
  });

  it("eight checks that never confirm report the update as not finished", async () => {
    const { shell, flow } = offered();
    await flow.checkUpdate(false);
    shell.on("update_codex_app", () => ({ updated: true, fromVersion: "", toVersion: "", message: "" }));
    let tries = 0;
    shell.on("check_codex_update", () => {
      tries += 1;
      if (tries % 2) throw "check failed";
      return check({ currentBuild: 199, latestBuild: 200 });
    });
    await flow.update();
    expect(tries).toBe(8);
    expect(flow.state.updateError).toBe("ChatGPT 更新已完成，正在等待安装状态同步，请稍后重试检查。");
    expect(flow.homeState).toBe("update-failed");
  });

  it.each<[string, Partial<CodexUpdateCheck>]>([
    ["no update offered", { updateAvailable: false }],
    ["no current build", { updateAvailable: true, currentBuild: null }],
    ["no latest build", { updateAvailable: true, latestBuild: null }],
    ["no install path", { updateAvailable: true, installPath: null }],
  ])("is ignored with %s", async (_name, fields) => {
    const { shell, flow } = setup();
    shell.on("check_codex_update", () => check({ latestBuild: 200, ...fields }));
    await flow.checkUpdate(false);
    await flow.update();
    expect(shell.callsOf("update_codex_app")).toHaveLength(0);
  });

  it("a logout during an update: the next session can update, and the old update's answers are dropped", async () => {
    const { shell, flow } = offered();
    await flow.checkUpdate(false);
    const answers: { resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
    shell.on("update_codex_app", () => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const old = flow.update();
    await vi.waitFor(() => expect(answers).toHaveLength(1));
    const oldId = shell.callsOf("update_codex_app")[0].requestId as string;
    flow.reset();
    expect(flow.state.updating).toBe(false);

    flow.entered(app);
    await flow.checkUpdate(false);
    const next = flow.update();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    shell.emit("codex-update-progress", { requestId: oldId, phase: "installing", downloadedBytes: null, totalBytes: null, resumedBytes: null });
    expect(flow.state.updatePhase).toBe("downloading");
    answers[0].reject("旧会话的更新失败了");
    await old;
    expect(flow.state).toMatchObject({ updating: true, updateError: "" });
    expect(flow.homeState).toBe("updating");

    shell.on("check_codex_update", () => check({ currentBuild: 200, latestBuild: 200 }));
    answers[1].resolve({ updated: true, fromVersion: "1.0", toVersion: "2.0", message: "" });
    await next;
    expect(flow.state).toMatchObject({ updating: false, updateError: "" });
    expect(flow.homeState).toBe("ready");
  });

  it("a retry without the update's facts runs a user check instead", async () => {
    const { shell, flow } = setup();
    shell.on("update_codex_app", () => Promise.reject("断网了"));
    shell.on("check_codex_update", () => check({ updateAvailable: true, latestBuild: 200 }));
    await flow.checkUpdate(false);
    await flow.update();
    expect(flow.state.updateError).toBe("断网了");
    shell.on("check_codex_update", () => check({ updateAvailable: true, latestBuild: null }));
    await flow.checkUpdate(false);
    await flow.retryUpdate();
    expect(shell.callsOf("update_codex_app")).toHaveLength(1);
    expect(flow.state.updateError).toBe("");
  });
});

describe("open", () => {
  it("a double click opens once", async () => {
    const { shell, flow } = setup();
    flow.entered(app);
    await Promise.all([flow.open(), flow.open()]);
    expect(shell.callsOf("open_codex_app")).toHaveLength(1);
  });

  it("an app uninstalled meanwhile shows the install button and no error", async () => {
    const { machine, flow } = setup();
    flow.entered(app);
    machine.installed = false;
    await flow.open();
    expect(flow.homeState).toBe("not-installed");
    expect(flow.state.openError).toBe("");
  });

  it.each<[string, (s: FakeShell) => void, string]>([
    ["an answer that did not open", (s) => s.on("open_codex_app", () => ({ opened: false, localizationReady: false })), "ChatGPT 尚未打开，请重试"],
    ["a refusal without a text", (s) => s.on("open_codex_app", () => Promise.reject(null)), "打开 ChatGPT 失败"],
  ])("%s sets the open error", async (_name, arrange, text) => {
    const { shell, flow } = setup();
    flow.entered(app);
    arrange(shell);
    await flow.open();
    expect(flow.state.openError).toBe(text);
    expect(flow.homeState).toBe("config-failed");
  });
});
