// The home screen inside the program against the fake gateway: the first login installs ChatGPT
// with live progress and configures it, an update is confirmed, the program updates itself, and the
// account-choice dialog answers its keys. Each state is photographed at 1200×800.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, FakeProgram, openContext, registerAccount, startStage } from "./harness.mjs";

const WAIT = { timeout: 15_000 };

let stage;

before(async () => {
  stage = await startStage();
});

after(() => stage?.close());

/** A latch the test opens when a held command may answer. */
function latch() {
  let open;
  const opened = new Promise((resolve) => (open = resolve));
  return { opened, open };
}

const OWN = new Set([
  "plugin:event|listen",
  "detect_codex_installation",
  "install_codex_app",
  "is_real_codex_configured",
  "write_real_codex_config",
  "codex_account_status",
  "switch_codex_to_own_account",
  "check_codex_update",
  "update_codex_app",
  "open_codex_app",
  "plugin:app|version",
  "plugin:updater|check",
  "plugin:resources|close",
  "set_self_update_active",
  "prepare_app_relaunch",
  "plugin:updater|download_and_install",
  "plugin:process|restart",
]);

/** The program with a ChatGPT app, a Codex home and the shell's updater behind it. */
class ChatGptProgram extends FakeProgram {
  constructor() {
    super();
    this.page = null;
    this.app = { installed: false, version: null, build: null, path: null };
    this.latest = null;
    this.account = { mode: "none", ownLogin: false, ownAccountName: null };
    this.configured = false;
    this.holds = new Map();
    this.handlers = new Map();
    this.installAnswer = null;
    this.updateFailure = null;
    this.confirmLag = 0;
    this.selfUpdate = null;
    this.restartFailure = null;
  }

  /** The next call of cmd waits until the returned latch is opened. */
  hold(cmd) {
    const l = latch();
    this.holds.set(cmd, l);
    return l;
  }

  async waitHeld(cmd) {
    const l = this.holds.get(cmd);
    if (l) {
      this.holds.delete(cmd);
      await l.opened;
    }
  }

  updateCheck() {
    const a = this.app;
    return {
      installed: a.installed,
      updateAvailable: a.installed && this.latest !== null && this.latest.build > a.build,
      currentVersion: a.version,
      currentBuild: a.build,
      latestVersion: this.latest?.version ?? a.version,
      latestBuild: this.latest?.build ?? a.build,
      downloadSize: null,
      installPath: a.path,
    };
  }

  async handle(cmd, args) {
    if (!OWN.has(cmd)) return super.handle(cmd, args);
    this.calls.push({ cmd, args });
    const own = async () => {
      switch (cmd) {
        case "plugin:event|listen":
          this.handlers.set(args.event, args.handler);
          return this.nextEventId++;
        case "detect_codex_installation":
          return {
            installed: this.app.installed,
            readyForWrenLow: this.app.installed,
            downloadRequired: !this.app.installed,
            currentVersion: this.app.version,
            currentBuild: this.app.build,
            installPath: this.app.path,
            localizationStatus: "ready",
            localizationReason: "",
          };
        case "install_codex_app":
          await this.waitHeld(cmd);
          if (this.installAnswer) return this.installAnswer;
          this.app = { installed: true, version: "26.1.5", build: 100, path: "C:\\Users\\me\\AppData\\Local\\Wrenlow\\ChatGPT" };
          return { installed: true, alreadyInstalled: false, appPath: this.app.path, message: "", oldMsixPackage: null };
        case "is_real_codex_configured":
          await this.waitHeld(cmd);
          return this.configured;
        case "write_real_codex_config":
          this.configured = true;
          this.account = { ...this.account, mode: "wrenlow" };
          return { configPath: "config.toml", authPath: "auth.json", backups: [] };
        case "codex_account_status":
          return this.account;
        case "switch_codex_to_own_account":
          this.account = { ...this.account, mode: "own" };
          return this.account;
        case "check_codex_update":
          if (this.confirmLag > 0) {
            this.confirmLag -= 1;
            return { ...this.updateCheck(), updateAvailable: true };
          }
          return this.updateCheck();
        case "update_codex_app":
          await this.waitHeld(cmd);
          if (this.updateFailure) throw this.updateFailure;
          this.app = { ...this.app, version: this.latest.version, build: this.latest.build };
          return { updated: true, fromVersion: "", toVersion: this.latest.version, message: "" };
        case "open_codex_app":
          return { opened: true, localizationReady: true };
        case "plugin:app|version":
          return "0.1.24";
        case "plugin:updater|check":
          return this.selfUpdate ? { rid: 7, currentVersion: "0.1.24", version: this.selfUpdate.version, date: null, body: this.selfUpdate.notes } : null;
        case "plugin:resources|close":
        case "set_self_update_active":
        case "prepare_app_relaunch":
          return null;
        case "plugin:updater|download_and_install":
          this.channel = args.onEvent.__channel__;
          await this.waitHeld(cmd);
          return null;
        case "plugin:process|restart":
          if (this.restartFailure) throw this.restartFailure;
          return new Promise(() => undefined);
      }
    };
    return own();
  }

