// The purchase, orders, quota and referral pages in chromium against the fake gateway: an automatic
// payment seen paid on the second poll, a proof the gateway turns down with two reasons, an
// oversized screenshot refused before it is read, two of two orders deleted in managing mode,
// copying with the clipboard granted and refused, and every page under the window's policy.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifactsDir, openContext, registerAccount, startStage } from "./harness.mjs";

const WAIT = { timeout: 15_000 };
const SESSION_KEY = "wrenlow_remembered_session_v1";
// A 1×1 PNG: what the user picks as the bill screenshot.
const TINY_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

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

/** An account made at the gateway and a page already logged in to it. */
async function loggedInPage({ viewport = { width: 1200, height: 800 }, permissions = null } = {}) {
  accounts += 1;
  const email = `pay${accounts}@x.cn`;
  const session = await registerAccount(gateway, email, "password-9");
  const watch = await openContext(browser, { viewport });
  if (permissions) await watch.context.grantPermissions(permissions, { origin: new URL(site.url).origin });
  await watch.context.addInitScript(
    ([key, value]) => localStorage.setItem(key, value),
    [SESSION_KEY, JSON.stringify({ session, lastUsedAt: Date.now() })],
  );
  const page = await watch.context.newPage();
  await page.goto(site.url);
  await page.getByRole("complementary", { name: "Wrenlow 导航" }).waitFor(WAIT);
  return { page, watch, email };
}

