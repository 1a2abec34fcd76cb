import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WeixinConnectStatus, WeixinQrView, WeixinSettingsView } from "../../../src/shell/commands";
import { STOPPED_STATUS, WeixinConnection } from "../../../src/pages/weixin/weixinConnection";
import { parseWeixinRuntimeError, qrImageSource, scanStateLabel } from "../../../src/pages/weixin/weixinRules";
import { FakeShell } from "../../fakes/fakeShell";

describe("parseWeixinRuntimeError", () => {
  it.each([
    ["weixin_runtime_repair_required:cli_missing:Codex CLI 不可用", { kind: "repair", code: "cli_missing", message: "Codex CLI 不可用" }],
    ["启动失败：weixin_runtime_error:cancelled:被新的操作取代\n第二行", { kind: "error", code: "cancelled", message: "被新的操作取代" }],
    [new Error("x weixin_runtime_error:spawn_failed:  进程无法启动  \r\nmore"), { kind: "error", code: "spawn_failed", message: "进程无法启动" }],
    // A lone carriage return ends the line too.
    ["weixin_runtime_error:spawn_failed:第一行\r第二行", { kind: "error", code: "spawn_failed", message: "第一行" }],
    ["weixin_runtime_error:spawn_failed:   ", { kind: "error", code: "spawn_failed", message: "微信连接暂时不可用。" }],
    ["weixin_runtime_repair_required: 请修复 Codex", { kind: "repair", code: "legacyRepairRequired", message: "请修复 Codex" }],
    ["weixin_runtime_repair_required:", { kind: "repair", code: "legacyRepairRequired", message: "Codex 运行环境需要修复。" }],
    ["weixin_runtime_repair_required:\n下一行", { kind: "repair", code: "legacyRepairRequired", message: "Codex 运行环境需要修复。" }],
    // A code with white space in it is no code: the older form takes the whole rest of the line.
    ["weixin_runtime_repair_required:a b:c", { kind: "repair", code: "legacyRepairRequired", message: "a b:c" }],
    ["weixin_runtime_error::空代码", null],
    ["weixin_runtime_error:nocolon", null],
    ["微信连接暂时不可用", null],
    [{ message: 42 }, null],
  ] as const)("%j", (rejection, parsed) => {
    expect(parseWeixinRuntimeError(rejection)).toEqual(parsed);
  });
});

describe("scan labels and the code image", () => {
  it.each([
    [null, "正在生成"],
    [{ status: "wait" }, "等待扫码"],
    [{ status: "scaned" }, "等待扫码"],
    [{ status: "expired" }, "二维码已过期"],
  ])("%j reads %j", (qr, label) => {
    expect(scanStateLabel(qr)).toBe(label);
  });

  it("the SVG is percent-encoded into a data URL", () => {
    const source = qrImageSource('<svg xmlns="http://www.w3.org/2000/svg"><path d="M0 0h1"/></svg>#');
    expect(source).toBe(
      "data:image/svg+xml;charset=utf-8,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%3E%3Cpath%20d%3D%22M0%200h1%22%2F%3E%3C%2Fsvg%3E%23",
    );
  });
});

const status = (state: WeixinConnectStatus["state"], fields: Partial<WeixinConnectStatus> = {}): WeixinConnectStatus => ({
  ...STOPPED_STATUS,
  state,
  ...fields,
});

const settings = (fields: Partial<WeixinSettingsView> = {}): WeixinSettingsView => ({
  enabled: false,
  hasToken: false,
  baseUrl: "https://ilink.test",
  routeTag: "tag-1",
  ...fields,
});

const code = (content: string, state = "wait"): WeixinQrView => ({
  status: state,
  qrContent: content,
  qrSvg: `<svg>${content}</svg>`,
  accountId: "",
  hasToken: false,
});