  async emit(event, payload) {
    const handler = this.handlers.get(event);
    assert.ok(handler, `the page listens to ${event}`);
    await this.page.evaluate(([h, message]) => window.__WRENLOW_IPC__.runCallback(h, message), [handler, { event, id: 1, payload }]);
  }

  async send(message) {
    await this.page.evaluate(([h, m]) => window.__WRENLOW_IPC__.runCallback(h, m), [this.channel, message]);
  }
}

async function shot(page, name, size = { width: 1200, height: 800 }) {
  const before = page.viewportSize();
  if (size.width !== before.width || size.height !== before.height) await page.setViewportSize(size);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(artifactsDir(), `home-${name}-${size.width}x${size.height}.png`) });
  if (size.width !== before.width || size.height !== before.height) await page.setViewportSize(before);
}

let accounts = 0;

/** The program with a remembered login of a fresh account, and the page opened on it. */
async function openRestored(program, { before: prepare } = {}) {
  accounts += 1;
  const session = await registerAccount(stage.gateway, `home${accounts}@x.cn`, "password-1");
  program.persisted = { session, lastUsedAt: Date.now() };
  const watch = await openContext(stage.browser, { program });
  const page = await watch.context.newPage();
  program.page = page;
  prepare?.(page);
  await page.goto(stage.site.url);
  return { page, watch };
}

/** Waits until the check holds, at most 15 s. */
async function until(check, what) {
  const end = Date.now() + WAIT.timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}


async function waitState(page, state) {
  await page.locator(`[data-home-state="${state}"]`).waitFor(WAIT);
}

function installedApp(program, build = 100) {
  program.app = { installed: true, version: "26.1.5", build, path: "C:\\ChatGPT" };
  program.configured = true;
  program.account = { mode: "wrenlow", ownLogin: false, ownAccountName: null };
}

