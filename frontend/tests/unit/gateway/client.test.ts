import { afterEach, describe, expect, it, vi } from "vitest";
import { createGatewayClient, type GatewayClient } from "../../../src/gateway/client";
import { isAuthError, LlmApiError } from "../../../src/gateway/errors";
import { maskDeviceToken } from "../../../src/gateway/records";
import { jsonResponse, recordingFetch, streamResponse, type Responder } from "../../fakes/fakeFetch";

const BASE = "https://gw.test/v1";

function clientWith(responder?: Responder, monotonicNow?: () => number) {
  const { fetch, requests } = recordingFetch(responder);
  const client = createGatewayClient({ baseUrl: BASE, fetch, monotonicNow });
  return { client, requests };
}

const STATE_REPLY = {
  usage: {},
  quota: { week_used_calls: 3, week_daily_calls: [1, 2, 3, 4, 5, 6, 7, 8] },
  credits: { data: [] },
  referral: {},
};

afterEach(() => {
  vi.useRealTimers();
});

describe("base URL", () => {
  it.each([
    ["  https://gw.test/v1/  ", "https://gw.test/api/me/state"],
    ["https://gw.test/v1", "https://gw.test/api/me/state"],
    ["https://gw.test///", "https://gw.test/api/me/state"],
    ["https://gw.test/base", "https://gw.test/base/api/me/state"],
    ["https://gw.test/v1/v1", "https://gw.test/v1/api/me/state"],
  ])("%j sends to %s", async (baseUrl, expected) => {
    const { fetch, requests } = recordingFetch(() => jsonResponse(200, STATE_REPLY));
    await createGatewayClient({ baseUrl, fetch }).getState("tok");
    expect(requests[0].url).toBe(expected);
  });
});

describe("refused replies", () => {
  it.each([
    [500, "<html>oops</html>", "LLM API request failed (500)"],
    [400, { error: { message: "邮箱已被注册" } }, "邮箱已被注册"],
    [404, { error: null }, "LLM API request failed (404)"],
    [502, "", "LLM API request failed (502)"],
    [429, { error: { code: "busy" } }, "LLM API request failed (429)"],
  ])("status %i with body %j fails with %j", async (status, body, message) => {
    const { client } = clientWith(() => jsonResponse(status, body));
    const failure = await client.getState("tok").catch((e) => e);
    expect(failure).toBeInstanceOf(LlmApiError);
    expect(failure).toMatchObject({ name: "LlmApiError", message, status });
  });

  it.each([
    [401, true],
    [403, true],
    [400, false],
    [500, false],
  ])("isAuthError for status %i is %s", (status, expected) => {
    expect(isAuthError(new LlmApiError("x", status))).toBe(expected);
  });

  it("isAuthError is false for anything that is not a gateway refusal", () => {
    expect(isAuthError(Object.assign(new Error("x"), { status: 401 }))).toBe(false);
    expect(isAuthError("401")).toBe(false);
  });
});

describe("logout", () => {
  it("takes a 401 as success and a 403 as failure", async () => {
    await expect(clientWith(() => jsonResponse(401, {})).client.logout("tok")).resolves.toBeUndefined();
    await expect(clientWith(() => jsonResponse(403, {})).client.logout("tok")).rejects.toMatchObject({ status: 403 });
  });

  it("sends the bearer and no body", async () => {
    const { client, requests } = clientWith();
    await client.logout("tok");
    expect(requests[0]).toMatchObject({ method: "POST", url: "https://gw.test/api/auth/logout", body: undefined });
    expect(requests[0].headers).toEqual({ authorization: "Bearer tok" });
  });
});

describe("maskDeviceToken", () => {
  it.each([
    ["abcdefghijk", "••••"],
    ["  abcdefghijk  ", "••••"],
    ["abcdefghijkl", "abcdef...ijkl"],
    ["wl-dev-key-0123456789", "wl-dev...6789"],
    ["", "••••"],
  ])("%j shows as %j", (token, shown) => {
    expect(maskDeviceToken(token)).toBe(shown);
  });
});

