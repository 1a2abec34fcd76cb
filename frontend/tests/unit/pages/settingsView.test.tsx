import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ChatGptAccountSection, type SettingsAccountChoice } from "../../../src/pages/settings/SettingsView";

afterEach(cleanup);

const own = { mode: "own", ownLogin: true, ownAccountName: "me@openai.test" } as const;

function view(fields: Partial<SettingsAccountChoice> = {}): SettingsAccountChoice {
  return { choice: "wrenlow", status: { mode: "wrenlow", ownLogin: false, ownAccountName: null }, busy: false, error: "", disabled: false, switchTo: vi.fn(), ...fields };
}

describe("the settings page's ChatGPT account section", () => {
  it.each([
    ["busy", view({ busy: true }), "正在切换账号，请稍候…"],
    ["own with a named login", view({ choice: "own", status: own }), "当前账号：me@openai.test"],
    ["own with an unnamed login", view({ choice: "own", status: { ...own, ownAccountName: null } }), "当前账号：已登录 ChatGPT"],
    ["own without a login", view({ choice: "own", status: { ...own, ownLogin: false } }), "打开 ChatGPT 后登录自己的账号，使用该账号的订阅和额度"],
    ["the product's quota", view(), "使用 Wrenlow 的可用额度进行对话"],
  ])("%s reads its line", (_name, account, line) => {
    const { container } = render(<ChatGptAccountSection account={account} />);
    expect(container.querySelector(".wl-chatgpt-account-line")?.textContent).toBe(line);
  });

  it.each([
    ["disabled", view({ disabled: true })],
    ["busy", view({ busy: true })],
    ["without a status", view({ status: null })],
  ])("%s: both buttons are disabled", (_name, account) => {
    render(<ChatGptAccountSection account={account} />);
    for (const name of ["使用 Wrenlow 额度", "使用自己的 ChatGPT 账号"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it("the chosen button is pressed, each starts its switch, and the error is an alert", () => {
    const account = view({ error: "切换失败，请重试" });
    render(<ChatGptAccountSection account={account} />);
    expect(screen.getByRole("button", { name: "使用 Wrenlow 额度" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "使用自己的 ChatGPT 账号" }).getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "使用自己的 ChatGPT 账号" }));
    expect(account.switchTo).toHaveBeenCalledWith("own");
    expect(screen.getByRole("alert").textContent).toBe("切换失败，请重试");
  });
});
