import { LlmApiError } from "./errors";
import { readStateEvents } from "./eventStream";
import {
  asObject,
  maskDeviceToken,
  toAccountState,
  toBillingPackage,
  toManualPaymentOrderBase,
  toPaymentProofResult,
  type AccountState,
  type BillingPackage,
  type CodeSendResult,
  type DeviceSession,
  type ManualPaymentOrder,
  type PaymentProofResult,
  type Reply,
} from "./records";

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;
export type AuthMode = "login" | "register" | "reset";

export interface LoginRequest {
  identifier: string;
  password: string;
  inviteCode?: string | null;
  installId?: string | null;
  mode?: "login" | "register" | null;
  stableDeviceId?: string | null;
  verificationCode?: string | null;
}

export interface GatewayClient {
  sendRegistrationEmailCode(email: string): Promise<CodeSendResult>;
  sendPasswordResetCode(email: string): Promise<CodeSendResult>;
  resetPassword(email: string, code: string, newPassword: string): Promise<void>;
  loginOrRegister(request: LoginRequest): Promise<DeviceSession>;
  logout(token: string): Promise<void>;
  getState(token: string): Promise<AccountState>;
  subscribeToStateEvents(token: string, onEvent: (line: string) => void, signal: AbortSignal): Promise<never>;
  markReferralConfigured(token: string): Promise<Reply>;
  getBillingPackages(token: string): Promise<BillingPackage[]>;
  createManualPaymentOrder(token: string, packageId: string, provider: string): Promise<ManualPaymentOrder>;
  getManualPaymentOrder(token: string, orderId: string): Promise<ManualPaymentOrder>;
  getManualPaymentOrders(token: string): Promise<ManualPaymentOrder[]>;
  deleteManualPaymentOrders(token: string, orderIds: string[]): Promise<unknown>;
  deferManualPaymentOrder(token: string, orderId: string): Promise<void>;
  submitManualPaymentProof(token: string, orderId: string, imageDataUrl: string): Promise<PaymentProofResult>;
  submitSupportRequest(token: string, request: Record<string, unknown>): Promise<Reply>;
  getMySupportRequests(token: string): Promise<unknown>;
  markSupportRequestRead(token: string, threadId: string, messageId: string): Promise<void>;
  replyToSupportRequest(token: string, threadId: string, body: string): Promise<unknown>;
  deleteSupportRequest(token: string, threadId: string): Promise<void>;
}

export interface GatewayClientOptions {
  baseUrl: string;
  fetch?: FetchFn;
  /** Monotonic milliseconds, for the payment countdowns. */
  monotonicNow?: () => number;
}

export const REQUEST_LIMIT_MS = 15_000;
const SUPPORT_TIMEOUT_TEXT = "发送超时，请检查网络后重试";
const ORDER_TIMEOUT_TEXT = "创建订单超时，请检查网络后重试";
const INVALID_ID_TEXT = "编号无效，请刷新后重试";
const QR_DISPLAY_CAP_MS = 60_000;
const QR_DISPLAY_MARGIN_MS = 1_000;

export function normalizeGatewayBaseUrl(baseUrl: string): string {
  return baseUrl.trim().replace(/\/+$/, "").replace(/\/v1$/, "");
}

async function readGatewayReply(response: Response): Promise<Reply> {
  let body: Reply = {};
  try {
    const text = await response.text();
    if (text) body = asObject(JSON.parse(text));
  } catch {
    body = {};
  }
  if (response.status < 200 || response.status > 299) {
    const error = body.error;
    const message =
      error && typeof error === "object" && "message" in error && (error as Reply).message != null
        ? String((error as Reply).message)
        : `LLM API request failed (${response.status})`;
    throw new LlmApiError(message, response.status);
  }
  return body;
}

function optionalTrimmed(value: string | null | undefined): string | undefined {
  const trimmed = (value ?? "").trim();
  return trimmed ? trimmed : undefined;
}

