import { describe, expect, it } from "vitest";
import { createGatewayClient } from "../../../src/gateway/client";
import { networkErrorMessage } from "../../../src/gateway/errors";
import { addLoginHistory, getInstallId, INSTALL_ID_KEY, loadLoginHistory, LOGIN_HISTORY_KEY } from "../../../src/session/identity";
import { performLogin, type LoginInput } from "../../../src/session/loginFlow";
import { editEmail, editPassword, followModeLink, initialLoginForm, switchMode } from "../../../src/session/loginForm";
import { checkAuthForm, codeButtonLabel, codeCooldown, codeInput, type AuthFields } from "../../../src/session/loginRules";
import { SESSION_STORAGE_KEY, SessionStore } from "../../../src/session/sessionStore";
import { jsonResponse, recordingFetch, type Responder } from "../../fakes/fakeFetch";
import { FakeShell, MemoryStorage, withCredentialStore } from "../../fakes/fakeShell";

const FIELDS: AuthFields = { email: "me@x.cn", password: "secret", confirmPassword: "secret", registerCode: "123456", resetCode: "654321" };

describe("form checks", () => {
  it.each([
    ["login", {}, null],
    ["login", { email: "   " }, "请输入邮箱"],
    ["login", { email: "me@x" }, "请输入有效的邮箱地址"],
    ["login", { email: "me @x.cn" }, "请输入有效的邮箱地址"],
    ["login", { email: "a@b@c.cn" }, "请输入有效的邮箱地址"],
    ["login", { email: " me@x.cn ", password: "" }, "请输入密码"],
    ["login", { email: "me@x", password: "" }, "请输入有效的邮箱地址"],
    ["login", { confirmPassword: "", registerCode: "" }, null],
    ["register", {}, null],
    ["register", { confirmPassword: "", registerCode: "1" }, "请再次输入密码"],
    ["register", { confirmPassword: "other" }, "两次输入的密码不一致"],
    ["register", { registerCode: "12345" }, "请输入 6 位邮箱验证码"],
    ["register", { registerCode: "١٢٣٤٥٦" }, "请输入 6 位邮箱验证码"],
    ["register", { registerCode: " 123456 " }, null],
    ["reset", { resetCode: "12345" }, "请输入 6 位邮箱验证码"],
    ["reset", { password: "1234567" }, "新密码至少需要 8 位"],
    ["reset", { password: "12345678", email: "" }, null],
  ] as const)("%s with %j reports %j", (mode, change, expected) => {
    expect(checkAuthForm(mode, { ...FIELDS, ...change }, null)).toBe(expected);
  });

  it("takes the exempt identifier without the e-mail check in login mode only", () => {
    const fields = { ...FIELDS, email: "13800138000" };
    expect(checkAuthForm("login", fields, "13800138000")).toBeNull();
    expect(checkAuthForm("register", fields, "13800138000")).toBe("请输入有效的邮箱地址");
    expect(checkAuthForm("login", fields, null)).toBe("请输入有效的邮箱地址");
  });

  it.each([
    [300, 60],
    [0, 1],
    [45, 45],
    [-5, 1],
    ["60", 0],
    [undefined, 0],
    [NaN, 0],
  ])("a code reply of %j starts a %i s cooldown", (reply, seconds) => {
    expect(codeCooldown(reply)).toBe(seconds);
  });

  it.each([
    [false, 0, "获取验证码"],
    [true, 0, "发送中…"],
    [true, 30, "发送中…"],
    [false, 42, "42 秒"],
  ])("code button while sending=%s, cooldown=%i reads %j", (sending, cooldown, label) => {
    expect(codeButtonLabel(sending, cooldown)).toBe(label);
  });

  it.each([
    ["12a3-4 56", "123456"],
    ["1234567", "123456"],
    ["abc", ""],
  ])("code field keeps %j as %j", (typed, kept) => {
    expect(codeInput(typed)).toBe(kept);
  });
});