describe("loginOrRegister", () => {
  const LOGIN_REPLY = { user_id: "u1", device_id: "d1", device_token: "wl-dev-key-abcdef123456" };

  it.each([
    {
      name: "empty invite, blank install id, login mode with a code",
      request: { identifier: " a@b.cn ", password: " pw ", inviteCode: "", installId: "   ", mode: "login" as const, verificationCode: "123456" },
      body: { identifier: "a@b.cn", password: " pw ", mode: "login" },
    },
    {
      name: "register with everything",
      request: {
        identifier: "a@b.cn",
        password: "pw",
        inviteCode: " GPT42 ",
        installId: "wren_codex_install_x",
        mode: "register" as const,
        stableDeviceId: " dev-1 ",
        verificationCode: " 654321 ",
      },
      body: {
        identifier: "a@b.cn",
        password: "pw",
        invite_code: "GPT42",
        install_id: "wren_codex_install_x",
        stable_device_id: "dev-1",
        mode: "register",
        verification_code: "654321",
      },
    },
    {
      name: "register with an empty code",
      request: { identifier: "a@b.cn", password: "pw", mode: "register" as const, verificationCode: "  " },
      body: { identifier: "a@b.cn", password: "pw", mode: "register" },
    },
    {
      name: "no mode at all",
      request: { identifier: "a@b.cn", password: "pw" },
      body: { identifier: "a@b.cn", password: "pw" },
    },
  ])("$name", async ({ request, body }) => {
    const { client, requests } = clientWith(() => jsonResponse(200, LOGIN_REPLY));
    const session = await client.loginOrRegister(request);
    expect(requests[0].url).toBe("https://gw.test/api/auth/login");
    expect(requests[0].headers).toEqual({ "content-type": "application/json" });
    expect(requests[0].body).toEqual(body);
    expect(Object.keys(requests[0].body as object)).toEqual(Object.keys(body));
    expect(session).toEqual({
      userId: "u1",
      deviceId: "d1",
      deviceToken: LOGIN_REPLY.device_token,
      displayToken: "wl-dev...3456",
      accountEmail: request.identifier.trim(),
    });
  });

  it.each([
    [{ identifier: "   ", password: "pw" }, "请输入邮箱"],
    [{ identifier: "a@b.cn", password: "" }, "请输入密码"],
  ])("refuses %j before any request", async (request, message) => {
    const { client, requests } = clientWith();
    await expect(client.loginOrRegister(request)).rejects.toThrow(message);
    expect(requests).toHaveLength(0);
  });
});

