// The WeChat page against a fake program (scan, running, stop, a repair rejection), the help page
// against the fake gateway (marking read with the window's visibility overridden, Enter during an
// input-method composition, deleting the selected thread), the settings page's languages, and
// every page in each language under the window's policy with nothing left untranslated.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, FakeProgram, frontendDir, openContext, registerAccount, startStage } from "./harness.mjs";

const WAIT = { timeout: 15_000 };
const SESSION_KEY = "wrenlow_remembered_session_v1";
const LANGUAGE_KEY = "wrenlow_ui_language_v1";
const LANGUAGES = ["zh-CN", "zh-TW", "en", "ja", "ko"];
const PAGES = ["首页", "额度包", "我的额度", "我的订单", "邀请有礼", "微信连接", "帮助中心", "设置"];

let stage;
let gateway;
let site;
let browser;
let accounts = 0;

before(async () => {
  stage = await startStage();
  ({ gateway, site, browser } = stage);
});

after(() => stage?.close());

const status = (state, fields = {}) => ({
  state,
  message: "",
  canStart: true,
  accountId: "",
  hasToken: false,
  lastPeerId: "",
  lastMessageAtMs: 0,
  processedMessages: 0,
  ...fields,
});

const QR_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><path d="M0 0h3v3H0zM5 0h3v3H5zM0 5h3v3H0zM4 4h1v1H4zM6 6h2v2H6z"/></svg>';

/** A program whose WeChat commands follow a world the test changes. */
function weixinProgram(world) {
  const program = new FakeProgram();
  program
    .on("weixin_connect_settings", () => world.settings)
    .on("weixin_connect_save_settings", () => world.settings)
    .on("weixin_connect_status", () => world.status)
    .on("weixin_connect_runtime_status", () => ({ ready: true, reason: "", message: "", cliStatus: "ok", cliVersion: "0.169.0" }))
    .on("weixin_connect_qr_start", () => ({ status: "wait", qrContent: "qr-1", qrSvg: QR_SVG, accountId: "", hasToken: false }))
    .on("weixin_connect_qr_status", () => ({ status: world.codeStatus, qrContent: "qr-1", qrSvg: QR_SVG, accountId: "", hasToken: false }))
    .on("weixin_connect_start", () => {
      if (world.startError) throw world.startError;
      world.settings = { ...world.settings, enabled: true, hasToken: true };
      world.status = status("running", { hasToken: true });
      return world.status;
    })
    .on("weixin_connect_stop", () => {
      world.status = status("stopping", { canStart: false });
      return world.status;
    });
  return program;
}

/** A page logged in to a new account: in the program's window when a program is given. */
async function loggedInPage({ program = null, language = "zh-CN", viewport = { width: 1200, height: 800 }, init = null } = {}) {
  accounts += 1;
  const email = `fe4-${accounts}@x.cn`;
  const session = await registerAccount(gateway, email, "password-4");
  const watch = await openContext(browser, { program, viewport });
  const items = { [LANGUAGE_KEY]: language };
  if (program) program.persisted = { session, lastUsedAt: Date.now() };
  else items[SESSION_KEY] = JSON.stringify({ session, lastUsedAt: Date.now() });
  await watch.context.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, items);
  if (init) await watch.context.addInitScript(init);
  const page = await watch.context.newPage();
  await page.goto(site.url);
  await page.locator("aside.wl-sidebar").waitFor(WAIT);
  return { page, watch, email, session };
}

async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(450);
  await page.screenshot({ path: join(artifactsDir(), `${name}.png`) });
}

function assertNoCspProblems(watch) {
  assert.deepEqual(watch.violations, [], "content-security-policy violations");
  assert.deepEqual(watch.consoleProblems, [], "content-security-policy console messages");
}

const nav = (page, label) => page.locator("nav.wl-nav button").nth(PAGES.indexOf(label));

