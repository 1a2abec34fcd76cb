// The built page against the fake gateway, driven in chromium as a person would: register, log in,
// restart, a refused restore, a gateway that is down and comes back, a broken event stream, log out.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, FakeProgram, openContext, startStage } from "./harness.mjs";

const WAIT = { timeout: 15_000 };
const SESSION_KEY = "wrenlow_remembered_session_v1";

let stage;
let gateway;
let site;
let browser;

before(async () => {
  stage = await startStage();
  ({ gateway, site, browser } = stage);
});

after(() => stage?.close());

const frame = (page) => page.getByRole("complementary", { name: "Wrenlow 导航" });
const loginHeading = (page) => page.getByRole("heading", { name: "欢迎回来" });

async function fillLogin(page, email, password) {
  await page.getByLabel("邮箱", { exact: true }).fill(email);
  await page.getByRole("textbox", { name: "密码", exact: true }).fill(password);
}

async function register(page, email, password) {
  await page.getByRole("button", { name: "切换到注册" }).click();
  await page.getByLabel("邮箱", { exact: true }).fill(email);
  await page.getByRole("button", { name: "获取验证码" }).click();
  await page.getByRole("button", { name: /^\d+ 秒$/ }).waitFor(WAIT);
  await page.getByRole("textbox", { name: "邮箱验证码" }).fill("123456");
  await page.getByRole("textbox", { name: "密码", exact: true }).fill(password);
  await page.getByRole("textbox", { name: "确认密码" }).fill(password);
  await page.getByRole("button", { name: "注册", exact: true }).click();
}

async function logout(page) {
  await page.getByRole("button", { name: "我的账号" }).click();
  await page.getByRole("button", { name: "退出登录" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "退出登录" }).click();
}

async function shot(page, name, width, height) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(350);
  await page.screenshot({ path: join(artifactsDir(), `${name}-${width}x${height}.png`) });
}

function assertNoCspProblems(watch) {
  assert.deepEqual(watch.violations, [], "content-security-policy violations");
  assert.deepEqual(watch.consoleProblems, [], "content-security-policy console messages");
}

describe("in a plain browser", () => {
  it("registers, restarts into the frame, follows a broken stream, logs out and logs in again", async () => {
    const watch = await openContext(browser);
    const page = await watch.context.newPage();
    await page.goto(site.url);
    await loginHeading(page).waitFor(WAIT);
    await shot(page, "login", 1200, 800);
    await shot(page, "login", 900, 600);
    await page.setViewportSize({ width: 1200, height: 800 });

    await register(page, "reg@x.cn", "password-1");
    await frame(page).waitFor(WAIT);
    assert.equal(await page.getByRole("button", { name: "首页" }).getAttribute("aria-current"), "page");
    const login = gateway.requestsTo("/api/auth/login").at(-1);
    assert.equal(login.body.mode, "register");
    assert.match(login.body.install_id, /^wren_codex_install_[0-9a-f-]{36}$/);
    await shot(page, "frame", 1200, 800);
    await shot(page, "frame", 900, 600);
    await page.setViewportSize({ width: 1200, height: 800 });

    // Restart: the remembered session brings the frame back without a login.
    const logins = gateway.requestsTo("/api/auth/login").length;
    await page.reload();
    await frame(page).waitFor(WAIT);
    assert.equal(gateway.requestsTo("/api/auth/login").length, logins);
    assert.ok(await page.evaluate((key) => localStorage.getItem(key) !== null, SESSION_KEY));

    // The stream breaks; the page reconnects by itself and refetches on the next announcement.
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 10_000;
    while (gateway.openStreams() === 0 && Date.now() < deadline) await page.waitForTimeout(50);
    const opened = gateway.requestsTo("/api/me/events").length;
    gateway.closeStreams();
    while (gateway.requestsTo("/api/me/events").length === opened && Date.now() < deadline + 10_000) await page.waitForTimeout(50);
    assert.ok(gateway.requestsTo("/api/me/events").length > opened, "the stream was reopened");
    while (gateway.openStreams() === 0 && Date.now() < deadline + 10_000) await page.waitForTimeout(50);
    // A plain browser has no ChatGPT app, so home stays compact and shows no reminder; a detail page does.
    await page.getByRole("button", { name: "我的额度", exact: true }).click();
    gateway.setUsage("reg@x.cn", { monthly_remaining_calls: 50 });
    // The server may count the new stream a moment before the page reads from it, and an
    // announcement sent into that moment is lost; announce again until the page has refetched.
    const reminder = page.getByText("额度不足，仅剩 50 次");
    const announceUntil = Date.now() + 45_000;
    do {
      gateway.emitStateChanged("reg@x.cn");
      if (await reminder.waitFor({ timeout: 3_000 }).then(() => true, () => false)) break;
    } while (Date.now() < announceUntil);
    await reminder.waitFor(WAIT);

    await logout(page);
    await loginHeading(page).waitFor(WAIT);
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY), null);
    assert.ok(gateway.requestsTo("/api/auth/logout").length >= 1);

    await fillLogin(page, "reg@x.cn", "password-1");
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await frame(page).waitFor(WAIT);
    assertNoCspProblems(watch);
    await watch.context.close();
  });

  it("a refused login shows the gateway's message and the form checks stop before any request", async () => {
    const watch = await openContext(browser);
    const page = await watch.context.newPage();
    await page.goto(site.url);
    await loginHeading(page).waitFor(WAIT);
    const before = gateway.log.length;
    await fillLogin(page, "me@x", "pw");
    await page.keyboard.press("Enter");
    await page.getByRole("alert").filter({ hasText: "请输入有效的邮箱地址" }).waitFor(WAIT);
    assert.equal(gateway.log.length, before);
    await fillLogin(page, "nobody@x.cn", "pw");
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "邮箱或密码错误" }).waitFor(WAIT);
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