describe("requests", () => {
  it("sends the bearer on every call after login and never on the four before it", async () => {
    const { client, requests } = clientWith((r) => jsonResponse(200, r.url.endsWith("/state") ? STATE_REPLY : {}));
    await client.sendRegistrationEmailCode(" a@b.cn ");
    await client.sendPasswordResetCode("a@b.cn");
    await client.resetPassword(" a@b.cn ", " 123456 ", " new pass ");
    await client.getState("t");
    await client.getBillingPackages("t");
    await client.markReferralConfigured("t");
    await client.getManualPaymentOrders("t");
    await client.getMySupportRequests("t");
    await client.deleteManualPaymentOrders("t", ["o1", "o2"]);
    expect(requests.map((r) => [r.method, r.url.replace("https://gw.test", ""), r.headers.authorization ?? null, r.body ?? null])).toEqual([
      ["POST", "/api/auth/email-code", null, { email: "a@b.cn" }],
      ["POST", "/api/auth/password-reset/code", null, { email: "a@b.cn" }],
      ["POST", "/api/auth/password-reset", null, { email: "a@b.cn", verification_code: "123456", new_password: " new pass " }],
      ["GET", "/api/me/state", "Bearer t", null],
      ["GET", "/api/billing/packages", "Bearer t", null],
      ["POST", "/api/referrals/configured", "Bearer t", null],
      ["GET", "/api/billing/orders", "Bearer t", null],
      ["GET", "/api/me/support/requests", "Bearer t", null],
      ["POST", "/api/billing/orders/delete", "Bearer t", { order_ids: ["o1", "o2"] }],
    ]);
    for (const r of requests) {
      expect(r.headers["content-type"] === "application/json").toBe(r.body !== undefined);
    }
  });

  // An id is one path segment whatever it holds, so the bearer token can only reach the path it was meant for.
  const HOSTILE_IDS = ["../../auth/logout", "a/b", "x?admin=1", "o#frag", "%2e%2e", "...", "订单 1"];
  const ID_CALLS: [string, (c: GatewayClient, id: string) => Promise<unknown>, string, string][] = [
    ["getManualPaymentOrder", (c, id) => c.getManualPaymentOrder("t", id), "/api/billing/orders/", ""],
    ["deferManualPaymentOrder", (c, id) => c.deferManualPaymentOrder("t", id), "/api/billing/orders/", "/defer"],
    ["submitManualPaymentProof", (c, id) => c.submitManualPaymentProof("t", id, "data:image/png;base64,AA=="), "/api/billing/orders/", "/proof"],
    ["markSupportRequestRead", (c, id) => c.markSupportRequestRead("t", id, "m1"), "/api/me/support/requests/", "/read"],
    ["replyToSupportRequest", (c, id) => c.replyToSupportRequest("t", id, "hi"), "/api/me/support/requests/", "/messages"],
    ["deleteSupportRequest", (c, id) => c.deleteSupportRequest("t", id), "/api/me/support/requests/", ""],
  ];
  it.each(ID_CALLS.flatMap(([name, call, prefix, suffix]) => HOSTILE_IDS.map((id) => [name, id, call, prefix, suffix] as const)))(
    "%s keeps id %j inside its own path",
    async (_name, id, call, prefix, suffix) => {
      const { client, requests } = clientWith(() => jsonResponse(200, {}));
      await call(client, id);
      const url = new URL(requests[0].url);
      expect(url.origin).toBe("https://gw.test");
      expect(url.search).toBe("");
      expect(url.hash).toBe("");
      expect(url.pathname).toBe(prefix + encodeURIComponent(id) + suffix);
      expect(decodeURIComponent(url.pathname.slice(prefix.length, url.pathname.length - suffix.length))).toBe(id);
    },
  );

  it.each(ID_CALLS.flatMap(([name, call]) => ["", ".", ".."].map((id) => [name, id, call] as const)))(
    "%s refuses id %j, which URL parsing would fold into the parent path",
    async (_name, id, call) => {
      const { client, requests } = clientWith(() => jsonResponse(200, {}));
      await expect(call(client, id)).rejects.toThrow(new Error("编号无效，请刷新后重试"));
      expect(requests).toHaveLength(0);
    },
  );

  it("sends the thread and order bodies in their own key conventions", async () => {
    const { client, requests } = clientWith(() => jsonResponse(200, { data: { id: "t1" } }));
    await client.markSupportRequestRead("t", "t1", "m9");
    await client.replyToSupportRequest("t", "t1", "你好");
    await client.submitSupportRequest("t", { topic: "quota", problem_text: "x" });
    await client.createManualPaymentOrder("t", "standard_3000", "wechat");
    expect(requests.map((r) => r.body)).toEqual([
      { messageId: "m9" },
      { body: "你好" },
      { topic: "quota", problem_text: "x" },
      { package_id: "standard_3000", provider: "wechat", confirmation_mode: "receipt_auto" },
    ]);
  });
});