describe("WeChat connection", () => {
  it("scan, confirmed, running, stop until stopped, then a start rejected for repair leaves for home", async () => {
    const world = {
      settings: { enabled: false, hasToken: false, baseUrl: "https://ilink.test", routeTag: "" },
      status: status("stopped"),
      codeStatus: "wait",
      startError: null,
    };
    const program = weixinProgram(world);
    const { page, watch, session } = await loggedInPage({ program });
    await nav(page, "微信连接").click();
    const code = page.getByRole("img", { name: "微信登录二维码" });
    await code.waitFor(WAIT);
    const src = await code.getAttribute("src");
    assert.equal(src, `data:image/svg+xml;charset=utf-8,${encodeURIComponent(QR_SVG)}`);
    assert.ok(await code.evaluate((img) => img.complete && img.naturalWidth > 0), "the code image was decoded");
    assert.equal(await page.locator(".wl-weixin-qr-frame svg, .wl-weixin-qr-frame path").count(), 0, "no markup of the code in the page");
    assert.deepEqual(program.callsOf("weixin_connect_save_settings")[0], {
      input: { codexApiKey: session.deviceToken, codexGatewayBaseUrl: `${gateway.origin}/v1` },
    });
    await page.getByText("等待扫码").waitFor(WAIT);
    // The code's frame follows 28% of the window height between 200 and 240 px.
    const frameWidth = () => page.locator(".wl-weixin-qr-frame").evaluate((e) => Math.round(e.getBoundingClientRect().width));
    assert.equal(await frameWidth(), 224);
    await page.setViewportSize({ width: 1200, height: 600 });
    assert.equal(await frameWidth(), 200);
    await page.setViewportSize({ width: 1200, height: 800 });
    await shot(page, "weixin-scan-zh-CN");

    world.codeStatus = "confirmed";
    await page.getByRole("heading", { name: "微信已连接" }).waitFor(WAIT);
    await page.getByText("连接运行中").waitFor(WAIT);
    assert.equal(program.callsOf("weixin_connect_start").length, 1);
    await shot(page, "weixin-connected-zh-CN");

    await page.getByRole("button", { name: "停止连接" }).click();
    const start = page.getByRole("button", { name: "正在停止…" });
    await start.waitFor(WAIT);
    assert.equal(await start.isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "重新扫码" }).isDisabled(), true);
    const before = program.callsOf("weixin_connect_status").length;
    await page.waitForTimeout(1_100);
    assert.ok(program.callsOf("weixin_connect_status").length - before >= 3, "the status is asked for every 250 ms while stopping");
    world.status = status("stopped", { hasToken: true });
    await page.getByRole("status").filter({ hasText: "微信连接已停止" }).waitFor(WAIT);
    assert.equal(await page.getByRole("button", { name: "开始连接" }).isEnabled(), true);
    await shot(page, "weixin-stopped-zh-CN");

    world.startError = "weixin_runtime_repair_required:cli_missing:Codex CLI 缺失";
    await page.getByRole("button", { name: "开始连接" }).click();
    await page.waitForFunction(() => document.querySelector('nav.wl-nav [aria-current="page"]')?.textContent === "首页", null, WAIT);
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

// Visibility is the test's to decide: the document reports what window.__hidden says.
const VISIBILITY = `(() => {
  window.__hidden = true;
  Object.defineProperty(Document.prototype, "visibilityState", { configurable: true, get: () => (window.__hidden ? "hidden" : "visible") });
  Object.defineProperty(Document.prototype, "hidden", { configurable: true, get: () => window.__hidden });
  window.__setHidden = (hidden) => { window.__hidden = hidden; document.dispatchEvent(new Event("visibilitychange")); };
})();`;

describe("help and support messages", () => {
  it("marks the unread thread read only when visible, keeps Enter during composition, and deleting the selected thread selects the first", async () => {
    accounts += 1;
    const email = `fe4-${accounts}@x.cn`;
    const session = await registerAccount(gateway, email, "password-4");
    const old = new Date(Date.now() - 3 * 86_400_000).toISOString();
    gateway.addThread(email, {
      id: "sr_older",
      subject: "安装 ChatGPT",
      status: "resolved",
      updated_at: old,
      messages: [{ id: "o1", author_type: "user", body: "问题类型：安装 ChatGPT\n装不上", created_at: old }],
    });
    const now = new Date().toISOString();
    gateway.addThread(email, {
      id: "sr_unread",
      subject: "额度或购买",
      status: "waiting_user",
      unread_count: 2,
      updated_at: now,
      messages: [
        { id: "m1", author_type: "user", body: "付款后没有到账", created_at: now },
        { id: "m2", author_type: "admin", body: "<b>已核对</b>，请确认订单号", created_at: now },
      ],
    });
    const watch = await openContext(browser);
    await watch.context.addInitScript(
      ([key, value]) => localStorage.setItem(key, value),
      [SESSION_KEY, JSON.stringify({ session, lastUsedAt: Date.now() })],
    );
    await watch.context.addInitScript(VISIBILITY);
    const page = await watch.context.newPage();
    await page.goto(site.url);
    await page.locator("aside.wl-sidebar").waitFor(WAIT);
    await page.locator(".wl-account-badge").first().waitFor(WAIT);

    await page.getByRole("button", { name: "我的账号" }).click();
    await page.getByRole("button", { name: /^我的消息/ }).click();
    const selected = page.locator(".wl-feedback-item[aria-pressed='true']");
    await selected.waitFor(WAIT);
    assert.match(await selected.innerText(), /额度或购买/);
    assert.equal(await page.getByRole("tab", { name: "联系客服" }).getAttribute("aria-selected"), "true");
    // Support's text is text: its tags show as written.
    await page.getByText("<b>已核对</b>，请确认订单号").first().waitFor(WAIT);
    assert.equal(await page.locator(".wl-feedback-message-body b").count(), 0);
    const reads = () => gateway.log.filter((r) => r.method === "POST" && r.path.endsWith("/read"));
    await page.waitForTimeout(1_500);
    assert.equal(reads().length, 0, "nothing is marked read while the window is hidden");

    await page.evaluate(() => window.__setHidden(false));
    const deadline = Date.now() + 10_000;
    while (reads().length === 0 && Date.now() < deadline) await page.waitForTimeout(50);
    assert.deepEqual(
      reads().map((r) => [r.path, r.body]),
      [["/api/me/support/requests/sr_unread/read", { messageId: "m2" }]],
    );
    await page.waitForFunction(() => document.querySelectorAll(".wl-account-badge").length === 0, null, WAIT);
    await shot(page, "help-contact-zh-CN");

    // Enter while an input method composes sends nothing; Shift+Enter breaks the line; Enter sends.
    const box = page.getByRole("textbox", { name: "补充说明" });
    await box.fill("订单号 123");
    const posts = () => gateway.log.filter((r) => r.method === "POST" && r.path.endsWith("/messages"));
    await box.evaluate((area) => {
      area.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, isComposing: true, keyCode: 229 }));
    });
    await box.evaluate((area) => {
      area.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, keyCode: 229 }));
    });
    await box.press("Shift+Enter");
    await page.waitForTimeout(600);
    assert.equal(posts().length, 0, "no reply during composition or with Shift");
    await box.press("Enter");
    while (posts().length === 0 && Date.now() < deadline + 10_000) await page.waitForTimeout(50);
    assert.equal(posts()[0].body.body, "订单号 123");
    await page.waitForFunction(() => document.querySelector(".wl-feedback-reply-text")?.value === "", null, WAIT);
    assert.match(await selected.innerText(), /额度或购买/);

    await page.getByRole("button", { name: "删除反馈：额度或购买" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "删除", exact: true }).click();
    await page.getByRole("alertdialog").waitFor({ state: "detached", ...WAIT });
    assert.match(await selected.innerText(), /安装 ChatGPT/, "the first remaining thread is selected");
    assert.deepEqual(gateway.threadsOf(email).map((t) => t.id), ["sr_older"]);
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

