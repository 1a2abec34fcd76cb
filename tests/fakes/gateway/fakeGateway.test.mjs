// The fake gateway's own checks: the paths the page relies on, switchable failures, the request
// log, the event stream, and HTTPS under a throwaway CA.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import https from "node:https";
import { after, before, describe, it } from "node:test";
import { FIXED_CODE, startFakeGateway } from "./fakeGateway.mjs";
import { makeThrowawayCa } from "./throwawayCa.mjs";

async function call(gw, method, path, { token, body } = {}) {
  const headers = {};
  if (token) headers.authorization = `Bearer ${token}`;
  if (body !== undefined) headers["content-type"] = "application/json";
  const res = await fetch(gw.origin + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: res.status, body: await res.json().catch(() => null) };
}

async function register(gw, email) {
  await call(gw, "POST", "/api/auth/email-code", { body: { email } });
  const login = await call(gw, "POST", "/api/auth/login", {
    body: { identifier: email, password: "secret-1", mode: "register", verification_code: FIXED_CODE },
  });
  return login.body.device_token;
}

describe("fake gateway over HTTP", () => {
  let gw;
  before(async () => {
    gw = await startFakeGateway();
  });
  after(() => gw.close());

  it("registers, logs in, serves the state and logs out", async () => {
    const token = await register(gw, "a@x.cn");
    assert.match(token, /^wl-dev-key-[0-9a-f]{32}$/);
    const state = await call(gw, "GET", "/api/me/state", { token });
    assert.equal(state.status, 200);
    assert.equal(state.body.account_email, "a@x.cn");
    assert.ok(Array.isArray(state.body.quota.week_daily_calls) && Array.isArray(state.body.credits.data));
    const wrong = await call(gw, "POST", "/api/auth/login", { body: { identifier: "a@x.cn", password: "nope", mode: "login" } });
    assert.deepEqual(wrong, { status: 401, body: { error: { message: "邮箱或密码错误" } } });
    assert.equal((await call(gw, "POST", "/api/auth/logout", { token })).status, 200);
    assert.equal((await call(gw, "GET", "/api/me/state", { token })).status, 401);
    assert.equal((await call(gw, "POST", "/api/auth/logout", { token })).status, 401);
  });

  it("pays an automatic order after the set number of reads, answers proofs as told and serves the order's code image", async () => {
    const token = await register(gw, "orders@x.cn");
    gw.setOrderBehaviour({ paidAfterReads: 2 });
    const created = (await call(gw, "POST", "/api/billing/orders", { token, body: { package_id: "pro_10000", provider: "manual_wechat_qr", confirmation_mode: "receipt_auto" } })).body;
    assert.equal(created.status, "pending_payment");
    assert.equal(created.confirmation_mode, "receipt_auto");
    const read = () => call(gw, "GET", `/api/billing/orders/${created.id}`, { token }).then((r) => r.body.status);
    assert.deepEqual([await read(), await read(), await read()], ["pending_payment", "paid", "paid"]);
    assert.equal((await call(gw, "GET", "/api/me/state", { token })).body.usage.monthly_remaining_calls, 15000);

    const image = await fetch(created.qr_image_url);
    assert.equal(image.headers.get("content-type"), "image/png");
    assert.deepEqual([...new Uint8Array(await image.arrayBuffer()).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

    gw.setOrderBehaviour({ paidAfterReads: 0, confirmationMode: "proof", proofAnswer: { status: "reupload_required", reasons: ["金额不符", "截图不完整"] } });
    const proofOrder = (await call(gw, "POST", "/api/billing/orders", { token, body: { package_id: "starter_1000", provider: "manual_wechat_qr", confirmation_mode: "receipt_auto" } })).body;
    assert.equal(proofOrder.confirmation_mode, "proof");
    const answer = await call(gw, "POST", `/api/billing/orders/${proofOrder.id}/proof`, { token, body: { proof_image_base64: "data:image/png;base64,AA==" } });
    assert.deepEqual([answer.body.status, answer.body.reasons], ["reupload_required", ["金额不符", "截图不完整"]]);
    assert.equal(await call(gw, "GET", `/api/billing/orders/${proofOrder.id}`, { token }).then((r) => r.body.status), "reupload_required");
    gw.resetOrderBehaviour();

    const added = gw.addOrder("orders@x.cn", { status: "confirming" });
    assert.ok((await call(gw, "GET", "/api/billing/orders", { token })).body.orders.some((o) => o.id === added && o.status === "confirming"));
  });

  it("answers every authenticated path the page uses", async () => {
    const token = await register(gw, "b@x.cn");
    const order = await call(gw, "POST", "/api/billing/orders", { token, body: { package_id: "standard_3000", provider: "wechat", confirmation_mode: "receipt_auto" } });
    assert.equal(order.status, 200);
    const id = order.body.id;
    const thread = await call(gw, "POST", "/api/support/requests", { token, body: { topic: "quota" } });
    const tid = thread.body.data.id;
    const checks = [
      ["POST", "/api/referrals/configured", undefined],
      ["GET", "/api/billing/packages", undefined],
      ["GET", "/api/billing/orders", undefined],
      ["GET", `/api/billing/orders/${id}`, undefined],
      ["POST", `/api/billing/orders/${id}/defer`, undefined],
      ["POST", `/api/billing/orders/${id}/proof`, { proof_image_base64: "data:image/png;base64,AA==" }],
      ["GET", "/api/me/support/requests", undefined],
      ["POST", `/api/me/support/requests/${tid}/read`, { messageId: "m1" }],
      ["POST", `/api/me/support/requests/${tid}/messages`, { body: "hi" }],
      ["DELETE", `/api/me/support/requests/${tid}`, undefined],
      ["POST", "/api/billing/orders/delete", { order_ids: [id] }],
    ];
    for (const [method, path, body] of checks) {
      const reply = await call(gw, method, path, { token, body });
      assert.equal(reply.status, 200, `${method} ${path}`);
    }
    assert.equal((await call(gw, "GET", `/api/billing/orders/${id}`, { token })).status, 404);
    assert.ok(gw.log.some((r) => r.path === `/api/billing/orders/${id}/proof` && r.authorization === `Bearer ${token}`));
  });

  it("switches failures on and off", async () => {
    const token = await register(gw, "c@x.cn");
    gw.fail({ path: "/api/me/state", status: 503, body: { error: { message: "维护中" } }, times: 1 });
    assert.deepEqual(await call(gw, "GET", "/api/me/state", { token }), { status: 503, body: { error: { message: "维护中" } } });
    assert.equal((await call(gw, "GET", "/api/me/state", { token })).status, 200);
    gw.fail({ path: "/api/me/state", mode: "drop" });
    await assert.rejects(call(gw, "GET", "/api/me/state", { token }));
    gw.clearFailures();
    assert.equal((await call(gw, "GET", "/api/me/state", { token })).status, 200);
  });

  it("streams ready, then state changes, until it is closed", async () => {
    const token = await register(gw, "d@x.cn");
    const res = await fetch(`${gw.origin}/api/me/events`, { headers: { authorization: `Bearer ${token}`, accept: "text/event-stream" } });
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    const readUntil = async (needle) => {
      while (!text.includes(needle)) {
        const { value, done } = await reader.read();
        if (done) return false;
        text += decoder.decode(value, { stream: true });
      }
      return true;
    };
    assert.ok(await readUntil("event: ready"));
    gw.emitStateChanged("d@x.cn");
    assert.ok(await readUntil("event: state.changed"));
    gw.closeStreams();
    await assert.rejects(readUntil("never"));
  });

  it("answers the browser's preflight", async () => {
    const res = await fetch(`${gw.origin}/api/me/state`, {
      method: "OPTIONS",
      headers: { origin: "http://127.0.0.1:1", "access-control-request-headers": "authorization" },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get("access-control-allow-origin"), "http://127.0.0.1:1");
    assert.match(res.headers.get("access-control-allow-headers"), /authorization/);
  });
});

describe("fake gateway over HTTPS", () => {
  it("serves a client that trusts only the throwaway CA", async () => {
    const ca = makeThrowawayCa();
    const gw = await startFakeGateway({ tls: ca });
    try {
      assert.match(gw.origin, /^https:\/\/127\.0\.0\.1:\d+$/);
      const status = await new Promise((resolve, reject) => {
        https.get(`${gw.origin}/api/me/state`, { ca: ca.ca }, (res) => {
          res.resume();
          resolve(res.statusCode);
        }).on("error", reject);
      });
      assert.equal(status, 401);
      await assert.rejects(
        new Promise((resolve, reject) => https.get(`${gw.origin}/api/me/state`, resolve).on("error", reject)),
        /self-signed|unable to (get|verify)/,
      );
    } finally {
      await gw.close();
      rmSync(ca.dir, { recursive: true, force: true });
    }
  });
});
