// The design rules that only a browser can show: measures at the window breakpoints, reduced
// motion (the setting and the system's), reduced transparency, and fonts loaded per character
// range. Read from computed style and, for opacity, from the pixels drawn.
import assert from "node:assert/strict";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { inflateSync } from "node:zlib";
import { after, before, describe, it } from "node:test";
import { openContext, registerAccount, startStage } from "./harness.mjs";

const WAIT = { timeout: 15_000 };
const SESSION_KEY = "wrenlow_remembered_session_v1";
const REDUCE_MOTION_KEY = "wrenlow_windows_reduce_motion_v1";
const GLASS_SOLID = [247, 249, 253];

let stage;
let site;
let browser;
let session;

before(async () => {
  stage = await startStage();
  ({ site, browser } = stage);
  session = await registerAccount(stage.gateway, "look@x.cn", "password-3");
});

after(() => stage?.close());

/** A page on the login view, or on the logged-in frame when `loggedIn`, with stored preferences. */
async function open({ loggedIn = false, viewport = { width: 1200, height: 800 }, storage = {} } = {}) {
  const watch = await openContext(browser, { viewport });
  const entries = { ...storage };
  if (loggedIn) entries[SESSION_KEY] = JSON.stringify({ session, lastUsedAt: Date.now() });
  await watch.context.addInitScript((items) => {
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, entries);
  const page = await watch.context.newPage();
  await page.goto(site.url);
  if (loggedIn) await page.getByRole("complementary", { name: "Wrenlow 导航" }).waitFor(WAIT);
  else await page.getByRole("heading", { name: "欢迎回来" }).waitFor(WAIT);
  await entrancesDone(page);
  return { page, close: () => watch.context.close() };
}

/** Waits for the entrances (the login card, the account panel) to end; the loops never do. */
const entrancesDone = (page) =>
  page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(a.effect.getComputedTiming().endTime))
        .map((a) => a.finished),
    ),
  );

async function reduceTransparency(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-reduced-transparency", value: "reduce" }] });
  assert.equal(await page.evaluate(() => matchMedia("(prefers-reduced-transparency: reduce)").matches), true);
}

const box = (page, selector) =>
  page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height, bottom: r.bottom };
  });

const style = (page, selector, property, pseudo = null) =>
  page.locator(selector).first().evaluate((el, [p, ps]) => getComputedStyle(el, ps).getPropertyValue(p), [property, pseudo]);

/** The colour drawn at one point of the viewport, from a one-pixel screenshot. */
async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    if (type === "IDAT") chunks.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  // One pixel on one scan line: whatever the line's filter, the bytes after it are the pixel.
  const line = inflateSync(Buffer.concat(chunks));
  return [line[1], line[2], line[3]];
}

function assertColour(actual, expected, what) {
  const off = Math.max(...actual.map((v, i) => Math.abs(v - expected[i])));
  assert.ok(off <= 2, `${what}: drew rgb(${actual}) where rgb(${expected}) was expected`);
}

describe("window breakpoints", () => {
  it("the sidebar slot is 260px above 1050px wide and 220px at or below, and the page padding follows", async () => {
    const { page, close } = await open({ loggedIn: true });
    for (const [width, slot, side] of [
      [1100, 260, 52],
      [1051, 260, 52],
      [1050, 220, 24],
      [1000, 220, 24],
    ]) {
      await page.setViewportSize({ width, height: 800 });
      const sidebar = await box(page, ".wl-sidebar");
      const content = await box(page, ".wl-content");
      assert.deepEqual(
        [sidebar.left, sidebar.width, content.left, await style(page, ".wl-page", "padding-left")],
        [10, slot - 20, slot, `${side}px`],
        `at ${width}px wide`,
      );
    }
    await close();
  });

  it("navigation items are 42px high, 36px when the window is at most 680px high", async () => {
    const { page, close } = await open({ loggedIn: true });
    for (const [height, item, top] of [
      [800, 42, 50],
      [761, 42, 50],
      [760, 42, 35],
      [681, 42, 35],
      [680, 36, 35],
      [650, 36, 35],
    ]) {
      await page.setViewportSize({ width: 1200, height });
      const heights = await page.locator(".ds-nav-item").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
      assert.equal(heights.length, 8);
      assert.deepEqual([...new Set(heights)], [item], `items at ${height}px high`);
      assert.equal(await style(page, ".wl-page", "padding-top"), `${top}px`, `page top padding at ${height}px high`);
    }
    await close();
  });

  it("the login view puts a 420px card beside the hero down to 901px wide and below it at 900px", async () => {
    const { page, close } = await open();
    await page.setViewportSize({ width: 901, height: 800 });
    let card = await box(page, ".auth-card");
    let hero = await box(page, ".auth-hero");
    assert.equal(card.width, 420);
    assert.ok(card.left > hero.left + hero.width, "the card stands right of the hero");
    await page.setViewportSize({ width: 900, height: 800 });
    card = await box(page, ".auth-card");
    hero = await box(page, ".auth-hero");
    assert.equal(card.width, 420);
    assert.ok(card.top >= hero.bottom, "the card stands below the hero");
    assert.equal(Math.round(card.left + card.width / 2), 450, "the column is centred");
    await close();
  });
});