describe("settings", () => {
  it("choosing English translates the page at once and keeps the five option labels as written", async () => {
    const { page, watch } = await loggedInPage();
    await nav(page, "设置").click();
    await page.getByRole("heading", { name: "通用设置" }).waitFor(WAIT);
    await shot(page, "settings-zh-CN");
    const labels = () => page.getByRole("radio").allInnerTexts();
    assert.deepEqual(await labels(), ["简体中文", "繁體中文", "English", "日本語", "한국어"]);
    await page.getByRole("radio", { name: "English" }).click();
    await page.getByRole("heading", { name: "General" }).waitFor(WAIT);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
    assert.equal(await page.getByRole("radio", { name: "English" }).getAttribute("aria-checked"), "true");
    assert.deepEqual(await labels(), ["简体中文", "繁體中文", "English", "日本語", "한국어"]);
    assert.deepEqual(
      await page.getByRole("radio").evaluateAll((options) => options.map((o) => o.lang)),
      ["zh-CN", "zh-TW", "en", "ja", "ko"],
    );
    await page.getByRole("switch", { name: "Reduce motion" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), "reduce");
    await page.getByRole("switch", { name: "Reduce motion" }).click();
    await shot(page, "settings-en");
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

describe("settings in the program's window", () => {
  it("shows the ChatGPT account card from the root, and the version row's check reads current", async () => {
    const program = new FakeProgram()
      .on("is_real_codex_configured", () => true)
      .on("codex_account_status", () => ({ mode: "wrenlow", ownLogin: false, ownAccountName: null }))
      .on("check_codex_update", () => ({ installed: true, updateAvailable: false, currentVersion: "1.2025.1", currentBuild: 100, latestVersion: "1.2025.1", latestBuild: 100, downloadSize: null, installPath: "C:\\ChatGPT" }))
      .on("plugin:updater|check", () => null)
      .on("plugin:app|version", () => "0.3.1");
    const { page, watch } = await loggedInPage({ program });
    await nav(page, "设置").click();
    const card = page.getByRole("region", { name: "ChatGPT" });
    await card.getByRole("heading", { name: "ChatGPT 使用的账号" }).waitFor(WAIT);
    const quota = card.getByRole("button", { name: "使用 Wrenlow 额度" });
    await page.waitForFunction(() => !document.querySelector(".wl-account-choice-option")?.disabled, null, WAIT);
    assert.equal(await quota.getAttribute("aria-pressed"), "true");
    assert.equal(await card.locator(".wl-chatgpt-account-line").innerText(), "使用 Wrenlow 的可用额度进行对话");
    await page.getByRole("region", { name: "账号与版本" }).getByRole("button", { name: "检查更新" }).click();
    await page.locator(".wl-settings-version.is-current").waitFor(WAIT);
    assert.equal(await page.locator(".wl-settings-version").textContent(), "v0.3.1 · 已是最新版");
    await shot(page, "settings-account-zh-CN");
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

/** The simplified characters the conversion knows, read from the table's source. */
function simplifiedCharacters() {
  const source = readFileSync(join(frontendDir, "src/i18n/tables/traditional.ts"), "utf8");
  const body = source.slice(source.indexOf("SIMPLIFIED_TO_TRADITIONAL ="));
  const pairs = [...body.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
  const set = new Set();
  for (let i = 0; i < pairs.length; i += 2) set.add(pairs[i]);
  return set;
}

// Texts that come from the account's own data or that a language writes as Chinese does.
const USER_DATA = ".wl-feedback-subject, .wl-feedback-last, .wl-feedback-message-body, .wl-account-email, .wl-account-panel-email";

/** Every text shown, and every translated attribute, outside translate="no" and the account's data. */
const shownTexts = (page) =>
  page.evaluate((userData) => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
      if (!element || element.closest('[translate="no"], script, style, textarea') || element.closest(userData)) continue;
      if (node.nodeType === Node.TEXT_NODE) {
        if (element.getClientRects().length && node.data.trim()) out.push(node.data.trim());
      } else {
        for (const name of ["aria-label", "placeholder", "title", "alt"]) {
          const value = element.getAttribute(name);
          if (value?.trim()) out.push(value.trim());
        }
      }
    }
    return out;
  }, USER_DATA);

const HAN = /[\u3400-\u9fff]/;

describe("every page in each language", () => {
  it("shows nothing untranslated that the tables cover and breaks no policy", async () => {
    const simplified = simplifiedCharacters();
    const chinese = new Map();
    const problems = [];
    for (const language of LANGUAGES) {
      const world = {
        settings: { enabled: true, hasToken: true, baseUrl: "https://ilink.test", routeTag: "" },
        status: status("running", { hasToken: true }),
        codeStatus: "wait",
        startError: null,
      };
      const { page, watch, email } = await loggedInPage({ program: weixinProgram(world), language });
      gateway.addThread(email, {
        subject: "额度或购买",
        status: "in_progress",
        messages: [{ id: "m1", author_type: "admin", body: "收到", created_at: new Date().toISOString() }],
      });
      for (const label of PAGES) {
        await nav(page, label).click();
        await page.locator("main .wl-page").first().waitFor(WAIT);
        if (label === "帮助中心") {
          await page.getByRole("tab").nth(1).click();
          await page.locator(".wl-feedback-item").first().waitFor(WAIT);
        }
        if (label === "微信连接") await page.locator(".wl-weixin-hero").waitFor(WAIT);
        if (label === "我的额度") await page.waitForTimeout(800);
        await page.waitForTimeout(250);
        const texts = await shownTexts(page);
        if (language === "zh-CN") chinese.set(label, new Set(texts.filter((t) => HAN.test(t))));
        for (const text of texts) {
          if (language === "zh-CN" || !HAN.test(text)) continue;
          const untranslated =
            language === "zh-TW"
              ? [...text].some((ch) => simplified.has(ch))
              : language === "ja"
                ? chinese.get(label).has(text) && !/^(管理|人)$/.test(text)
                : true;
          if (untranslated) problems.push(`${language} ${label}: ${text}`);
        }
        if (language === "en" || language === "zh-CN" || (language === "zh-TW" && PAGES.indexOf(label) >= 5)) {
          await shot(page, `page-${PAGES.indexOf(label)}-${language}`);
          if (PAGES.indexOf(label) >= 5) {
            await page.setViewportSize({ width: 900, height: 600 });
            await shot(page, `page-${PAGES.indexOf(label)}-${language}-900x600`);
            await page.setViewportSize({ width: 1200, height: 800 });
          }
        }
      }
      assertNoCspProblems(watch);
      await watch.context.close();
    }
    assert.deepEqual(problems, []);
  });
});