describe("getState", () => {
  it("fills every usage default from an empty usage object", async () => {
    const { client } = clientWith(() => jsonResponse(200, { ...STATE_REPLY, account_email: "   " }));
    const state = await client.getState("t");
    expect(state.accountEmail).toBeUndefined();
    expect(state.usage).toEqual({
      todayTokens: 0,
      monthTokens: 0,
      monthlyFreeCalls: 0,
      monthlyUsedCalls: 0,
      monthlyRemainingCalls: 0,
      referralBonusCalls: 0,
      purchasedCreditCalls: 0,
      monthlyTotalAvailableCalls: 0,
      billableCalls: 0,
      estimatedOverageCents: 0,
      overagePriceCentsPerCall: 0,
      overageEnabled: false,
      remainingQuotaPercent: 0,
      lastError: null,
    });
    expect(state.quotaDetails.weekDailyCalls).toEqual([1, 2, 3, 4, 5, 6, 7]);
  });

  it("converts the usage numbers and keeps a trimmed e-mail", async () => {
    const { client } = clientWith(() =>
      jsonResponse(200, {
        ...STATE_REPLY,
        account_email: "  me@x.cn ",
        usage: { monthly_remaining_calls: "42", today_tokens: null, overage_enabled: true, last_error: "上游忙" },
      }),
    );
    const state = await client.getState("t");
    expect(state.accountEmail).toBe("me@x.cn");
    expect(state.usage).toMatchObject({ monthlyRemainingCalls: 42, todayTokens: 0, overageEnabled: true, lastError: "上游忙" });
  });

  it.each([
    {
      name: "month list without a month total gives no month series",
      quota: { month_daily_calls: [1, 2] },
      expected: {},
      absent: ["monthUsedCalls", "monthDailyCalls"],
    },
    {
      name: "40 daily entries are cut to 31",
      quota: { month_used_calls: 9, month_daily_calls: Array.from({ length: 40 }, (_, i) => i) },
      expected: { monthUsedCalls: 9, monthDailyCalls: Array.from({ length: 31 }, (_, i) => i) },
    },
    {
      name: "year series needs both parts and is cut to 12",
      quota: { year_used_calls: 5, year_monthly_calls: Array.from({ length: 14 }, () => 1) },
      expected: { yearUsedCalls: 5, yearMonthlyCalls: Array.from({ length: 12 }, () => 1) },
    },
    {
      name: "a year total that is not a number gives no year series",
      quota: { year_used_calls: "5", year_monthly_calls: [1] },
      expected: {},
      absent: ["yearUsedCalls", "yearMonthlyCalls"],
    },
  ])("quota: $name", async ({ quota, expected, absent = [] }) => {
    const { client } = clientWith(() => jsonResponse(200, { ...STATE_REPLY, quota: { week_daily_calls: [], ...quota } }));
    const state = await client.getState("t");
    expect(state.quotaDetails).toMatchObject(expected);
    for (const key of absent) expect(state.quotaDetails).not.toHaveProperty(key);
  });

  it.each([
    [{}, 2000],
    [{ monthly_bonus_cap_calls: 500 }, 500],
    [{ lifetime_bonus_cap_calls: 800, monthly_bonus_cap_calls: 500 }, 800],
  ])("referral %j gives the lifetime cap %i", async (referral, cap) => {
    const { client } = clientWith(() => jsonResponse(200, { ...STATE_REPLY, referral }));
    expect((await client.getState("t")).referralInfo.lifetimeBonusCapCalls).toBe(cap);
  });

  it("reads the referral task and records with their defaults", async () => {
    const { client } = clientWith(() =>
      jsonResponse(200, {
        ...STATE_REPLY,
        credits: { data: [{ id: "g1", source_type: "signup", amount_calls: 100, remaining_calls: 80 }] },
        referral: {
          referral_code: "GPT1",
          invitee_task: { status: "pending", required_calls: 3, window_hours: 72 },
          records: [{ account: "a***@b.cn", signup_reward_calls: 200, recharge_reward_calls: null }],
        },
      }),
    );
    const state = await client.getState("t");
    expect(state.creditGrants[0]).toMatchObject({ id: "g1", sourceType: "signup", amountCalls: 100, remainingCalls: 80 });
    expect(state.referralInfo.inviteeTask).toMatchObject({ status: "pending", requiredCalls: 3, windowHours: 72 });
    expect(state.referralInfo.records).toEqual([
      { account: "a***@b.cn", signupRewardCalls: 200, activeRewardCalls: undefined, rechargeRewardCalls: 0, invitedAt: undefined, status: undefined },
    ]);
    const bare = await clientWith(() => jsonResponse(200, STATE_REPLY)).client.getState("t");
    expect(bare.referralInfo.inviteeTask).toBeNull();
    expect(bare.referralInfo.records).toBeUndefined();
  });

  it.each([
    ["usage", { ...STATE_REPLY, usage: undefined }],
    ["quota", { ...STATE_REPLY, quota: undefined }],
    ["week series", { ...STATE_REPLY, quota: { week_used_calls: 1 } }],
    ["credits.data", { ...STATE_REPLY, credits: {} }],
    ["referral", { ...STATE_REPLY, referral: null }],
  ])("a reply without %s fails with one sentence for the page", async (_part, reply) => {
    const { client } = clientWith(() => jsonResponse(200, reply));
    await expect(client.getState("t")).rejects.toThrow(new Error("账户信息暂时不完整，请稍后重试"));
  });
});