function remaining(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

// Ids go into the request path as one encoded component each, so an id holding "/", "?" or "#"
// cannot point the bearer token at another path of the gateway. An id that is empty or a dot
// segment would still be folded into the parent path by URL parsing, so it is refused.
function segment(id: string): string {
  const encoded = encodeURIComponent(String(id));
  if (encoded === "" || encoded === "." || encoded === "..") {
    throw new Error(INVALID_ID_TEXT);
  }
  return encoded;
}

export function createGatewayClient(options: GatewayClientOptions): GatewayClient {
  const base = normalizeGatewayBaseUrl(options.baseUrl);
  const fetchFn: FetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const monotonicNow = options.monotonicNow ?? (() => performance.now());

  function send(method: string, path: string, token?: string, body?: unknown, signal?: AbortSignal): Promise<Response> {
    const headers: Record<string, string> = {};
    if (token !== undefined) headers.authorization = `Bearer ${token}`;
    const init: RequestInit = { method, headers };
    if (body !== undefined) {
      headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    if (signal) init.signal = signal;
    return fetchFn(base + path, init);
  }

  async function call(method: string, path: string, token?: string, body?: unknown, signal?: AbortSignal): Promise<Reply> {
    return readGatewayReply(await send(method, path, token, body, signal));
  }

  async function sendCode(path: string, email: string): Promise<CodeSendResult> {
    const reply = await call("POST", path, undefined, { email: email.trim() });
    return { expiresInSeconds: reply.expires_in_seconds };
  }

  return {
    sendRegistrationEmailCode: (email) => sendCode("/api/auth/email-code", email),
    sendPasswordResetCode: (email) => sendCode("/api/auth/password-reset/code", email),

    async resetPassword(email, code, newPassword) {
      await call("POST", "/api/auth/password-reset", undefined, {
        email: email.trim(),
        verification_code: code.trim(),
        new_password: newPassword,
      });
    },

    async loginOrRegister(request) {
      const identifier = request.identifier.trim();
      if (!identifier) throw new Error("请输入邮箱");
      if (!request.password) throw new Error("请输入密码");
      const body: Record<string, string> = { identifier, password: request.password };
      const inviteCode = optionalTrimmed(request.inviteCode);
      if (inviteCode) body.invite_code = inviteCode;
      const installId = optionalTrimmed(request.installId);
      if (installId) body.install_id = installId;
      const stableDeviceId = optionalTrimmed(request.stableDeviceId);
      if (stableDeviceId) body.stable_device_id = stableDeviceId;
      if (request.mode) body.mode = request.mode;
      const code = optionalTrimmed(request.verificationCode);
      if (request.mode === "register" && code) body.verification_code = code;
      const reply = await call("POST", "/api/auth/login", undefined, body);
      const deviceToken = String(reply.device_token ?? "");
      return {
        userId: String(reply.user_id ?? ""),
        deviceId: String(reply.device_id ?? ""),
        deviceToken,
        displayToken: maskDeviceToken(deviceToken),
        accountEmail: identifier,
      };
    },

    async logout(token) {
      const response = await send("POST", "/api/auth/logout", token);
      if (response.status === 401) return;
      await readGatewayReply(response);
    },

    async getState(token) {
      return toAccountState(await call("GET", "/api/me/state", token));
    },

    async subscribeToStateEvents(token, onEvent, signal) {
      const response = await fetchFn(base + "/api/me/events", {
        method: "GET",
        headers: { authorization: `Bearer ${token}`, accept: "text/event-stream" },
        signal,
      });
      return readStateEvents(response, onEvent, signal);
    },

    markReferralConfigured: (token) => call("POST", "/api/referrals/configured", token),

    async getBillingPackages(token) {
      const reply = await call("GET", "/api/billing/packages", token);
      const data = Array.isArray(reply.data) ? reply.data : [];
      return data.map((p) => toBillingPackage(asObject(p)));
    },

    async createManualPaymentOrder(token, packageId, provider) {
      const started = monotonicNow();
      const controller = new AbortController();
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        controller.abort();
      }, REQUEST_LIMIT_MS);
      try {
        const reply = await call(
          "POST",
          "/api/billing/orders",
          token,
          { package_id: packageId, provider, confirmation_mode: "receipt_auto" },
          controller.signal,
        );
        const order = toManualPaymentOrderBase(reply);
        const settlement = remaining(reply.settlement_remaining_ms);
        if (settlement !== undefined) {
          const elapsed = monotonicNow() - started;
          order.qrDisplayRemainingMs = Math.max(0, Math.min(QR_DISPLAY_CAP_MS, settlement - elapsed - QR_DISPLAY_MARGIN_MS));
        }
        if (reply.settlement_remaining_ms !== undefined) {
          order.settlementRemainingMs = reply.settlement_remaining_ms as number;
        }
        return order;
      } catch (error) {
        if (timedOut) throw new Error(ORDER_TIMEOUT_TEXT);
        throw error;
      } finally {
        clearTimeout(timer);
      }
    },

    async getManualPaymentOrder(token, orderId) {
      const started = monotonicNow();
      const reply = await call("GET", `/api/billing/orders/${segment(orderId)}`, token);
      const elapsed = monotonicNow() - started;
      const order = { ...toManualPaymentOrderBase(reply), reviewReason: reply.review_reason };
      const qr = remaining(reply.qr_display_remaining_ms);
      if (qr !== undefined) order.qrDisplayRemainingMs = Math.max(0, qr - elapsed);
      const settlement = remaining(reply.settlement_remaining_ms);
      if (settlement !== undefined) order.settlementRemainingMs = Math.max(0, settlement - elapsed);
      return order;
    },

    async getManualPaymentOrders(token) {
      const reply = await call("GET", "/api/billing/orders", token);
      const orders = Array.isArray(reply.orders) ? reply.orders : [];
      return orders.map((raw) => {
        const r = asObject(raw);
        const order = { ...toManualPaymentOrderBase(r), reviewReason: r.review_reason };
        if (r.qr_display_remaining_ms !== undefined) order.qrDisplayRemainingMs = r.qr_display_remaining_ms as number;
        if (r.settlement_remaining_ms !== undefined) order.settlementRemainingMs = r.settlement_remaining_ms as number;
        return order;
      });
    },

    async deleteManualPaymentOrders(token, orderIds) {
      const reply = await call("POST", "/api/billing/orders/delete", token, { order_ids: orderIds });
      return reply.deleted;
    },

    async deferManualPaymentOrder(token, orderId) {
      await call("POST", `/api/billing/orders/${segment(orderId)}/defer`, token);
    },

    async submitManualPaymentProof(token, orderId, imageDataUrl) {
      const reply = await call("POST", `/api/billing/orders/${segment(orderId)}/proof`, token, {
        proof_image_base64: imageDataUrl,
      });
      return toPaymentProofResult(reply);
    },

    submitSupportRequest(token, request) {
      const controller = new AbortController();
      let timer: ReturnType<typeof setTimeout> | undefined;
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => {
          controller.abort();
          reject(new Error(SUPPORT_TIMEOUT_TEXT));
        }, REQUEST_LIMIT_MS);
      });
      const request$ = call("POST", "/api/support/requests", token, request, controller.signal);
      // The losing side of the race must not surface as an unhandled rejection.
      request$.catch(() => undefined);
      return Promise.race([request$, timeout]).finally(() => clearTimeout(timer));
    },

    async getMySupportRequests(token) {
      return (await call("GET", "/api/me/support/requests", token)).data;
    },

    async markSupportRequestRead(token, threadId, messageId) {
      await call("POST", `/api/me/support/requests/${segment(threadId)}/read`, token, { messageId });
    },

    async replyToSupportRequest(token, threadId, body) {
      return (await call("POST", `/api/me/support/requests/${segment(threadId)}/messages`, token, { body })).data;
    },

    async deleteSupportRequest(token, threadId) {
      await call("DELETE", `/api/me/support/requests/${segment(threadId)}`, token);
    },
  };
}