describe("form state", () => {
  const filled = {
    ...initialLoginForm(),
    email: "me@x.cn",
    password: "pw",
    confirmPassword: "pw",
    inviteCode: "GPT1",
    registerCode: "123456",
    resetCode: "654321",
    remember: true,
    showPassword: true,
    showConfirm: true,
    message: "x",
  };

  it("a mode button clears the password, remember flag, message, registration code and visibility", () => {
    const next = switchMode(filled, "register");
    expect(next).toMatchObject({
      mode: "register",
      email: "me@x.cn",
      confirmPassword: "pw",
      inviteCode: "GPT1",
      resetCode: "654321",
      password: "",
      remember: false,
      message: "",
      registerCode: "",
      showPassword: false,
      showConfirm: false,
    });
    expect(next.editCounter).toBe(filled.editCounter + 1);
  });

  it("the reset link and its way back clear only the message", () => {
    const next = followModeLink(filled, "reset");
    expect(next).toEqual({ ...filled, mode: "reset", message: "" });
  });

  it("editing the e-mail in login mode clears the filled password; in register mode it keeps it", () => {
    expect(editEmail(filled, "other@x.cn")).toMatchObject({ password: "", remember: false, editCounter: 1 });
    expect(editEmail({ ...filled, mode: "register" }, "other@x.cn")).toMatchObject({ password: "pw", remember: true });
    expect(editPassword(filled, "p2").editCounter).toBe(1);
  });
});