/** A program whose WeChat commands answer from fields the test changes. */
function program(initial: { settings?: WeixinSettingsView; status?: WeixinConnectStatus; ready?: boolean } = {}) {
  const world = {
    settings: initial.settings ?? settings(),
    status: initial.status ?? status("stopped"),
    /** What saving the settings answers; the stored settings when not set. */
    saved: undefined as WeixinSettingsView | undefined,
    ready: initial.ready ?? true,
    startAnswer: (): WeixinConnectStatus | Promise<never> => status("running"),
    stopAnswer: (): WeixinConnectStatus => status("stopping"),
    codes: [code("c1")] as (WeixinQrView | Error)[],
    codeStatus: [] as (WeixinQrView | Error)[],
  };
  const shell = new FakeShell()
    .on("weixin_connect_settings", () => world.settings)
    .on("weixin_connect_status", () => world.status)
    .on("weixin_connect_save_settings", () => world.saved ?? world.settings)
    .on("weixin_connect_runtime_status", () => ({ ready: world.ready, reason: "", message: "", cliStatus: "", cliVersion: null }))
    .on("weixin_connect_start", () => world.startAnswer())
    .on("weixin_connect_stop", () => world.stopAnswer())
    .on("weixin_connect_qr_start", () => {
      const next = world.codes.shift() ?? code("again");
      if (next instanceof Error) throw next;
      return next;
    })
    .on("weixin_connect_qr_status", () => {
      const next = world.codeStatus.shift() ?? world.status;
      if (next instanceof Error) throw next;
      return next;
    });
  const missing = vi.fn();
  const connection = new WeixinConnection({ shell, gatewayBaseUrl: "https://gw.test/v1", onRuntimeMissing: missing });
  const count = (cmd: Parameters<typeof shell.callsOf>[0]) => shell.callsOf(cmd).length;
  return { world, shell, missing, connection, count };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe("WeixinConnection", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("a stored, enabled bot login that is stopped: saved with the token, runtime checked, resumed", async () => {
    const p = program({ settings: settings({ enabled: true, hasToken: true }) });
    p.connection.show("tok-1");
    await settle();
    expect(p.shell.calls.map((c) => c.cmd)).toEqual([
      "weixin_connect_settings",
      "weixin_connect_status",
      "weixin_connect_save_settings",
      "weixin_connect_status",
      "weixin_connect_runtime_status",
      "weixin_connect_start",
    ]);
    expect(p.shell.callsOf("weixin_connect_save_settings")).toEqual([
      { input: { codexApiKey: "tok-1", codexGatewayBaseUrl: "https://gw.test/v1" } },
    ]);
    expect(p.connection.state).toMatchObject({ stage: "connected", notice: "微信连接正在恢复", loading: false });
    // The first status poll sees "running" and clears the notice.
    p.world.status = status("running");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.connection.state.notice).toBe("");
    p.connection.hide();
  });

  it.each([
    ["enabled false", settings({ enabled: false, hasToken: true }), status("stopped"), "stopped"],
    ["already running", settings({ enabled: true, hasToken: true }), status("retrying"), "connected"],
    ["no bot login", settings({ enabled: true, hasToken: false }), status("stopped"), "scan"],
  ])("%s: stage %s, no automatic start", async (_name, s, st, stage) => {
    const p = program({ settings: s, status: st });
    p.connection.show("tok");
    await settle();
    expect(p.connection.state.stage).toBe(stage);
    expect(p.count("weixin_connect_start")).toBe(0);
    p.connection.hide();
  });

  it.each([
    ["a stored login the save does not echo", settings({ enabled: true, hasToken: true }), settings(), "connected", 1],
    ["no login before the save", settings({ enabled: false, hasToken: false }), settings({ enabled: true, hasToken: true }), "scan", 0],
  ])("%s: the stage and the resume follow the settings as first read", async (_name, first, saved, stage, starts) => {
    const p = program({ settings: first });
    p.world.saved = saved;
    p.connection.show("tok");
    await settle();
    expect(p.connection.state.stage).toBe(stage);
    expect(p.connection.state.settings).toEqual(saved);
    expect(p.count("weixin_connect_start")).toBe(starts);
    p.connection.hide();
  });

  it("a load that finds a stop pending shows it with the status message", async () => {
    const p = program({ settings: settings({ hasToken: true }), status: status("stopping", { message: "" }) });
    p.connection.show(null);
    await settle();
    expect(p.count("weixin_connect_save_settings")).toBe(0);
    expect(p.connection.state).toMatchObject({ stage: "stopped", stopping: true, notice: "正在停止微信连接…" });
    p.connection.hide();
  });

  it.each([
    ["a runtime that is not ready", { ready: false }, null],
    ["a repair rejection", {}, "weixin_runtime_repair_required:cli_missing:缺少 Codex"],
    ["an older repair rejection", {}, "weixin_runtime_repair_required: 需要修复"],
  ])("%s leaves the page for home without a notice", async (_name, world, rejection) => {
    const p = program({ settings: settings({ enabled: true, hasToken: true }), ...world });
    if (rejection) p.world.startAnswer = () => Promise.reject(rejection);
    p.connection.show("tok");
    await settle();
    expect(p.missing).toHaveBeenCalledTimes(1);
    expect(p.connection.state.notice).toBe("");
    expect(p.count("weixin_connect_start")).toBe(rejection ? 1 : 0);
    p.connection.hide();
  });

  it.each([
    ["weixin_runtime_error:cancelled:被停止取代", "微信连接已停止"],
    ["weixin_runtime_error:spawn_failed: ", "微信连接暂时不可用。"],
    ["weixin_runtime_error:spawn_failed:无法启动进程", "无法启动进程"],
    ["一段普通的拒绝", "启动失败"],
  ])("the start button rejected with %j shows %j", async (rejection, notice) => {
    const p = program({ settings: settings({ hasToken: true }) });
    p.connection.show("tok");
    await settle();
    p.world.startAnswer = () => Promise.reject(rejection);
    await p.connection.start();
    expect(p.connection.state).toMatchObject({ stage: "stopped", notice });
    expect(p.missing).not.toHaveBeenCalled();
    p.connection.hide();
  });

  it("a load failure shows an error object's message, else the fallback", async () => {
    const p = program();
    p.shell.on("weixin_connect_settings", () => Promise.reject(new Error("设置文件损坏")));
    p.connection.show("tok");
    await settle();
    expect(p.connection.state).toMatchObject({ notice: "设置文件损坏", loading: false });
    p.shell.on("weixin_connect_settings", () => Promise.reject("plain text"));
    p.connection.show("tok");
    await settle();
    expect(p.connection.state.notice).toBe("微信连接暂时不可用");
    p.connection.hide();
  });

  it("scan: a code at once, the first status poll 2 s later, one at a time, and an expired code ends the polling", async () => {
    const p = program();
    p.connection.show("tok");
    await settle();
    expect(p.connection.state).toMatchObject({ stage: "scan", notice: "请使用手机微信确认登录" });
    expect(p.shell.callsOf("weixin_connect_qr_start")).toEqual([{ baseUrl: "https://ilink.test", routeTag: "tag-1" }]);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(p.count("weixin_connect_qr_status")).toBe(0);
    p.world.codeStatus = [code("c1", "scaned"), new Error("offline"), code("c1", "expired")];
    await vi.advanceTimersByTimeAsync(1);
    expect(p.count("weixin_connect_qr_status")).toBe(1);
    await vi.advanceTimersByTimeAsync(2_000); // the failure is ignored and the schedule goes on
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.count("weixin_connect_qr_status")).toBe(3);
    expect(p.connection.state.notice).toBe("二维码已过期，请刷新后重新扫码");
    expect(scanStateLabel(p.connection.state.qr)).toBe("二维码已过期");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(p.count("weixin_connect_qr_status")).toBe(3);
    // A refresh asks for a new code, which gets its own schedule.
    p.connection.refresh();
    await settle();
    expect(p.count("weixin_connect_qr_start")).toBe(2);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.count("weixin_connect_qr_status")).toBe(4);
    p.connection.hide();
  });

  it("a new code in a status answer restarts the schedule from its arrival", async () => {
    const p = program();
    p.connection.show("tok");
    await settle();
    p.world.codeStatus = [code("c2"), code("c2")];
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.connection.state.qr?.qrContent).toBe("c2");
    await vi.advanceTimersByTimeAsync(1_999);
    expect(p.count("weixin_connect_qr_status")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.count("weixin_connect_qr_status")).toBe(2);
    p.connection.hide();
  });

  it("a confirmed code starts the connection once", async () => {
    const p = program();
    p.connection.show("tok");
    await settle();
    p.world.codeStatus = [code("c1", "confirmed"), code("c1", "confirmed")];
    p.world.settings = settings({ hasToken: true, enabled: true });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.connection.state).toMatchObject({ stage: "connected", notice: "微信已连接，可以开始聊天了" });
    expect(p.count("weixin_connect_start")).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(p.count("weixin_connect_qr_status")).toBe(1);
    expect(p.count("weixin_connect_start")).toBe(1);
    p.connection.hide();
  });

  it("a confirmed code whose start fails goes to the stopped stage", async () => {
    const p = program();
    p.connection.show("tok");
    await settle();
    p.world.codeStatus = [code("c1", "confirmed")];
    p.world.startAnswer = () => Promise.reject("端口被占用");
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.connection.state).toMatchObject({ stage: "stopped", notice: "微信已确认，但连接启动失败" });
    p.connection.hide();
  });

  it("the start button and a refresh say what they do, and a code request refused without a message says it failed", async () => {
    const p = program({ settings: settings({ hasToken: true }) });
    p.connection.show("tok");
    await settle();
    await p.connection.start();
    expect(p.connection.state).toMatchObject({ stage: "connected", notice: "微信连接正在启动" });
    p.shell.on("weixin_connect_qr_start", () => Promise.reject("iLink refused"));
    p.connection.refresh();
    expect(p.connection.state).toMatchObject({ stage: "scan", notice: "正在生成二维码…" });
    await settle();
    expect(p.connection.state).toMatchObject({ qrError: "二维码生成失败", notice: "二维码生成失败", qr: null });
    p.connection.hide();
  });

  it("a failed code request shows its error and is not retried until a refresh", async () => {
    const p = program();
    p.world.codes = [new Error("iLink 不可达"), code("c9")];
    p.connection.show("tok");
    await settle();
    expect(p.connection.state).toMatchObject({ qrError: "iLink 不可达", notice: "iLink 不可达", qr: null });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(p.count("weixin_connect_qr_start")).toBe(1);
    p.connection.refresh();
    await settle();
    expect(p.connection.state).toMatchObject({ qrError: "", qr: { qrContent: "c9" } });
    p.connection.hide();
  });

  it("stop: stopping at once, the status every 250 ms until stopped, then every 2 s again", async () => {
    const p = program({ settings: settings({ hasToken: true }), status: status("running") });
    p.connection.show("tok");
    await settle();
    expect(p.connection.state.stage).toBe("connected");
    const stopped = p.connection.stop();
    expect(p.connection.state).toMatchObject({
      stage: "stopped",
      stopping: true,
      notice: "正在停止微信连接…",
      status: { state: "stopping", message: "正在停止微信连接，请稍候…", canStart: false },
    });
    await stopped;
    const polls = p.count("weixin_connect_status");
    await vi.advanceTimersByTimeAsync(750);
    expect(p.count("weixin_connect_status")).toBe(polls + 3);
    p.world.status = status("stopped");
    await vi.advanceTimersByTimeAsync(250);
    expect(p.connection.state).toMatchObject({ stopping: false, notice: "微信连接已停止" });
    const after = p.count("weixin_connect_status");
    await vi.advanceTimersByTimeAsync(1_999);
    expect(p.count("weixin_connect_status")).toBe(after);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.count("weixin_connect_status")).toBe(after + 1);
    p.connection.hide();
  });

  it("a stop that answers stopped at once, and one that is rejected", async () => {
    const p = program({ settings: settings({ hasToken: true }), status: status("running") });
    p.connection.show("tok");
    await settle();
    p.world.stopAnswer = () => status("stopped");
    await p.connection.stop();
    expect(p.connection.state).toMatchObject({ stopping: false, notice: "微信连接已停止" });
    p.world.stopAnswer = () => {
      throw "进程无响应";
    };
    await p.connection.stop();
    expect(p.connection.state).toMatchObject({ stopping: false, notice: "停止连接失败" });
    p.connection.hide();
  });

  it("start and refresh are ignored while a stop is pending or the status refuses a start", async () => {
    const p = program({ settings: settings({ hasToken: true }), status: status("stopped", { canStart: false }) });
    p.connection.show("tok");
    await settle();
    await p.connection.start();
    p.connection.refresh();
    await settle();
    expect(p.count("weixin_connect_runtime_status")).toBe(0);
    expect(p.count("weixin_connect_qr_start")).toBe(0);
    expect(p.connection.state.stage).toBe("stopped");
    p.connection.hide();
  });

  it("a status poll that sees an error while connected shows the stopped stage", async () => {
    const p = program({ status: status("running") });
    p.connection.show("tok");
    await settle();
    p.world.status = status("error", { message: "bot 被封禁" });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(p.connection.state.stage).toBe("stopped");
    p.connection.hide();
  });

  it("a new device token runs the whole load again and saves the new token; leaving stops every timer", async () => {
    const p = program({ status: status("running") });
    p.connection.show("tok-a");
    await settle();
    p.connection.show("tok-b");
    await settle();
    expect(p.shell.callsOf("weixin_connect_save_settings").map((a) => (a.input as { codexApiKey: string }).codexApiKey)).toEqual([
      "tok-a",
      "tok-b",
    ]);
    p.connection.hide();
    const calls = p.shell.calls.length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(p.shell.calls.length).toBe(calls);
  });

  it.each([
    ["the automatic resume", true, () => undefined],
    ["the start button", false, (p: ReturnType<typeof program>) => void p.connection.start()],
  ] as [string, boolean, (p: ReturnType<typeof program>) => void][])("a runtime answer that arrives after the page was left is dropped: %s", async (_name, enabled, begin) => {
    for (const ready of [false, true]) {
      const p = program({ settings: settings({ enabled, hasToken: true }) });
      let answer: (value: unknown) => void = () => undefined;
      p.shell.on("weixin_connect_runtime_status", () => new Promise((resolve) => (answer = resolve)));
      p.connection.show("tok");
      await settle();
      begin(p);
      await settle();
      expect(p.count("weixin_connect_runtime_status")).toBe(1);
      p.connection.hide();
      answer({ ready, reason: "", message: "", cliStatus: "", cliVersion: null });
      await settle();
      expect(p.missing).not.toHaveBeenCalled();
      expect(p.count("weixin_connect_start")).toBe(0);
    }
  });

  it("\"开始连接\" while a start of the page waits for its answer starts nothing more", async () => {
    const pending: ((s: WeixinConnectStatus) => void)[] = [];
    const waiting = () => new Promise<never>((ok) => pending.push(ok as never));
    // The automatic resume is under way; the stopped stage still offers the button.
    const resuming = program({ settings: settings({ enabled: true, hasToken: true }) });
    resuming.world.startAnswer = waiting;
    resuming.connection.show("tok");
    await settle();
    expect(resuming.connection.state.stage).toBe("stopped");
    await Promise.race([resuming.connection.start(), settle()]);
    expect(resuming.count("weixin_connect_start")).toBe(1);
    resuming.connection.hide();

    // The button alone, clicked twice; once its start has answered, a click starts again.
    const p = program({ settings: settings({ hasToken: true }) });
    p.connection.show("tok");
    await settle();
    p.world.startAnswer = waiting;
    const first = p.connection.start();
    await p.connection.start();
    await settle();
    expect(p.count("weixin_connect_start")).toBe(1);
    p.world.startAnswer = () => Promise.reject("端口被占用");
    pending[pending.length - 1](status("error"));
    await first;
    await p.connection.start();
    expect(p.count("weixin_connect_start")).toBe(2);
    expect(p.connection.state.notice).toBe("启动失败");
    p.connection.hide();
  });

  it("\"开始连接\" while the automatic resume still checks the runtime starts nothing more", async () => {
    const p = program({ settings: settings({ enabled: true, hasToken: true }) });
    let answer: (value: unknown) => void = () => undefined;
    p.shell.on("weixin_connect_runtime_status", () => new Promise((resolve) => (answer = resolve)));
    p.connection.show("tok");
    await settle();
    expect(p.connection.state.stage).toBe("stopped");
    await Promise.race([p.connection.start(), settle()]);
    answer({ ready: true, reason: "", message: "", cliStatus: "", cliVersion: null });
    await settle();
    expect([p.count("weixin_connect_runtime_status"), p.count("weixin_connect_start")]).toEqual([1, 1]);
    expect(p.connection.state).toMatchObject({ stage: "connected", notice: "微信连接正在恢复" });
    p.connection.hide();
  });

  it("a load that fails before anything is known can be run again, and then shows its stage", async () => {
    const p = program({ settings: settings({ hasToken: true }) });
    p.shell.on("weixin_connect_settings", () => Promise.reject(new Error("设置文件损坏")));
    p.connection.show("tok");
    await settle();
    expect(p.connection.state).toMatchObject({ loading: false, settings: null, notice: "设置文件损坏" });
    p.shell.on("weixin_connect_settings", () => p.world.settings);
    p.connection.reload();
    expect(p.connection.state).toMatchObject({ loading: true, notice: "" });
    await settle();
    expect(p.connection.state).toMatchObject({ loading: false, stage: "stopped", notice: "" });
    expect(p.count("weixin_connect_settings")).toBe(2);
    p.connection.hide();
  });

  it("an answer that arrives after the page was left is dropped", async () => {
    const p = program({ settings: settings({ enabled: true, hasToken: true }) });
    let release: (s: WeixinConnectStatus) => void = () => undefined;
    p.world.startAnswer = () => new Promise<never>((ok) => (release = ok as never));
    p.connection.show("tok");
    await settle();
    p.connection.hide();
    release(status("running"));
    await settle();
    expect(p.connection.state.stage).toBe("stopped");
  });
});