describe("inside the program", () => {
  it("logs in with a remembered password, restores on restart, survives an outage and logs out", async () => {
    // An account made directly at the gateway, as another device would have.
    await fetch(`${gateway.origin}/api/auth/email-code`, { method: "POST", body: JSON.stringify({ email: "shell@x.cn" }) });
    await fetch(`${gateway.origin}/api/auth/login`, {
      method: "POST",
      body: JSON.stringify({ identifier: "shell@x.cn", password: "password-2", mode: "register", verification_code: "123456" }),
    });
    const program = new FakeProgram();
    const watch = await openContext(browser, { program });
    let page = await watch.context.newPage();
    await page.goto(site.url);
    await loginHeading(page).waitFor(WAIT);
    assert.deepEqual(program.callsOf("plugin:window|set_theme"), [{ label: "main", value: "light" }]);
    await fillLogin(page, "shell@x.cn", "password-2");
    await page.getByRole("checkbox", { name: "记住密码" }).check();
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await frame(page).waitFor(WAIT);
    assert.equal(program.savedLogins.get("shell@x.cn"), "password-2");
    assert.equal(program.persisted.session.accountEmail, "shell@x.cn");
    assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_KEY), null);
    const saves = program.calls.map((c) => c.cmd).filter((c) => c === "save_saved_login" || c === "save_persisted_session");
    assert.deepEqual(saves.slice(0, 2), ["save_saved_login", "save_persisted_session"]);

    // Restart: a new page restores from the credential store.
    await page.close();
    page = await watch.context.newPage();
    await page.goto(site.url);
    await frame(page).waitFor(WAIT);

    // The gateway is unreachable at the next start: the page says so, then recovers on request.
    gateway.fail({ path: "/api/me/state", mode: "drop" });
    await page.reload();
    await page.getByText("暂时无法连接，请检查网络后重试").waitFor(WAIT);
    await page.getByRole("heading", { name: "暂时连接不上" }).waitFor(WAIT);
    await shot(page, "offline", 1200, 800);
    gateway.clearFailures();
    await page.getByRole("button", { name: "重新连接" }).click();
    await frame(page).waitFor(WAIT);

    // A WeChat worker that will not stop keeps the user logged in, with the back end's sentence.
    program.weixinStopError = "微信连接停止失败，请稍后重试";
    await logout(page);
    await page.getByRole("alert").filter({ hasText: "微信连接停止失败，请稍后重试" }).waitFor(WAIT);
    assert.notEqual(program.persisted, null);
    program.weixinStopError = null;
    await page.getByRole("button", { name: "退出登录" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "退出登录" }).click();
    await loginHeading(page).waitFor(WAIT);
    assert.equal(program.persisted, null);
    assert.ok(program.callsOf("clear_persisted_session").length >= 1);

    // The remembered password comes back when the identifier is typed again.
    await page.getByLabel("邮箱", { exact: true }).fill("shell@x.cn");
    await page.waitForFunction(() => document.querySelector("#wl-auth-password")?.value === "password-2", null, WAIT);
    assert.equal(await page.getByRole("checkbox", { name: "记住密码" }).isChecked(), true);
    assertNoCspProblems(watch);
    await watch.context.close();
  });

  it("a session the gateway no longer accepts leads to the login view and is cleared", async () => {
    const program = new FakeProgram();
    const watch = await openContext(browser, { program });
    const page = await watch.context.newPage();
    await page.goto(site.url);
    await loginHeading(page).waitFor(WAIT);
    await fillLogin(page, "shell@x.cn", "password-2");
    await page.getByRole("button", { name: "登录", exact: true }).click();
    await frame(page).waitFor(WAIT);
    assert.notEqual(program.persisted, null);

    gateway.revokeTokens("shell@x.cn");
    await page.reload();
    await loginHeading(page).waitFor(WAIT);
    assert.equal(program.persisted, null);
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});