describe("reduced motion", () => {
  // A list item of the design system that enters third in its list.
  const addStaggered = (page) =>
    page.evaluate(() => {
      const item = document.createElement("div");
      item.className = "ds-rise-in wl-test-item";
      item.style.setProperty("--ds-stagger", "3");
      document.body.append(item);
    });

  async function motionOf(page) {
    await addStaggered(page);
    await page.hover(".auth-submit");
    return {
      breathe: await style(page, ".ds-breathe", "animation-name"),
      sheen: await style(page, ".auth-submit", "animation-name", "::after"),
      riseName: await style(page, ".wl-test-item", "animation-name"),
      riseDelay: await style(page, ".wl-test-item", "animation-delay"),
      base: (await style(page, ":root", "--ds-dur-base")).trim(),
    };
  }

  const REDUCED = { breathe: "none", sheen: "none", riseName: "ds-fade-in", riseDelay: "0s", base: ".15s" };

  it("full motion breathes, sweeps the sheen and staggers the list", async () => {
    const { page, close } = await open();
    assert.deepEqual(await motionOf(page), { breathe: "ds-breathe", sheen: "ds-sheen", riseName: "ds-rise-in", riseDelay: "0.18s", base: ".28s" });
    await close();
  });

  it("the reduce-motion setting stops them", async () => {
    const { page, close } = await open({ storage: { [REDUCE_MOTION_KEY]: "on" } });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), "reduce");
    assert.deepEqual(await motionOf(page), REDUCED);
    await close();
  });

  it("the system's reduced motion stops them", async () => {
    const { page, close } = await open();
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.motion), "full");
    assert.deepEqual(await motionOf(page), REDUCED);
    await close();
  });

  it("a hidden page pauses every animation", async () => {
    const { page, close } = await open();
    assert.equal(await style(page, ".ds-breathe", "animation-play-state"), "running");
    await page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    assert.equal(await style(page, ".ds-breathe", "animation-play-state"), "paused");
    await close();
  });
});

describe("reduced transparency", () => {
  const paintBehindRed = (page) =>
    page.addStyleTag({ content: ".auth-shell, .auth-backdrop, .wl-shell { background: #ff0000 !important; }" });

  it("the login card is drawn opaque and unblurred", async () => {
    const { page, close } = await open();
    assert.match(await style(page, ".auth-card", "backdrop-filter"), /blur/);
    await reduceTransparency(page);
    assert.equal(await style(page, ".auth-card", "backdrop-filter"), "none");
    assert.match(await style(page, ".auth-card", "background-image"), /rgb\(247, 249, 253\)/);
    const card = await box(page, ".auth-card");
    const inside = [card.left + 12, card.top + card.height / 2];
    assertColour(await pixelAt(page, ...inside), GLASS_SOLID, "the card");
    await paintBehindRed(page);
    assertColour(await pixelAt(page, ...inside), GLASS_SOLID, "the card over a red window");
    await close();
  });

  it("the sidebar and the account panel are drawn opaque and unblurred", async () => {
    const { page, close } = await open({ loggedIn: true });
    assert.match(await style(page, ".wl-sidebar", "backdrop-filter"), /blur/);
    await reduceTransparency(page);
    await page.getByRole("button", { name: "我的账号" }).click();
    await entrancesDone(page);
    await paintBehindRed(page);
    for (const [selector, what] of [
      [".wl-sidebar", "the sidebar"],
      [".wl-account-panel", "the account panel"],
    ]) {
      assert.equal(await style(page, selector, "backdrop-filter"), "none", what);
      assert.match(await style(page, selector, "background-image"), /rgb\(247, 249, 253\)/, what);
    }
    // Empty spots: the sidebar just above its footer, the panel's corner inside its padding.
    const footer = await box(page, ".wl-sidebar-footer");
    const panel = await box(page, ".wl-account-panel");
    const sidebar = await box(page, ".wl-sidebar");
    assertColour(await pixelAt(page, sidebar.left + 6, panel.top - 8), GLASS_SOLID, "the sidebar over a red window");
    assertColour(await pixelAt(page, panel.left + 4, panel.top + panel.height / 2), GLASS_SOLID, "the account panel");
    assert.ok(panel.top < footer.top);
    await close();
  });
});

describe("fonts", () => {
  function writePage(name, text) {
    const css = readdirSync(join(stage.built.outDir, "assets")).find((f) => /^index-.*\.css$/.test(f));
    writeFileSync(
      join(stage.built.outDir, name),
      `<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/assets/${css}"></head>` +
        `<body><p style="font-family: var(--ds-font-sans)">${text}</p></body></html>`,
    );
  }

  async function fontFilesFor(name) {
    const from = site.requested.length;
    const { context } = await openContext(browser);
    const page = await context.newPage();
    await page.goto(site.url + name);
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(300);
    await context.close();
    return site.requested.slice(from).filter((path) => path.endsWith(".woff2"));
  }

  const CJK_SLICE = /\/noto-sans-sc-\d+-wght-normal-/;

  it("a page whose text is Latin only loads no CJK slice, and one with Chinese text does", async () => {
    writePage("latin-only.html", "Wrenlow: install, credits and use, all simpler (v0.1.24).");
    writePage("chinese.html", "轻松开始使用 ChatGPT");
    const latin = await fontFilesFor("latin-only.html");
    assert.deepEqual(latin.filter((p) => CJK_SLICE.test(p)), [], `Latin page loaded ${latin.join(", ")}`);
    const chinese = await fontFilesFor("chinese.html");
    assert.ok(chinese.some((p) => CJK_SLICE.test(p)), `Chinese page loaded only ${chinese.join(", ") || "nothing"}`);
  });
});