async function shot(page, name) {
  for (const [width, height] of [
    [1200, 800],
    [900, 600],
  ]) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(artifactsDir(), `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1200, height: 800 });
}

function assertNoCspProblems(watch) {
  assert.deepEqual(watch.violations, [], "content-security-policy violations");
  assert.deepEqual(watch.consoleProblems, [], "content-security-policy console messages");
}

const orderReads = (id) => gateway.log.filter((r) => r.method === "GET" && r.path === `/api/billing/orders/${id}`);

describe("purchase", () => {
  it("an automatic payment: the gateway's code shows from a blob copy, and the second poll reports it paid", async () => {
    gateway.setOrderBehaviour({ paidAfterReads: 2, confirmationMode: null, proofAnswer: null });
    const { page, watch, email } = await loggedInPage();
    await page.getByRole("button", { name: "额度包", exact: true }).click();
    await page.getByRole("heading", { name: "购买额度包" }).waitFor(WAIT);
    await page.getByText("5,000 次").waitFor(WAIT);
    await shot(page, "purchase");

    await page.getByRole("button", { name: "选择标准包" }).click();
    const code = page.getByRole("img", { name: "微信支付二维码" });
    await code.waitFor(WAIT);
    const [created] = gateway.ordersOf(email);
    assert.equal(created.confirmation_mode, "receipt_auto");
    // The code lives at the gateway; the policy lets images come only from the page, data: and blob:.
    await page.waitForFunction(() => document.querySelector("img.wl-payment-qr")?.src.startsWith("blob:"), null, WAIT);
    assert.ok(await code.evaluate((img) => img.complete && img.naturalWidth === 24), "the code image was decoded");
    assert.ok(gateway.log.some((r) => r.path === `/payments/qr/${created.id}.png`));
    await page.getByText("付款后系统会自动核对到账").waitFor(WAIT);
    await page.screenshot({ path: join(artifactsDir(), "payment-auto-1200x800.png") });

    await page.getByRole("heading", { name: "购买成功" }).waitFor(WAIT);
    assert.equal(orderReads(created.id).length, 2, "paid on the second poll, and polling stopped");
    await page.getByText("3,000 次额度已到账，现在可以继续畅聊了").waitFor(WAIT);
    const change = await page.locator(".wl-purchase-change-row").innerText();
    assert.match(change.replace(/\s+/g, " "), /购买前 5,000 次 → 当前可用 8,000 次/);
    await shot(page, "purchase-success");
    assert.equal(orderReads(created.id).length, 2, "no poll after success");
    assertNoCspProblems(watch);
    await watch.context.close();
  });

  it("a proof upload: an oversized screenshot is refused before reading, the gateway's two reasons lead to the exception screen", async () => {
    gateway.setOrderBehaviour({
      paidAfterReads: 0,
      confirmationMode: "proof",
      proofAnswer: { status: "reupload_required", reasons: ["付款金额与订单不一致", "截图缺少交易单号"] },
    });
    const { page, watch } = await loggedInPage();
    await page.getByRole("button", { name: "额度包", exact: true }).click();
    await page.getByRole("button", { name: "选择轻量包" }).click();
    await page.getByText("完成付款并提交账单截图，额度确认后自动到账").waitFor(WAIT);
    const submit = page.getByRole("button", { name: "我已付款，提交确认" });
    const input = page.locator('input[type="file"]');

    await input.setInputFiles({ name: "huge.png", mimeType: "image/png", buffer: Buffer.alloc(10 * 1024 * 1024 + 1) });
    await page.getByRole("alert").filter({ hasText: "账单截图不能超过 10 MB，请重新截图后再上传" }).waitFor(WAIT);
    assert.equal(await page.getByRole("img", { name: "已选择的微信账单截图" }).count(), 0);

    await page.getByRole("checkbox", { name: "我已确认付款金额和套餐信息无误" }).check();
    assert.equal(await submit.isDisabled(), true, "no image yet");
    await input.setInputFiles({ name: "bill.png", mimeType: "image/png", buffer: TINY_PNG });
    await page.getByRole("img", { name: "已选择的微信账单截图" }).waitFor(WAIT);
    assert.equal(await page.getByRole("alert").filter({ hasText: "10 MB" }).count(), 0);
    await shot(page, "payment-proof");
    await submit.click();
    await page.getByRole("heading", { name: "正在确认你的付款" }).waitFor(WAIT);
    await page.getByRole("heading", { name: "暂未确认到账" }).waitFor(WAIT);
    const proof = gateway.log.find((r) => r.path.endsWith("/proof"));
    assert.equal(proof.body.proof_image_base64, `data:image/png;base64,${TINY_PNG.toString("base64")}`);
    await page.getByRole("list", { name: "付款确认状态" }).getByText("出现异常").waitFor(WAIT);
    await shot(page, "purchase-exception");

    // Back to the upload: the image and the tick are kept.
    await page.getByRole("button", { name: "重新上传账单截图" }).click();
    await page.getByRole("img", { name: "已选择的微信账单截图" }).waitFor(WAIT);
    assert.equal(await submit.isEnabled(), true);
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

describe("orders", () => {
  it("deleting two of two orders in managing mode empties the list and ends managing mode", async () => {
    const { page, watch, email } = await loggedInPage();
    const past = new Date(Date.now() - 3_600_000).toISOString();
    gateway.addOrder(email, { status: "paid", package_id: "standard_3000" });
    gateway.addOrder(email, { status: "pending_payment", package_id: "gone_1", credits: 12000, expires_at: past });
    gateway.addOrder("someone-else@x.cn", { status: "paid" });
    await page.getByRole("button", { name: "我的订单" }).click();
    await page.getByText("12,000 次额度").waitFor(WAIT);
    await page.getByText("已到账").waitFor(WAIT);
    await page.getByText("未支付").waitFor(WAIT);
    await shot(page, "orders");

    await page.getByRole("button", { name: "管理" }).click();
    const bar = page.getByRole("toolbar", { name: "批量管理订单" });
    await bar.getByRole("button", { name: "全选" }).click();
    await bar.getByRole("button", { name: "取消全选" }).waitFor(WAIT);
    await bar.getByRole("button", { name: "删除所选" }).click();
    const dialog = page.getByRole("alertdialog", { name: "删除选中的 2 笔订单？" });
    await dialog.waitFor(WAIT);
    assert.equal(await dialog.getByRole("button", { name: "取消" }).evaluate((b) => b === document.activeElement), true);
    await dialog.getByRole("button", { name: "删除" }).click();
    await page.getByText("还没有充值订单").waitFor(WAIT);
    assert.equal(await bar.count(), 0, "managing mode ended");
    assert.equal(await page.getByRole("alertdialog").count(), 0);
    assert.deepEqual(gateway.ordersOf(email), []);
    assert.equal(gateway.ordersOf("someone-else@x.cn").length, 1);
    assertNoCspProblems(watch);
    await watch.context.close();
  });

  it("copies an order number through the clipboard when it is granted", async () => {
    const { page, watch, email } = await loggedInPage({ permissions: ["clipboard-read", "clipboard-write"] });
    const id = gateway.addOrder(email, { status: "paid" });
    await page.getByRole("button", { name: "我的订单" }).click();
    await page.getByRole("button", { name: "复制订单号" }).click();
    await page.getByRole("button", { name: "订单号已复制" }).waitFor(WAIT);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), id);
    await page.getByRole("button", { name: "复制订单号" }).waitFor({ timeout: 4_000 });
    assertNoCspProblems(watch);
    await watch.context.close();
  });

  it("with the clipboard refused, the order number is copied by selection and the invitation copy fails visibly", async () => {
    const { page, watch, email } = await loggedInPage();
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError"));
      window.__copied = [];
      document.addEventListener("copy", () => window.__copied.push(String(document.getSelection())));
    });
    const id = gateway.addOrder(email, { status: "paid" });
    await page.getByRole("button", { name: "我的订单" }).click();
    await page.getByRole("button", { name: "复制订单号" }).click();
    await page.getByRole("button", { name: "订单号已复制" }).waitFor(WAIT);
    assert.deepEqual(await page.evaluate(() => window.__copied), [id]);
    assert.equal(await page.locator("textarea").count(), 0, "the helper text box is gone again");

    await page.getByRole("button", { name: "邀请有礼" }).click();
    await page.getByRole("button", { name: "复制邀请文案" }).click();
    await page.getByRole("button", { name: "复制失败，请重试" }).waitFor(WAIT);
    await page.getByRole("button", { name: "复制邀请文案" }).waitFor({ timeout: 4_000 });
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});

describe("quota and referral", () => {
  it("the quota page's figures, period tabs and popover, the referral page, and every page under the policy", async () => {
    const { page, watch } = await loggedInPage({ permissions: ["clipboard-read", "clipboard-write"] });
    await page.getByRole("button", { name: "我的额度" }).click();
    await page.getByRole("heading", { name: "可用额度" }).waitFor(WAIT);
    await page.getByText("共 100 次 · 本期剩余 100%").waitFor(WAIT);
    await page.getByRole("img", { name: "额度组成：灵活补充 剩余 100 次，共 100 次；已使用 0 次" }).waitFor(WAIT);
    await page.getByRole("heading", { name: "本周使用" }).waitFor(WAIT);
    await page.getByRole("tab", { name: "本月" }).click();
    await page.getByRole("heading", { name: "本月使用" }).waitFor(WAIT);
    await page.getByRole("tab", { name: "本周" }).click();
    await page.getByRole("button", { name: "“一次”怎么算？" }).click();
    await page.getByRole("dialog", { name: "“一次”怎么算" }).waitFor(WAIT);
    await page.keyboard.press("Escape");
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.waitForTimeout(800);
    await shot(page, "usage");

    await page.getByRole("button", { name: "邀请有礼" }).click();
    await page.getByRole("button", { name: "复制邀请文案" }).click();
    await page.getByRole("button", { name: "已复制邀请文案" }).waitFor(WAIT);
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^我在用 Wrenlow，邀请你一起来体验。打开链接即可下载，注册时填写我的邀请码：GPT\w+\nhttps:\/\/example\.invalid\/r\//);
    await shot(page, "referral");

    for (const name of ["首页", "额度包", "我的额度", "我的订单", "邀请有礼", "微信连接", "帮助中心", "设置"]) {
      await page.getByRole("button", { name, exact: true }).click();
      await page.waitForTimeout(300);
    }
    assertNoCspProblems(watch);
    await watch.context.close();
  });
});