describe("billing records", () => {
  it("fills the package and order defaults", async () => {
    const { client } = clientWith((r) =>
      jsonResponse(
        200,
        r.url.endsWith("/packages")
          ? { data: [{ id: "p1", name: "标准包", price_cents: 3000 }] }
          : { orders: [{ id: "o1", package_id: "p1", qr_display_remaining_ms: 5000 }] },
      ),
    );
    expect(await client.getBillingPackages("t")).toEqual([
      { id: "p1", kind: "credit_package", name: "标准包", priceCents: 3000, callCredits: undefined, validDays: undefined, manualWechatQrUrl: undefined },
    ]);
    const [order] = await client.getManualPaymentOrders("t");
    expect(order).toMatchObject({
      id: "o1",
      packageId: "p1",
      confirmationMode: "proof",
      confirmationStatus: "waiting_payment",
      qrDisplayRemainingMs: 5000,
    });
    expect("settlementRemainingMs" in order).toBe(false);
  });

  it.each([
    [300_000, 200, 60_000],
    [30_000, 200, 28_800],
    [900, 200, 0],
  ])("an order created with %i ms to settle after %i ms shows the QR for %i ms", async (settlement, elapsed, shown) => {
    let clock = 1_000;
    const { client } = clientWith(
      () => {
        clock += elapsed;
        return jsonResponse(200, { id: "o1", settlement_remaining_ms: settlement });
      },
      () => clock,
    );
    const order = await client.createManualPaymentOrder("t", "p1", "wechat");
    expect(order.qrDisplayRemainingMs).toBe(shown);
    expect(order.settlementRemainingMs).toBe(settlement);
  });

  it("the order reads carry the review reason and the creation does not", async () => {
    const order = { id: "o1", review_status: "rejected", review_reason: "截图不完整", settlement_remaining_ms: 1000 };
    const { client } = clientWith((r) => jsonResponse(200, r.url.endsWith("/orders") && r.method === "GET" ? { orders: [order] } : order));
    expect(await client.getManualPaymentOrder("t", "o1")).toMatchObject({ reviewStatus: "rejected", reviewReason: "截图不完整" });
    expect((await client.getManualPaymentOrders("t"))[0]).toMatchObject({ reviewStatus: "rejected", reviewReason: "截图不完整" });
    const created = await client.createManualPaymentOrder("t", "p1", "wechat");
    expect(created.reviewStatus).toBe("rejected");
    expect("reviewReason" in created).toBe(false);
  });

  it("an order created without a settlement time has no remaining times", async () => {
    const { client } = clientWith(() => jsonResponse(200, { id: "o1" }));
    const order = await client.createManualPaymentOrder("t", "p1", "wechat");
    expect("qrDisplayRemainingMs" in order || "settlementRemainingMs" in order).toBe(false);
  });

  it("an order read again counts its remaining times down by the time the reply took", async () => {
    let clock = 0;
    const { client } = clientWith(
      () => {
        clock += 1_500;
        return jsonResponse(200, { id: "o1", qr_display_remaining_ms: 1_000, settlement_remaining_ms: 10_000 });
      },
      () => clock,
    );
    const order = await client.getManualPaymentOrder("t", "o1");
    expect(order).toMatchObject({ qrDisplayRemainingMs: 0, settlementRemainingMs: 8_500 });
  });

  it("reads the proof verdict", async () => {
    const { client } = clientWith(() =>
      jsonResponse(200, { order_id: "o1", status: "paid", review_status: "approved", decision: "accept", reasons: [] }),
    );
    expect(await client.submitManualPaymentProof("t", "o1", "data:x")).toEqual({
      orderId: "o1",
      status: "paid",
      reviewStatus: "approved",
      decision: "accept",
      reasons: [],
    });
  });
});

