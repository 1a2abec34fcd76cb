import { afterEach, describe, expect, it, vi } from "vitest";
import {
  releaseNotesLine,
  SelfUpdateController,
  SelfUpdater,
  type AppUpdater,
  type DownloadReport,
  type FoundUpdate,
} from "../../../src/chatgpt/selfUpdate";
import { FakeShell } from "../../fakes/fakeShell";

afterEach(() => {
  vi.useRealTimers();
});

describe("the release-notes line", () => {
  const hundred = "新".repeat(100);
  it.each<[string, string | null, string]>([
    ["empty lines before a line with spaces", "\n\r\n   \n  修复了问题  \n第二行", "修复了问题"],
    ["empty notes", "", "优化使用体验并修复已知问题。"],
    ["only white space", " \n\t\r\n", "优化使用体验并修复已知问题。"],
    ["no notes", null, "优化使用体验并修复已知问题。"],
    ["exactly 90 characters", "a".repeat(90), "a".repeat(90)],
    ["91 characters", "b".repeat(91), `${"b".repeat(90)}…`],
    ["100 characters", hundred, `${"新".repeat(90)}…`],
  ])("%s", (_name, notes, line) => {
    expect(releaseNotesLine(notes)).toBe(line);
  });
});

function updaterShell() {
  const shell = new FakeShell();
  shell
    .on("plugin:updater|check", () => ({ rid: 4, currentVersion: "0.1.0", version: "0.2.0", date: null, body: "新版本" }))
    .on("plugin:resources|close", () => null)
    .on("set_self_update_active", () => null)
    .on("prepare_app_relaunch", () => null)
    .on("plugin:app|version", () => "0.1.0");
  return shell;
}

describe("SelfUpdater", () => {
  it("closes the previous check's handle before the next check", async () => {
    const shell = updaterShell();
    const updater = new SelfUpdater(shell);
    await updater.check();
    await updater.check();
    const cmds = shell.calls.map((c) => c.cmd);
    expect(cmds).toEqual(["plugin:updater|check", "plugin:resources|close", "plugin:updater|check"]);
    expect(shell.callsOf("plugin:resources|close")).toEqual([{ rid: 4 }]);
    expect(shell.callsOf("plugin:updater|check")[0]).toEqual({ timeout: 15_000 });
  });

  it("refuses to download without a check", async () => {
    await expect(new SelfUpdater(updaterShell()).downloadAndInstall(() => undefined)).rejects.toThrow(/^请重新检查更新$/);
  });

  it.each<[string, { contentLength?: number }, (DownloadReport | string)[]]>([
    [
      "with a length",
      { contentLength: 300 },
      [
        { phase: "downloading", downloadedBytes: 0, totalBytes: 300, percent: 0 },
        { phase: "downloading", downloadedBytes: 100, totalBytes: 300, percent: 33 },
        { phase: "downloading", downloadedBytes: 400, totalBytes: 300, percent: 100 },
        { phase: "installing" },
      ],
    ],
    [
      "without one",
      {},
      [
        { phase: "downloading", downloadedBytes: 0, totalBytes: null, percent: null },
        { phase: "downloading", downloadedBytes: 100, totalBytes: null, percent: null },
        { phase: "downloading", downloadedBytes: 400, totalBytes: null, percent: null },
        { phase: "installing" },
      ],
    ],
  ])("reports the channel's messages %s", async (_name, started, expected) => {
    const shell = updaterShell();
    shell.on("plugin:updater|download_and_install", (args) => {
      shell.send(args.onEvent, { event: "Started", data: started });
      shell.send(args.onEvent, { event: "Progress", data: { chunkLength: 100 } });
      shell.send(args.onEvent, { event: "Progress", data: { chunkLength: 300 } });
      shell.send(args.onEvent, { event: "Finished" });
      return null;
    });
    const updater = new SelfUpdater(shell);
    await updater.check();
    const reports: DownloadReport[] = [];
    await updater.downloadAndInstall((r) => reports.push(r));
    expect(reports).toEqual(expected);
    expect(shell.callsOf("set_self_update_active")).toEqual([{ active: true }]);
  });

  it.each<[string, (s: FakeShell) => void, { active: boolean }[]]>([
    ["a refused flag stops before the download", (s) => s.on("set_self_update_active", () => Promise.reject("ChatGPT 正在下载或安装，请完成后再更新 Wrenlow")), [{ active: true }]],
    ["a failed download clears the flag", (s) => s.on("plugin:updater|download_and_install", () => Promise.reject("the signature does not match the data")), [{ active: true }, { active: false }]],
  ])("%s", async (_name, arrange, flags) => {
    const shell = updaterShell();
    shell.on("plugin:updater|download_and_install", () => null);
    arrange(shell);
    const updater = new SelfUpdater(shell);
    await updater.check();
    await expect(updater.downloadAndInstall(() => undefined)).rejects.toBeTruthy();
    expect(shell.callsOf("set_self_update_active")).toEqual(flags);
  });

  it("a relaunch that fails clears the self-update flag; one whose preparation fails still restarts", async () => {
    const shell = updaterShell();
    shell.on("prepare_app_relaunch", () => Promise.reject("no"));
    shell.on("plugin:process|restart", () => Promise.reject("Command plugin:process|restart not allowed by ACL"));
    await expect(new SelfUpdater(shell).relaunch()).rejects.toBe("Command plugin:process|restart not allowed by ACL");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["prepare_app_relaunch", "plugin:process|restart", "set_self_update_active"]);
    expect(shell.callsOf("set_self_update_active")).toEqual([{ active: false }]);
  });
});