describe("identity and history", () => {
  it("the install id is made once and kept", () => {
    const storage = new MemoryStorage();
    const first = getInstallId(storage);
    expect(first).toMatch(/^wren_codex_install_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(getInstallId(storage)).toBe(first);
    expect(storage.getItem(INSTALL_ID_KEY)).toBe(first);
  });

  it("without usable storage every install id is fresh", () => {
    const storage = new MemoryStorage();
    storage.refuse = true;
    expect(getInstallId(storage)).not.toBe(getInstallId(storage));
  });

  it("a case variant replaces its entry and comes first; the 21st identifier drops the oldest", () => {
    const storage = new MemoryStorage();
    for (let i = 1; i <= 20; i += 1) addLoginHistory(storage, `u${i}@x.cn`);
    expect(addLoginHistory(storage, "U5@X.cn").slice(0, 2)).toEqual(["U5@X.cn", "u20@x.cn"]);
    const history = addLoginHistory(storage, "u21@x.cn");
    expect(history).toHaveLength(20);
    expect(history).not.toContain("u1@x.cn");
    expect(history.filter((h) => h.toLowerCase() === "u5@x.cn")).toEqual(["U5@X.cn"]);
  });

  it.each([
    ["{bad", []],
    ['"text"', []],
    ['["a", 3, null, "b"]', ["a", "b"]],
    [JSON.stringify(Array.from({ length: 25 }, (_, i) => `x${i}`)), Array.from({ length: 20 }, (_, i) => `x${i}`)],
  ])("stored history %s loads as %j", (text, expected) => {
    const storage = new MemoryStorage();
    storage.setItem(LOGIN_HISTORY_KEY, text);
    expect(loadLoginHistory(storage)).toEqual(expected);
  });
});

describe("performLogin", () => {
  const LOGIN_REPLY = { user_id: "u1", device_id: "d1", device_token: "wl-dev-key-abcdef123456" };
  const STATE = { usage: { monthly_remaining_calls: 50 }, quota: { week_daily_calls: [] }, credits: { data: [] }, referral: {} };

  function gateway(login: () => Response = () => jsonResponse(200, LOGIN_REPLY)): Responder {
    return (r) => {
      if (r.url.endsWith("/api/auth/login")) return login();
      if (r.url.endsWith("/api/me/state")) return jsonResponse(200, STATE);
      if (r.url.endsWith("/api/billing/packages")) return jsonResponse(200, { data: [] });
      return jsonResponse(404, {});
    };
  }

  function setup(responder: Responder, hosted = true) {
    const shell = new FakeShell(hosted);
    const credentials = withCredentialStore(shell);
    shell
      .on("save_saved_login", () => null)
      .on("delete_saved_login", () => null)
      .on("stable_device_id", () => "  dev-42 ")
      .on("detect_codex_installation", () => ({ installed: true, downloadRequired: false }));
    const storage = new MemoryStorage();
    const { fetch, requests } = recordingFetch(responder);
    const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch });
    const sessions = new SessionStore({ shell, storage });
    const deps = { client, shell, sessions, storage, detect: async () => null };
    return { shell, credentials, storage, requests, deps };
  }

  const input = (change: Partial<LoginInput> = {}): LoginInput => ({
    mode: "login",
    email: " me@x.cn ",
    password: "secret",
    inviteCode: "GPT1",
    registerCode: "123456",
    remember: false,
    history: [],
    ...change,
  });

  it("with remember set, stores the password before the session is remembered", async () => {
    const { deps, shell, credentials, storage } = setup(gateway());
    const result = await performLogin(deps, input({ remember: true }));
    expect(shell.calls.map((c) => c.cmd)).toEqual(["save_saved_login", "save_persisted_session"]);
    expect(shell.callsOf("save_saved_login")).toEqual([{ identifier: "me@x.cn", password: "secret" }]);
    expect(credentials.record).toMatchObject({ session: { deviceToken: LOGIN_REPLY.device_token, accountEmail: "me@x.cn" } });
    expect(result.history).toEqual(["me@x.cn"]);
    expect(result.state.usage.monthlyRemainingCalls).toBe(50);
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it("without remember, removes the saved password of an identifier from the history", async () => {
    const { deps, shell } = setup(gateway());
    await performLogin(deps, input({ history: ["ME@x.cn"] }));
    expect(shell.callsOf("delete_saved_login")).toEqual([{ identifier: "me@x.cn" }]);
    expect(shell.callsOf("save_saved_login")).toHaveLength(0);
  });

  it("a failing saved-password call fails the login and nothing is remembered", async () => {
    const { deps, shell, credentials, storage } = setup(gateway());
    shell.on("save_saved_login", () => {
      throw "凭据管理器不可用";
    });
    const failure = await performLogin(deps, input({ remember: true })).catch((e) => e);
    expect(networkErrorMessage("登录失败", failure)).toBe("登录失败");
    expect(credentials.record).toBeNull();
    expect(storage.getItem(LOGIN_HISTORY_KEY)).toBeNull();
  });

  it("a refused login shows the gateway's message and stores nothing", async () => {
    const { deps, shell, requests } = setup(gateway(() => jsonResponse(401, { error: { message: "账号或密码错误" } })));
    const failure = await performLogin(deps, input({ remember: true })).catch((e) => e);
    expect(networkErrorMessage("登录失败", failure)).toBe("账号或密码错误");
    expect(shell.callsOf("save_saved_login")).toHaveLength(0);
    expect(shell.callsOf("save_persisted_session")).toHaveLength(0);
    expect(requests).toHaveLength(1);
  });

  it("with the network down the message says the server cannot be reached", async () => {
    const { deps } = setup(() => Promise.reject(new TypeError("Failed to fetch")));
    const failure = await performLogin(deps, input()).catch((e) => e);
    expect(networkErrorMessage("登录失败", failure)).toBe("登录失败，无法连接服务器，请检查网络后重试");
  });

  it("registration sends the stable device id, invite and code, and never touches saved passwords", async () => {
    const { deps, shell, requests } = setup(gateway());
    await performLogin(deps, input({ mode: "register", remember: true, history: ["me@x.cn"] }));
    expect(requests[0].body).toEqual({
      identifier: "me@x.cn",
      password: "secret",
      invite_code: "GPT1",
      install_id: expect.stringMatching(/^wren_codex_install_/),
      stable_device_id: "dev-42",
      mode: "register",
      verification_code: "123456",
    });
    expect(shell.callsOf("save_saved_login")).toHaveLength(0);
    expect(shell.callsOf("delete_saved_login")).toHaveLength(0);
  });

  it("in a plain browser the login keeps the session in local storage and calls no command", async () => {
    const { deps, shell, storage, requests } = setup(gateway(), false);
    await performLogin(deps, input({ remember: true, mode: "login" }));
    expect(shell.calls).toHaveLength(0);
    expect(JSON.parse(storage.getItem(SESSION_STORAGE_KEY)!).session.deviceToken).toBe(LOGIN_REPLY.device_token);
    expect(requests.map((r) => r.url.replace("https://gw.test", ""))).toEqual(["/api/auth/login", "/api/me/state", "/api/billing/packages"]);
  });
});