describe("the home screen inside the program", () => {
  it("a first login installs ChatGPT with progress from its events, configures it and ends ready", async () => {
    const program = new ChatGptProgram();
    const install = program.hold("install_codex_app");
    const configure = program.hold("is_real_codex_configured");
    await registerAccount(stage.gateway, "first@x.cn", "password-1");
    const watch = await openContext(stage.browser, { program });
    const page = await watch.context.newPage();
    program.page = page;
    await page.goto(stage.site.url);
    await page.getByLabel("邮箱", { exact: true }).fill("first@x.cn");
    await page.getByRole("textbox", { name: "密码", exact: true }).fill("password-1");
    await page.getByRole("button", { name: "登录", exact: true }).click();

    await waitState(page, "installing");
    await until(() => program.callsOf("install_codex_app").length > 0, `program.callsOf("install_codex_app").length === 0`);
    const [{ requestId, forceRepair }] = program.callsOf("install_codex_app");
    assert.match(requestId, /^[0-9a-f-]{36}$/);
    assert.equal(forceRepair, undefined);
    const ring = page.getByRole("progressbar");
    assert.equal(await ring.getAttribute("aria-label"), "正在下载 ChatGPT");

    await program.emit("codex-install-progress", { requestId: "someone-else", phase: "downloading", downloadedBytes: 9, totalBytes: 10 });
    await program.emit("codex-install-progress", { requestId, phase: "downloading", downloadedBytes: 52_428_800, totalBytes: 209_715_200 });
    await page.getByRole("progressbar", { name: "ChatGPT 下载进度 25%" }).waitFor(WAIT);
    assert.ok(await page.getByText("正在下载必要文件 · 50.0 MB / 200 MB").isVisible());
    await shot(page, "installing");
    await shot(page, "installing", { width: 900, height: 600 });

    await program.emit("codex-install-progress", { requestId, phase: "installing-portable", downloadedBytes: 209_715_200, totalBytes: 209_715_200 });
    await page.getByText("正在准备 ChatGPT").waitFor(WAIT);
    install.open();
    await page.getByRole("progressbar", { name: "正在配置 ChatGPT" }).waitFor(WAIT);
    assert.ok(await page.getByText("正在完成 Wrenlow 设置").isVisible());
    await shot(page, "configuring");
    configure.open();

    await waitState(page, "ready");
    const [write] = program.callsOf("write_real_codex_config");
    assert.deepEqual(Object.keys(write.input), ["gateway_base_url", "model", "provider", "device_token", "allow_real_write"]);
    assert.equal(write.input.gateway_base_url, `${stage.gateway.origin}/v1`);
    assert.equal(write.input.allow_real_write, true);
    assert.equal(write.input.device_token, program.persisted.session.deviceToken);
    assert.ok(await page.getByText("使用的账号：").isVisible());
    assert.deepEqual(program.callsOf("plugin:event|unlisten").map((a) => a.event), ["codex-install-progress"]);
    // The silent update check follows the ready state.
    await until(() => program.callsOf("check_codex_update").length > 0, `program.callsOf("check_codex_update").length === 0`);
    await page.getByRole("button", { name: "检查 ChatGPT 更新" }).waitFor(WAIT);
    await shot(page, "ready");
    await shot(page, "ready", { width: 900, height: 600 });
    await watch.context.close();
  });

  it("a failed install shows the failure panel; stepping back shows the install button", async () => {
    const program = new ChatGptProgram();
    program.installAnswer = { installed: false, alreadyInstalled: false, appPath: "", message: "", oldMsixPackage: null };
    const { page, watch } = await openRestored(program);
    await waitState(page, "install-failed");
    assert.ok(await page.getByRole("heading", { name: "ChatGPT 安装没有完成" }).count());
    assert.ok(await page.getByText("可能是网络不稳定或安装被中断，重新安装通常可以解决。").isVisible());
    await page.getByRole("button", { name: "发送给我们" }).click();
    await page.getByText("请填写问题描述").waitFor(WAIT);
    await shot(page, "install-failed");
    await shot(page, "install-failed", { width: 900, height: 600 });
    await page.getByRole("button", { name: "暂不安装" }).click();
    await waitState(page, "not-installed");
    await shot(page, "not-installed");
    await watch.context.close();
  });

  it("an update found by the user's check runs with its figures and is confirmed by later checks", async () => {
    const program = new ChatGptProgram();
    installedApp(program);
    const { page, watch } = await openRestored(program);
    await waitState(page, "ready");
    program.latest = { version: "26.2.0", build: 140 };
    await page.getByRole("button", { name: "检查 ChatGPT 更新" }).click();
    await waitState(page, "update-available");
    assert.ok(await page.getByText("26.2.0").isVisible());
    await shot(page, "update-available");

    const hold = program.hold("update_codex_app");
    program.confirmLag = 2;
    await page.getByRole("button", { name: "一键更新 ChatGPT" }).click();
    await waitState(page, "updating");
    await until(() => program.callsOf("update_codex_app").length > 0, `program.callsOf("update_codex_app").length === 0`);
    const [call] = program.callsOf("update_codex_app");
    assert.deepEqual(
      [call.expectedFromBuild, call.expectedToBuild, call.expectedPath],
      [100, 140, "C:\\ChatGPT"],
    );
    await program.emit("codex-update-progress", { requestId: call.requestId, phase: "downloading", downloadedBytes: 31_457_280, totalBytes: 52_428_800, resumedBytes: 10_485_760 });
    await page.getByRole("progressbar", { name: "ChatGPT 更新下载进度 60%" }).waitFor(WAIT);
    assert.ok(await page.getByText("已从上次中断处继续（之前已下载 10.0 MB）").isVisible());
    await shot(page, "updating");
    const checksBefore = program.callsOf("check_codex_update").length;
    hold.open();
    await waitState(page, "ready");
    // Two answers still showed the old build; the third confirmed the new one.
    assert.equal(program.callsOf("check_codex_update").length - checksBefore, 3);
    await watch.context.close();
  });

  it("an update that fails shows the update failure with its diagnostic; continuing goes back to ready", async () => {
    const program = new ChatGptProgram();
    installedApp(program);
    program.latest = { version: "26.2.0", build: 140 };
    const { page, watch } = await openRestored(program);
    await waitState(page, "update-available");
    program.updateFailure = "更新包校验失败";
    await page.getByRole("button", { name: "一键更新 ChatGPT" }).click();
    await waitState(page, "update-failed");
    assert.ok(await page.getByText("更新包校验失败").isVisible());
    await shot(page, "update-failed");
    await page.getByRole("button", { name: "继续使用当前版本" }).click();
    await waitState(page, "ready");
    await watch.context.close();
  });

  it("the program's own update: offered, downloaded with its percent, a failed restart clears the flag", async () => {
    const program = new ChatGptProgram();
    installedApp(program);
    const { page, watch } = await openRestored(program);
    await waitState(page, "ready");
    const versionButton = page.getByRole("button", { name: "Wrenlow v0.1.24 · 检查更新" });
    await versionButton.waitFor(WAIT);
    program.selfUpdate = { version: "0.2.0", notes: "\n\n  修复了登录后偶尔白屏的问题  \n其他改进" };
    await versionButton.click();
    const card = page.getByRole("status").filter({ hasText: "Wrenlow v0.2.0" });
    await card.waitFor(WAIT);
    assert.ok(await card.getByText("修复了登录后偶尔白屏的问题", { exact: true }).isVisible());
    await shot(page, "self-update-available");

    const hold = program.hold("plugin:updater|download_and_install");
    program.restartFailure = "restart refused";
    await card.getByRole("button", { name: "立即更新" }).click();
    await until(() => program.channel, "the download's channel");
    assert.deepEqual(program.callsOf("set_self_update_active"), [{ active: true }]);
    await program.send({ event: "Started", data: { contentLength: 1000 } });
    await program.send({ event: "Progress", data: { chunkLength: 500 } });
    await page.getByText("已下载 50%").waitFor(WAIT);
    await shot(page, "self-update-downloading");
    await program.send({ event: "Progress", data: { chunkLength: 500 } });
    await program.send({ event: "Finished" });
    await page.getByText("正在安装，完成后自动重启").waitFor(WAIT);
    hold.open();
    await page.getByText("当前版本仍可继续使用，请重新更新").waitFor(WAIT);
    assert.equal(program.callsOf("prepare_app_relaunch").length, 1);
    assert.equal(program.callsOf("plugin:process|restart").length, 1);
    assert.deepEqual(program.callsOf("set_self_update_active"), [{ active: true }, { active: false }]);
    assert.ok(await page.getByRole("button", { name: "重新更新" }).isVisible());
    await watch.context.close();
  });

  it("the account-choice dialog: focus on the own account, Tab wraps, Escape cancels, the own account writes nothing", async () => {
    const program = new ChatGptProgram();
    installedApp(program);
    program.configured = false;
    program.account = { mode: "none", ownLogin: true, ownAccountName: "me@chatgpt.example" };
    const { page, watch } = await openRestored(program);
    await waitState(page, "ready");
    await page.getByRole("button", { name: "打开 ChatGPT" }).click();
    const dialog = page.getByRole("dialog", { name: "选择 ChatGPT 使用的账号" });
    await dialog.waitFor(WAIT);
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), "使用自己的 ChatGPT 账号");
    await shot(page, "account-dialog");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "使用 Wrenlow 额度");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "取消");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "使用自己的 ChatGPT 账号");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(), "取消");
    await page.keyboard.press("Escape");
    await waitState(page, "config-failed");
    assert.ok(await page.getByText("已取消 ChatGPT 账号配置").isVisible());
    await shot(page, "config-failed");

    await page.getByRole("button", { name: "重新配置" }).click();
    await dialog.waitFor(WAIT);
    await dialog.getByRole("button", { name: "使用自己的 ChatGPT 账号" }).click();
    await waitState(page, "ready");
    assert.equal(program.callsOf("write_real_codex_config").length, 0);
    assert.equal(program.callsOf("open_codex_app").length, 1);
    assert.equal(await page.evaluate(() => localStorage.getItem("wrenlow_chatgpt_account_v1")), "own");
    await page.getByText("me@chatgpt.example").first().waitFor(WAIT);
    await watch.context.close();
  });
});