/** An updater whose answers the test sets. */
function fakeUpdater() {
  const calls: string[] = [];
  const u = {
    found: null as FoundUpdate | null,
    checkError: null as unknown,
    download: async (report: (p: DownloadReport) => void) => {
      report({ phase: "downloading", downloadedBytes: 0, totalBytes: 10, percent: 40 });
      report({ phase: "installing" });
    },
    relaunchError: null as unknown,
    calls,
  };
  const updater: AppUpdater = {
    async check() {
      calls.push("check");
      if (u.checkError) throw u.checkError;
      return u.found;
    },
    downloadAndInstall: (report) => {
      calls.push("download");
      return u.download(report);
    },
    async relaunch() {
      calls.push("relaunch");
      if (u.relaunchError) throw u.relaunchError;
    },
    async currentVersion() {
      return "0.1.0";
    },
  };
  return { u, updater };
}

describe("the self-update state", () => {
  it("deferring 0.2.0 hides it; a check that finds 0.2.1 offers 0.2.1", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    expect(c.current).toMatchObject({ status: "available", version: "0.2.0" });
    c.defer();
    expect(c.current).toEqual({ status: "idle", currentVersion: "0.1.0" });
    await c.check(true);
    expect(c.current.status).toBe("current");
    u.found = { currentVersion: "0.1.0", version: "0.2.1", notes: "n" };
    await c.check(false);
    expect(c.current).toMatchObject({ status: "available", version: "0.2.1" });
  });

  it("a second check joins the running one", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    await Promise.all([c.check(false), c.check(true)]);
    expect(u.calls).toEqual(["check"]);
  });

  it("a user check that finds nothing shows current for 2 s, then idle with the version", async () => {
    vi.useFakeTimers();
    const { updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    const run = c.check(true);
    expect(c.current.status).toBe("checking");
    await run;
    expect(c.current).toEqual({ status: "current", currentVersion: "0.1.0" });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(c.current.status).toBe("current");
    await vi.advanceTimersByTimeAsync(1);
    expect(c.current).toEqual({ status: "idle", currentVersion: "0.1.0" });
  });

  it("a failed user check shows its error; a failed silent check changes nothing", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    await c.check(false);
    u.checkError = new Error("offline");
    await c.check(false);
    expect(c.current).toEqual({ status: "idle", currentVersion: "0.1.0" });
    await c.check(true);
    expect(c.current).toEqual({ status: "error", message: "暂时无法检查更新，请稍后重试", currentVersion: "0.1.0" });
  });

  it("focus within 6 hours of the last successful check does nothing; after them it checks", async () => {
    let now = 1_000_000;
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater, {}, () => now);
    await c.check(false);
    now += 21_600_000 - 1;
    c.onFocus();
    expect(u.calls).toEqual(["check"]);
    now += 1;
    c.onFocus();
    expect(u.calls).toEqual(["check", "check"]);
  });

  it("a failed check does not count: focus keeps checking until one succeeds", async () => {
    let now = 50_000_000;
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater, {}, () => now);
    u.checkError = "offline";
    await c.check(false);
    now += 1;
    c.onFocus();
    await vi.waitFor(() => expect(u.calls).toHaveLength(2));
  });

  it("install runs download, installing and restarting in order; a double click installs once", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    const seen: string[] = [];
    c.subscribe(() => seen.push(`${c.current.status}${"percent" in c.current ? `:${c.current.percent}` : ""}`));
    await Promise.all([c.install(), c.install()]);
    expect(u.calls).toEqual(["check", "download", "relaunch"]);
    expect(seen).toEqual(["downloading:null", "downloading:40", "installing", "restarting"]);
  });

  it.each<[string, unknown, string]>([
    ["a refusal while ChatGPT works", "ChatGPT 正在下载或安装，请完成后再更新 Wrenlow", "ChatGPT 正在下载或安装，完成后再更新 Wrenlow"],
    ["any other failure", new Error("the signature does not match the data"), "当前版本仍可继续使用，请重新更新"],
  ])("%s reads as its sentence", async (_name, failure, message) => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    u.download = () => Promise.reject(failure);
    await c.install();
    expect(c.current).toEqual({ status: "error", version: "0.2.0", message });
  });

  it("a failed restart ends in the error state", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    u.relaunchError = "restart refused";
    await c.install();
    expect(c.current).toEqual({ status: "error", version: "0.2.0", message: "当前版本仍可继续使用，请重新更新" });
  });

  it("retrying from an error checks again first: none found is current, a failure keeps the error", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    u.download = () => Promise.reject("x");
    await c.install();
    u.checkError = "offline";
    await c.install();
    expect(c.current).toEqual({ status: "error", version: "0.2.0", message: "暂时无法获取新版本，请稍后重试" });
    u.checkError = null;
    u.found = null;
    await c.install();
    expect(c.current).toEqual({ status: "current", currentVersion: "0.1.0" });
  });

  it("no check runs while an update downloads", async () => {
    const { u, updater } = fakeUpdater();
    const c = new SelfUpdateController(updater);
    u.found = { currentVersion: "0.1.0", version: "0.2.0", notes: "n" };
    await c.check(false);
    let finish!: () => void;
    u.download = () => new Promise<void>((resolve) => (finish = resolve));
    const run = c.install();
    await c.check(true);
    expect(u.calls).toEqual(["check", "download"]);
    finish();
    await run;
  });
});