describe("time limits", () => {
  function hangingFetch() {
    const signals: AbortSignal[] = [];
    const responder: Responder = (r) =>
      new Promise((_, reject) => {
        signals.push(r.signal!);
        r.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    return { responder, signals };
  }

  it("a support request that hangs fails after 15 s with the timeout sentence and aborts its request", async () => {
    vi.useFakeTimers();
    const { responder, signals } = hangingFetch();
    const { client } = clientWith(responder);
    const result = client.submitSupportRequest("t", { topic: "x" }).catch((e) => e);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await result).message).toBe("发送超时，请检查网络后重试");
    expect(signals[0].aborted).toBe(true);
  });

  it("a support request that wins the race leaves no timer behind", async () => {
    vi.useFakeTimers();
    const { client } = clientWith(() => jsonResponse(200, { id: "s1" }));
    await expect(client.submitSupportRequest("t", {})).resolves.toEqual({ id: "s1" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an order creation aborted by its limit fails with the order timeout sentence", async () => {
    vi.useFakeTimers();
    const { responder } = hangingFetch();
    const { client } = clientWith(responder);
    const result = client.createManualPaymentOrder("t", "p1", "wechat").catch((e) => e);
    await vi.advanceTimersByTimeAsync(15_000);
    expect((await result).message).toBe("创建订单超时，请检查网络后重试");
  });

  it("an order creation refused before its limit passes the refusal on and clears the timer", async () => {
    vi.useFakeTimers();
    const { client } = clientWith(() => jsonResponse(409, { error: { message: "套餐已下架" } }));
    await expect(client.createManualPaymentOrder("t", "p1", "wechat")).rejects.toMatchObject({ message: "套餐已下架", status: 409 });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("state event stream", () => {
  async function runStream(chunks: (string | Uint8Array)[]) {
    const stream = streamResponse(chunks);
    const { client, requests } = clientWith(() => stream.response);
    const lines: string[] = [];
    const failure = await client
      .subscribeToStateEvents("tok", (line) => lines.push(line), new AbortController().signal)
      .catch((e) => e);
    return { lines, failure, requests, cancelled: stream.wasCancelled() };
  }

  it.each([
    { name: "an event line split across two reads", chunks: ["event: state.chan", "ged\ndata: {}\n\n"], count: 1 },
    { name: "a data line that merely mentions an event", chunks: ["data: event: state.changed\n\n"], count: 0 },
    { name: "two event lines in one chunk", chunks: ["event: ready\ndata: 1\n\nevent: state.changed\ndata: 2\n\n"], count: 2 },
    { name: "CRLF line ends split between reads", chunks: ["event: ready\r", "\nid: 3\r\n"], count: 1 },
    { name: "an unfinished last line", chunks: ["event: state.changed"], count: 0 },
    { name: "comments and other events", chunks: [": ping\nevent: other\nevent:ready\n"], count: 0 },
  ])("$name reports $count event(s) and ends with the disconnect sentence", async ({ chunks, count }) => {
    const { lines, failure, requests } = await runStream(chunks);
    expect(lines).toHaveLength(count);
    expect(failure.message).toBe("状态推送连接已断开");
    expect(requests[0].headers).toEqual({ authorization: "Bearer tok", accept: "text/event-stream" });
  });

  it("decodes a character whose bytes arrive in different reads", async () => {
    // "你" is e4 bd a0 and "好" e5 a5 bd: each is cut between two reads.
    const head = new TextEncoder().encode("event: ready ");
    const { lines } = await runStream([
      Uint8Array.of(...head, 0xe4),
      Uint8Array.of(0xbd, 0xa0, 0xe5, 0xa5),
      Uint8Array.of(0xbd, 0x0a),
    ]);
    expect(lines).toEqual(["event: ready 你好"]);
  });

  it.each([401, 503])("a refused stream (%i) fails with its status", async (status) => {
    const { client } = clientWith(() => jsonResponse(status, {}));
    await expect(client.subscribeToStateEvents("t", () => undefined, new AbortController().signal)).rejects.toThrow(
      `状态推送连接失败（${status}）`,
    );
  });

  it("a reply without a body fails like a refusal", async () => {
    const { client } = clientWith(() => new Response(null, { status: 204 }));
    await expect(client.subscribeToStateEvents("t", () => undefined, new AbortController().signal)).rejects.toThrow(
      "状态推送连接失败（204）",
    );
  });

  it("an abort ends the stream with an abort error and cancels the reader", async () => {
    const stream = streamResponse(["event: ready\n"], { keepOpen: true });
    const { client } = clientWith(() => stream.response);
    const controller = new AbortController();
    const lines: string[] = [];
    const done = client
      .subscribeToStateEvents("t", (line) => {
        lines.push(line);
        controller.abort();
      }, controller.signal)
      .catch((e) => e);
    const failure = await done;
    expect(lines).toEqual(["event: ready"]);
    expect(failure.name).toBe("AbortError");
    await Promise.resolve();
    expect(stream.wasCancelled()).toBe(true);
  });
});
