import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { LoginView } from "../../../src/app/LoginView";
import { createGatewayClient } from "../../../src/gateway/client";
import { initialLoginForm, type LoginFormState } from "../../../src/session/loginForm";
import { SessionStore } from "../../../src/session/sessionStore";
import { jsonResponse, recordingFetch, type Responder } from "../../fakes/fakeFetch";
import { FakeShell, MemoryStorage } from "../../fakes/fakeShell";

function mount(responder: Responder, start: Partial<LoginFormState> = {}) {
  const shell = new FakeShell(true).on("delete_saved_login", () => null);
  const storage = new MemoryStorage();
  const { fetch, requests } = recordingFetch(responder);
  const client = createGatewayClient({ baseUrl: "https://gw.test/v1", fetch });
  const sessions = new SessionStore({ shell, storage });
  function Host() {
    const [form, setForm] = useState<LoginFormState>({ ...initialLoginForm(), ...start });
    return (
      <LoginView
        deps={{ client, shell, sessions, storage, detect: async () => null }}
        form={form}
        updateForm={setForm}
        history={[]}
        sessionCurrent={false}
        onLoggedIn={() => undefined}
      />
    );
  }
  render(<Host />);
  return { shell, requests };
}

const alert = () => screen.getByRole("alert").textContent;
const alertIsNotice = () => screen.getByRole("alert").classList.contains("is-notice");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("LoginView", () => {
  it("a registration code reply of 300 s counts down from 60 s", async () => {
    vi.useFakeTimers();
    mount(() => jsonResponse(200, { expires_in_seconds: 300 }), { mode: "register", email: "me@x.cn" });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "获取验证码" }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole("button", { name: "60 秒" }).hasAttribute("disabled")).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_000);
    });
    expect(screen.getByRole("button", { name: "57 秒" })).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(57_000);
    });
    expect(screen.getByRole("button", { name: "获取验证码" }).hasAttribute("disabled")).toBe(false);
  });

  it.each([
    ["register", "请输入有效的邮箱地址"],
    ["reset", "请输入注册时使用的邮箱地址"],
  ] as const)("a code request in %s mode with a bad e-mail says %j and sends nothing", (mode, message) => {
    const { requests } = mount(() => jsonResponse(200, {}), { mode, email: "me@x" });
    fireEvent.click(screen.getByRole("button", { name: "获取验证码" }));
    expect(alert()).toBe(message);
    expect(alertIsNotice()).toBe(false);
    expect(requests).toHaveLength(0);
  });

  it("a sent reset code is a notice, and a failure after it is an error again", async () => {
    let reply: Responder = () => jsonResponse(200, { expires_in_seconds: 1 });
    mount((r) => reply(r), { mode: "reset", email: "me@x.cn" });
    fireEvent.click(screen.getByRole("button", { name: "获取验证码" }));
    await screen.findByText("如果该邮箱已注册，验证码已发送，请查收邮件");
    expect(alertIsNotice()).toBe(true);
    reply = () => jsonResponse(400, { error: { message: "验证码错误" } });
    fireEvent.change(screen.getByLabelText("邮箱验证码"), { target: { value: "123456" } });
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "long-enough" } });
    fireEvent.click(screen.getByRole("button", { name: "重置密码" }));
    await screen.findByText("验证码错误");
    expect(alertIsNotice()).toBe(false);
  });

  it("a code request with the network down words the failure", async () => {
    mount(() => Promise.reject(new TypeError("Failed to fetch")), { mode: "register", email: "me@x.cn" });
    fireEvent.click(screen.getByRole("button", { name: "获取验证码" }));
    await screen.findByText("验证码发送失败，无法连接服务器，请检查网络后重试");
  });

  it("a reset with a 5-digit code stops before the gateway; a good one returns to login", async () => {
    const { requests, shell } = mount(() => jsonResponse(200, { ok: true }), { mode: "reset", email: " me@x.cn " });
    fireEvent.change(screen.getByLabelText("邮箱验证码"), { target: { value: "12345" } });
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "long-enough" } });
    fireEvent.click(screen.getByRole("button", { name: "重置密码" }));
    expect(alert()).toBe("请输入 6 位邮箱验证码");
    expect(requests).toHaveLength(0);

    fireEvent.change(screen.getByLabelText("邮箱验证码"), { target: { value: "123456" } });
    fireEvent.click(screen.getByRole("button", { name: "重置密码" }));
    await screen.findByText("密码已重置，请使用新密码登录");
    expect(alertIsNotice()).toBe(true);
    expect(screen.getByRole("heading", { name: "欢迎回来" })).toBeTruthy();
    expect((screen.getByLabelText("密码") as HTMLInputElement).value).toBe("");
    expect(requests[0].body).toEqual({ email: "me@x.cn", verification_code: "123456", new_password: "long-enough" });
    expect(shell.callsOf("delete_saved_login")).toEqual([{ identifier: "me@x.cn" }]);
  });

  it("the three modes show their headings, pressed buttons and submit labels", () => {
    mount(() => jsonResponse(200, {}));
    const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect([screen.getByRole("heading", { level: 2 }).textContent, pressed()]).toEqual(["欢迎回来", ["登录"]]);
    fireEvent.click(screen.getByRole("button", { name: "切换到注册" }));
    expect([screen.getByRole("heading", { level: 2 }).textContent, pressed()]).toEqual(["创建账号", ["注册"]]);
    expect(screen.getByLabelText("邀请码").getAttribute("placeholder")).toBe("好友邀请码（可选，复制后粘贴）");
    fireEvent.click(screen.getByRole("button", { name: "切换到登录" }));
    fireEvent.click(screen.getByRole("button", { name: "忘记密码？使用邮箱验证码找回" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("找回密码");
    expect(screen.queryAllByRole("button", { pressed: true })).toHaveLength(0);
    expect(screen.getByLabelText("密码").getAttribute("placeholder")).toBe("新密码（至少 8 位）");
    fireEvent.click(screen.getByRole("button", { name: "返回登录" }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("欢迎回来");
  });
});
