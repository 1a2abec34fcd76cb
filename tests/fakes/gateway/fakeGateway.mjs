// A stand-in for the vendor gateway on loopback: every path the page calls, with accounts, device
// tokens, state, packages, orders and support threads held in memory; failures switched on per
// path; a log of every request; and the state event stream. Port 0 unless told otherwise.
//
// Used in-process (import { startFakeGateway }) or as a program:
//   node fakeGateway.mjs [--port N] [--also-port N] [--https --cert FILE --key FILE] [--responses-upstream URL]
//                        [--stdin-lifeline]
// which prints one JSON line {"url": ...} and takes control requests under /__fake/. With
// --responses-upstream, the model API under /v1/ (what a Codex CLI configured with the gateway's
// base URL calls) is passed through to that origin; --also-port serves the same gateway on a second
// port (the former gateway's address).

import { randomBytes, randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { deflateSync } from "node:zlib";
import http from "node:http";
import https from "node:https";
import { pathToFileURL } from "node:url";

export const FIXED_CODE = "123456";
const TOKEN_PREFIX = "wl-dev-key-";

const PACKAGES = [
  { id: "starter_1000", kind: "credit_package", name: "轻量包", price_cents: 1000, call_credits: 1000, valid_days: 365, manual_wechat_qr_url: null },
  { id: "standard_3000", kind: "credit_package", name: "标准包", price_cents: 3000, call_credits: 3000, valid_days: 365, manual_wechat_qr_url: null },
  { id: "pro_10000", kind: "credit_package", name: "畅聊包", price_cents: 4990, call_credits: 10000, valid_days: 365, manual_wechat_qr_url: null },
  { id: "metered_100", kind: "metered", name: "畅聊包", price_cents: 500, call_credits: 100, valid_days: 30, manual_wechat_qr_url: null },
];

function defaultUsage() {
  return {
    today_tokens: 0,
    month_tokens: 0,
    monthly_free_calls: 100,
    monthly_used_calls: 0,
    monthly_remaining_calls: 5000,
    referral_bonus_calls: 0,
    purchased_credit_calls: 4900,
    monthly_total_available_calls: 5000,
    billable_calls: 0,
    estimated_overage_cents: 0,
    overage_price_cents_per_call: 0,
    overage_enabled: false,
    remaining_quota_percent: 100,
    last_error: null,
  };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A small PNG of a checker pattern: the payment code image an order points to. */
function checkerPng(size = 24) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 0; // greyscale
  const rows = [];
  for (let y = 0; y < size; y++) {
    rows.push(0);
    for (let x = 0; x < size; x++) rows.push(((x >> 2) + (y >> 2)) % 2 ? 0 : 255);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function json(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json; charset=utf-8", "content-length": Buffer.byteLength(text) });
  res.end(text);
}

function refuse(res, status, message) {
  json(res, status, { error: { message } });
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString("utf8");
  if (!text) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** Passes one request through to `upstream` (an http:// origin), same method, path, headers and body. */
function passThrough(req, res, upstream) {
  const target = new URL(req.url, upstream);
  const headers = { ...req.headers, host: target.host };
  const forward = http.request(target, { method: req.method, headers }, (answer) => {
    res.writeHead(answer.statusCode ?? 502, answer.headers);
    answer.pipe(res);
  });
  forward.on("error", (error) => {
    if (!res.headersSent) json(res, 502, { error: { message: `upstream: ${error.message}` } });
    else res.destroy();
  });
  req.pipe(forward);
}

export async function startFakeGateway({ port = 0, tls = null, host = "127.0.0.1", responsesUpstream = null, alsoPort = null } = {}) {
  const users = new Map(); // email (lower case) -> user
  const tokens = new Map(); // device token -> email key
  const codes = new Map(); // "register:" / "reset:" + email -> code
  const orders = new Map();
  const threads = [];
  const streams = new Set();
  const failures = [];
  const log = [];
  // How new orders behave: the mode the gateway applies, after how many reads an automatic order
  // is paid (0 = never), and what a proof upload answers (null = paid).
  const orderBehaviour = { confirmationMode: null, paidAfterReads: 0, proofAnswer: null };

  function userFor(req) {
    const auth = req.headers.authorization ?? "";
    const token = auth.startsWith("Bearer ") ? auth.slice(7) : "";
    const key = tokens.get(token);
    return key ? users.get(key) : undefined;
  }

  function stateOf(user) {
    return {
      account_email: user.email,
      usage: user.usage,
      quota: {
        week_used_calls: 12,
        week_daily_calls: [1, 2, 0, 4, 3, 2, 0],
        month_used_calls: 40,
        month_daily_calls: Array.from({ length: 30 }, (_, i) => i % 4),
        year_used_calls: 120,
        year_monthly_calls: Array.from({ length: 12 }, (_, i) => i * 3),
      },
      credits: {
        data: [
          { id: "grant-1", source_type: "signup", source_id: user.id, amount_calls: 100, remaining_calls: 100, expires_at: "2099-01-01T00:00:00Z", created_at: "2025-01-01T00:00:00Z" },
        ],
      },
      referral: {
        referral_code: `GPT${user.id.slice(0, 6).toUpperCase()}`,
        referral_link: `https://example.invalid/r/${user.id}`,
        invited_by_user_id: null,
        invitee_task: null,
        lifetime_bonus_cap_calls: 2000,
        rewards_unlimited: true,
        invited_count: 0,
        earned_bonus_calls: 0,
        records: [],
      },
    };
  }

  function issueToken(user) {
    const token = TOKEN_PREFIX + randomBytes(16).toString("hex");
    tokens.set(token, user.key);
    return token;
  }

  function matchFailure(method, path) {
    for (const f of failures) {
      if (f.times === 0) continue;
      if (f.method && f.method !== method) continue;
      if (typeof f.path === "string" ? f.path !== path : !f.path.test(path)) continue;
      if (f.times > 0) f.times -= 1;
      return f;
    }
    return undefined;
  }

  function writeEvent(res, name, data) {
    res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
  }

  async function handle(req, res) {
    const url = new URL(req.url, "http://gateway.invalid");
    const path = url.pathname;
    const method = req.method ?? "GET";
    res.setHeader("access-control-allow-origin", req.headers.origin ?? "*");
    res.setHeader("vary", "origin");
    if (method === "OPTIONS") {
      res.writeHead(204, {
        "access-control-allow-methods": "GET, POST, DELETE, OPTIONS",
        "access-control-allow-headers": "authorization, content-type, accept",
        "access-control-max-age": "600",
      });
      res.end();
      return;
    }
    if (path.startsWith("/__fake/")) return control(req, res, path);
    if (responsesUpstream && path.startsWith("/v1/")) {
      log.push({ method, path: req.url, authorization: req.headers.authorization ?? null, body: undefined, at: Date.now() });
      return passThrough(req, res, responsesUpstream);
    }
    if (method === "GET" && /^\/payments\/qr\/[^/]+\.png$/.test(path)) {
      log.push({ method, path: req.url, authorization: req.headers.authorization ?? null, body: undefined, at: Date.now() });
      const png = checkerPng();
      res.writeHead(200, { "content-type": "image/png", "content-length": png.length, "cache-control": "no-store" });
      res.end(png);
      return;
    }

    const body = await readBody(req);
    log.push({ method, path: req.url, authorization: req.headers.authorization ?? null, body, at: Date.now() });

    const failure = matchFailure(method, path);
    if (failure) {
      if (failure.mode === "drop") return req.socket.destroy();
      if (failure.mode === "hang") return;
      return json(res, failure.status ?? 500, failure.body ?? { error: { message: "fake failure" } });
    }

    const email = typeof body?.email === "string" ? body.email.trim() : "";
    if (method === "POST" && path === "/api/auth/email-code") {
      if (users.has(email.toLowerCase())) return refuse(res, 409, "该邮箱已注册，请直接登录");
      codes.set(`register:${email.toLowerCase()}`, FIXED_CODE);
      return json(res, 200, { expires_in_seconds: 300 });
    }
    if (method === "POST" && path === "/api/auth/password-reset/code") {
      codes.set(`reset:${email.toLowerCase()}`, FIXED_CODE);
      return json(res, 200, { expires_in_seconds: 300 });
    }
    if (method === "POST" && path === "/api/auth/password-reset") {
      const user = users.get(email.toLowerCase());
      if (!user || codes.get(`reset:${email.toLowerCase()}`) !== body?.verification_code) return refuse(res, 400, "验证码错误或已过期");
      user.password = body.new_password;
      codes.delete(`reset:${email.toLowerCase()}`);
      return json(res, 200, { ok: true });
    }
    if (method === "POST" && path === "/api/auth/login") {
      const identifier = String(body?.identifier ?? "").trim();
      const key = identifier.toLowerCase();
      if (body?.mode === "register") {
        if (users.has(key)) return refuse(res, 409, "该邮箱已注册，请直接登录");
        if (codes.get(`register:${key}`) !== body?.verification_code) return refuse(res, 400, "验证码错误或已过期");
        const user = { key, id: randomUUID(), email: identifier, password: body.password, usage: defaultUsage(), installIds: [] };
        users.set(key, user);
      }
      const user = users.get(key);
      if (!user || user.password !== body?.password) return refuse(res, 401, "邮箱或密码错误");
      if (body?.install_id) user.installIds.push(body.install_id);
      return json(res, 200, { user_id: user.id, device_id: randomUUID(), device_token: issueToken(user) });
    }
    if (method === "POST" && path === "/api/auth/logout") {
      const token = (req.headers.authorization ?? "").slice(7);
      if (!tokens.delete(token)) return refuse(res, 401, "登录已失效");
      return json(res, 200, { ok: true });
    }

    const user = userFor(req);
    if (!user) return refuse(res, 401, "登录已失效，请重新登录");

    if (method === "GET" && path === "/api/me/state") return json(res, 200, stateOf(user));
    if (method === "GET" && path === "/api/me/events") {
      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store", connection: "keep-alive" });
      const stream = { res, user };
      streams.add(stream);
      req.on("close", () => streams.delete(stream));
      writeEvent(res, "ready", { ok: true });
      return;
    }
    if (method === "POST" && path === "/api/referrals/configured") return json(res, 200, { ok: true, configured: true });
    if (method === "GET" && path === "/api/billing/packages") return json(res, 200, { data: PACKAGES });
    if (method === "POST" && path === "/api/billing/orders") {
      const pkg = PACKAGES.find((p) => p.id === body?.package_id);
      if (!pkg) return refuse(res, 404, "额度包不存在");
      const id = `ord_${randomBytes(6).toString("hex")}`;
      const order = {
        id,
        user: user.key,
        package_id: pkg.id,
        provider: body.provider,
        status: "pending_payment",
        review_status: "none",
        review_reason: null,
        amount_cents: pkg.price_cents,
        credits: pkg.call_credits,
        qr_image_url: `${api.origin}/payments/qr/${id}.png`,
        expires_at: new Date(Date.now() + 900_000).toISOString(),
        payment_expired: false,
        created_at: new Date().toISOString(),
        paid_at: null,
        confirmation_mode: orderBehaviour.confirmationMode ?? body.confirmation_mode,
        confirmation_status: "waiting_payment",
        settlement_deadline: Date.now() + 300_000,
        paid_after_reads: orderBehaviour.paidAfterReads,
        reads: 0,
      };
      orders.set(order.id, order);
      return json(res, 200, orderReply(order));
    }
    if (method === "GET" && path === "/api/billing/orders") {
      return json(res, 200, { orders: [...orders.values()].filter((o) => o.user === user.key).map(orderReply) });
    }
    if (method === "POST" && path === "/api/billing/orders/delete") {
      let deleted = 0;
      for (const id of body?.order_ids ?? []) if (orders.get(id)?.user === user.key && orders.delete(id)) deleted += 1;
      return json(res, 200, { deleted });
    }
    let m = /^\/api\/billing\/orders\/([^/]+)(\/defer|\/proof)?$/.exec(path);
    if (m) {
      const order = orders.get(decodeURIComponent(m[1]));
      if (!order || order.user !== user.key) return refuse(res, 404, "订单不存在");
      if (method === "GET" && !m[2]) {
        order.reads += 1;
        if (order.status === "pending_payment" && order.paid_after_reads > 0 && order.reads >= order.paid_after_reads) {
          markPaid(user, order);
        }
        return json(res, 200, orderReply(order));
      }
      if (method === "POST" && m[2] === "/defer") return json(res, 200, { ok: true });
      if (method === "POST" && m[2] === "/proof") {
        const answer = orderBehaviour.proofAnswer;
        if (answer) {
          order.status = answer.status;
          return json(res, 200, { order_id: order.id, review_status: "rejected", decision: "reject", reasons: [], ...answer });
        }
        markPaid(user, order);
        return json(res, 200, { order_id: order.id, status: "paid", review_status: "approved", decision: "accept", reasons: [] });
      }
    }
    if (method === "POST" && path === "/api/support/requests") {
      const at = new Date().toISOString();
      const thread = {
        id: `sr_${randomBytes(4).toString("hex")}`,
        user: user.key,
        subject: String(body?.description ?? "").split("\n")[0],
        status: "open",
        unread_count: 0,
        updated_at: at,
        request: body,
        messages: [{ id: "m1", author_type: "user", body: body?.description, created_at: at }],
      };
      threads.push(thread);
      return json(res, 200, { data: threadReply(thread) });
    }
    if (method === "GET" && path === "/api/me/support/requests") {
      return json(res, 200, { data: threads.filter((t) => t.user === user.key).map(threadReply) });
    }
    m = /^\/api\/me\/support\/requests\/([^/]+)(\/read|\/messages)?$/.exec(path);
    if (m) {
      const thread = threads.find((t) => t.id === decodeURIComponent(m[1]) && t.user === user.key);
      if (!thread) return refuse(res, 404, "反馈不存在");
      if (method === "POST" && m[2] === "/read") {
        // Only what was read up to the message named counts as read.
        if (thread.messages.at(-1)?.id === body?.messageId) thread.unread_count = 0;
        return json(res, 200, { ok: true });
      }
      if (method === "POST" && m[2] === "/messages") {
        const at = new Date().toISOString();
        thread.messages.push({ id: `m${thread.messages.length + 1}`, author_type: "user", body: body?.body, created_at: at });
        thread.updated_at = at;
        return json(res, 200, { data: threadReply(thread) });
      }
      if (method === "DELETE" && !m[2]) {
        threads.splice(threads.indexOf(thread), 1);
        return json(res, 200, { ok: true });
      }
    }
    refuse(res, 404, "not found");
  }

  function markPaid(user, order) {
    order.status = "paid";
    order.paid_at = new Date().toISOString();
    order.confirmation_status = "confirmed";
    user.usage.monthly_remaining_calls += order.credits;
    for (const s of streams) if (s.user === user) writeEvent(s.res, "state.changed", { reason: "payment" });
  }

  function orderReply(order) {
    const { user: _user, settlement_deadline, paid_after_reads: _after, reads: _reads, ...reply } = order;
    const left = Math.max(0, settlement_deadline - Date.now());
    return { ...reply, settlement_remaining_ms: left, qr_display_remaining_ms: Math.min(60_000, left) };
  }

  function threadReply(thread) {
    const { user: _user, ...reply } = thread;
    return reply;
  }

  const api = {
    log,
    users,
    origin: "",
    /** How the next orders behave: { confirmationMode, paidAfterReads, proofAnswer }; unnamed fields keep their value. */
    setOrderBehaviour(change) {
      Object.assign(orderBehaviour, change);
    },
    resetOrderBehaviour() {
      Object.assign(orderBehaviour, { confirmationMode: null, paidAfterReads: 0, proofAnswer: null });
    },
    /** An order of an account made directly, with any reply fields; returns its id. */
    addOrder(email, fields = {}) {
      const id = fields.id ?? `ord_${randomBytes(6).toString("hex")}`;
      orders.set(id, {
        id,
        package_id: "standard_3000",
        provider: "manual_wechat_qr",
        status: "paid",
        review_status: "none",
        review_reason: null,
        amount_cents: 3000,
        credits: 3000,
        qr_image_url: null,
        expires_at: new Date(Date.now() + 900_000).toISOString(),
        payment_expired: false,
        created_at: new Date().toISOString(),
        paid_at: null,
        confirmation_mode: "proof",
        confirmation_status: "waiting_payment",
        settlement_deadline: Date.now() + 300_000,
        paid_after_reads: 0,
        reads: 0,
        ...fields,
        user: email.toLowerCase(),
      });
      return id;
    },
    ordersOf(email) {
      return [...orders.values()].filter((o) => o.user === email.toLowerCase()).map(orderReply);
    },
    /** Switches a failure on: mode "status" (default, with status and body), "drop" or "hang"; times -1 = until cleared. */
    fail({ path, method, mode = "status", status, body, times = -1 }) {
      failures.push({ path, method, mode, status, body, times });
    },
    clearFailures() {
      failures.length = 0;
    },
    /** Tells every open stream (of one account, when given) that the state changed. */
    emitStateChanged(email) {
      for (const s of streams) if (!email || s.user.key === email.toLowerCase()) writeEvent(s.res, "state.changed", { at: Date.now() });
    },
    closeStreams() {
      for (const s of streams) s.res.destroy();
      streams.clear();
    },
    openStreams() {
      return streams.size;
    },
    setUsage(email, change) {
      Object.assign(users.get(email.toLowerCase()).usage, change);
    },
    addThread(email, thread) {
      const id = thread.id ?? `sr_${randomBytes(4).toString("hex")}`;
      threads.push({ status: "open", messages: [], unread_count: 0, updated_at: new Date().toISOString(), ...thread, id, user: email.toLowerCase() });
      return id;
    },
    threadsOf(email) {
      return threads.filter((t) => t.user === email.toLowerCase()).map(threadReply);
    },
    revokeTokens(email) {
      for (const [token, key] of tokens) if (!email || key === email.toLowerCase()) tokens.delete(token);
    },
    requestsTo(path) {
      return log.filter((r) => r.path === path);
    },
  };

  async function control(req, res, path) {
    const body = (await readBody(req)) ?? {};
    switch (path) {
      case "/__fake/log":
        return json(res, 200, { log });
      case "/__fake/fail":
        api.fail({ ...body, path: body.pathPattern ? new RegExp(body.pathPattern) : body.path });
        return json(res, 200, { ok: true });
      case "/__fake/clear-failures":
        api.clearFailures();
        return json(res, 200, { ok: true });
      case "/__fake/emit":
        api.emitStateChanged(body.email);
        return json(res, 200, { ok: true });
      case "/__fake/close-streams":
        api.closeStreams();
        return json(res, 200, { ok: true });
      case "/__fake/usage":
        api.setUsage(body.email, body.usage ?? {});
        return json(res, 200, { ok: true });
      case "/__fake/seed": {
        // An account that exists before the test, as if registered earlier.
        const identifier = String(body.identifier ?? "").trim();
        const key = identifier.toLowerCase();
        if (!identifier || typeof body.password !== "string") return refuse(res, 400, "identifier and password needed");
        if (!users.has(key)) users.set(key, { key, id: randomUUID(), email: identifier, password: body.password, usage: defaultUsage(), installIds: [] });
        return json(res, 200, { ok: true });
      }
      case "/__fake/revoke":
        api.revokeTokens(body.email);
        return json(res, 200, { ok: true });
      default:
        return refuse(res, 404, "unknown control");
    }
  }

  const listener = (req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) json(res, 500, { error: { message: String(error) } });
      else res.destroy();
    });
  };
  const makeServer = () => (tls ? https.createServer({ cert: tls.cert, key: tls.key }, listener) : http.createServer(listener));
  const listen = (s, p) =>
    new Promise((resolve, reject) => {
      s.once("error", reject);
      s.listen(p, host, resolve);
    });
  const server = makeServer();
  await listen(server, port);
  const second = alsoPort === null ? null : makeServer();
  if (second) await listen(second, alsoPort);
  const actualPort = server.address().port;
  const origin = `${tls ? "https" : "http"}://${host}:${actualPort}`;
  api.origin = origin;
  // Keep the event streams alive through proxies and idle timers.
  const heartbeat = setInterval(() => {
    for (const s of streams) s.res.write(": ping\n\n");
  }, 15_000);
  heartbeat.unref();

  return {
    ...api,
    port: actualPort,
    origin,
    baseUrl: `${origin}/v1`,
    async close() {
      clearInterval(heartbeat);
      api.closeStreams();
      for (const s of [server, second]) {
        if (!s) continue;
        s.closeAllConnections?.();
        await new Promise((resolve) => s.close(resolve));
      }
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const args = process.argv.slice(2);
  const value = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const tls = args.includes("--https") ? { cert: readFileSync(value("--cert")), key: readFileSync(value("--key")) } : null;
  const gateway = await startFakeGateway({
    port: Number(value("--port") ?? 0),
    tls,
    responsesUpstream: value("--responses-upstream") ?? null,
    alsoPort: value("--also-port") === undefined ? null : Number(value("--also-port")),
  });
  process.stdout.write(`${JSON.stringify({ url: gateway.origin, baseUrl: gateway.baseUrl })}\n`);
  const stop = () => gateway.close().then(() => process.exit(0));
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
  // Started by another program: its end (standard input closed) ends the gateway too.
  if (args.includes("--stdin-lifeline")) {
    process.stdin.on("end", stop);
    process.stdin.resume();
  }
}
