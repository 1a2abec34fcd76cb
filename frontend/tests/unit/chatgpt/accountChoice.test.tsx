import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ACCOUNT_CHOICE_KEY, ChatGptAccountChoice, type AccountChoiceView } from "../../../src/chatgpt/accountChoice";
import { AccountChoiceSection } from "../../../src/chatgpt/AccountChoiceSection";
import { AccountSwitchMenu } from "../../../src/chatgpt/AccountSwitchMenu";
import { ChatGptAccountConflictDialog } from "../../../src/chatgpt/ChatGptAccountConflictDialog";
import type { CodexAccountStatus } from "../../../src/shell/commands";
import { FakeShell, MemoryStorage } from "../../fakes/fakeShell";

afterEach(cleanup);

function home(status: CodexAccountStatus, stored: string | null = null) {
  const shell = new FakeShell();
  let current = status;
  shell
    .on("codex_account_status", () => current)
    .on("switch_codex_to_own_account", () => {
      current = { ...current, mode: "own" };
      return current;
    });
  const storage = new MemoryStorage();
  if (stored) storage.items.set(ACCOUNT_CHOICE_KEY, stored);
  const choice = new ChatGptAccountChoice(shell, storage);
  const writes: string[] = [];
  const write = async () => {
    writes.push("write");
    current = { ...current, mode: "wrenlow" };
  };
  return { shell, storage, choice, writes, write, set: (s: CodexAccountStatus) => (current = s) };
}

describe("ensure", () => {
  it.each<[string, CodexAccountStatus, string | null, boolean, { writes: number; switches: number; stored: string | null }]>([
    ["stored own while the home runs on the gateway switches back", { mode: "wrenlow", ownLogin: true, ownAccountName: "a" }, "own", false, { writes: 0, switches: 1, stored: "own" }],
    ["stored own already in force does nothing", { mode: "own", ownLogin: true, ownAccountName: "a" }, "own", false, { writes: 0, switches: 0, stored: "own" }],
    ["stored own with a home on neither account switches nothing and writes nothing", { mode: "none", ownLogin: false, ownAccountName: null }, "own", false, { writes: 0, switches: 0, stored: "own" }],
    ["stored wrenlow and configured writes nothing", { mode: "wrenlow", ownLogin: false, ownAccountName: null }, "wrenlow", true, { writes: 0, switches: 0, stored: "wrenlow" }],
    ["not configured without an own login writes and stores wrenlow", { mode: "none", ownLogin: false, ownAccountName: null }, null, false, { writes: 1, switches: 0, stored: "wrenlow" }],
    ["stored wrenlow with an own login but no configuration writes without asking", { mode: "none", ownLogin: true, ownAccountName: "a" }, "wrenlow", false, { writes: 1, switches: 0, stored: "wrenlow" }],
    ["an own login already on the gateway does not ask", { mode: "wrenlow", ownLogin: true, ownAccountName: null }, null, false, { writes: 1, switches: 0, stored: "wrenlow" }],
  ])("%s", async (_name, status, stored, configured, expected) => {
    const { shell, storage, choice, writes, write } = home(status, stored);
    await choice.ensure(async () => configured, write);
    expect({
      writes: writes.length,
      switches: shell.callsOf("switch_codex_to_own_account").length,
      stored: storage.items.get(ACCOUNT_CHOICE_KEY) ?? null,
    }).toEqual(expected);
    expect(choice.state.asking).toBe(false);
  });

  it.each<["own" | "wrenlow" | "cancel", { writes: number; stored: string | null; error?: string }]>([
    ["own", { writes: 0, stored: "own" }],
    ["wrenlow", { writes: 1, stored: "wrenlow" }],
    ["cancel", { writes: 0, stored: null, error: "已取消 ChatGPT 账号配置" }],
  ])("an own login with no stored choice asks; the answer %s", async (answer, expected) => {
    const { storage, choice, writes, write } = home({ mode: "none", ownLogin: true, ownAccountName: "me" });
    const run = choice.ensure(async () => false, write).then(
      () => "",
      (e: Error) => e.message,
    );
    await vi.waitFor(() => expect(choice.state.asking).toBe(true));
    choice.answer(answer);
    expect(await run).toBe(expected.error ?? "");
    expect({ writes: writes.length, stored: storage.items.get(ACCOUNT_CHOICE_KEY) ?? null }).toEqual({ writes: expected.writes, stored: expected.stored });
  });

  it.each<[string, (choice: ChatGptAccountChoice) => void]>([
    ["a new login", (choice) => choice.setDeviceToken("b")],
    ["the root view going away", (choice) => choice.dispose()],
  ])("%s cancels an open question and writes nothing", async (_name, end) => {
    const { choice, write, writes, storage } = home({ mode: "none", ownLogin: true, ownAccountName: "me" });
    choice.setDeviceToken("a");
    const run = choice.ensure(async () => false, write).catch((e: Error) => e.message);
    await vi.waitFor(() => expect(choice.state.asking).toBe(true));
    end(choice);
    expect(await run).toBe("已取消 ChatGPT 账号配置");
    expect(choice.state.asking).toBe(false);
    expect({ writes: writes.length, stored: storage.items.get(ACCOUNT_CHOICE_KEY) ?? null }).toEqual({ writes: 0, stored: null });
  });
});

describe("status reads", () => {
  it("an answer for an older token is returned but not kept", async () => {
    const { shell, choice } = home({ mode: "own", ownLogin: true, ownAccountName: "old" });
    const pending: ((s: CodexAccountStatus) => void)[] = [];
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status?.ownAccountName).toBe("old"));
    shell.on("codex_account_status", () => new Promise((resolve) => pending.push(resolve)));
    const read = choice.readStatus();
    choice.setDeviceToken("b");
    pending[0]({ mode: "own", ownLogin: true, ownAccountName: "late" });
    expect((await read).ownAccountName).toBe("late");
    expect(choice.state.status).toBeNull();
  });

  it("a failed automatic read shows its sentence and keeps the status; a later success clears it", async () => {
    const { shell, choice, set } = home({ mode: "wrenlow", ownLogin: false, ownAccountName: null });
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status).not.toBeNull());
    shell.on("codex_account_status", () => Promise.reject("x"));
    choice.onFocus();
    await vi.waitFor(() => expect(choice.state.error).toBe("无法读取 ChatGPT 账号，请稍后重试"));
    expect(choice.state.status?.mode).toBe("wrenlow");
    shell.on("codex_account_status", () => ({ mode: "own", ownLogin: true, ownAccountName: null }));
    set({ mode: "own", ownLogin: true, ownAccountName: null });
    choice.onFocus();
    await vi.waitFor(() => expect(choice.state.error).toBe(""));
  });
});

describe("switch", () => {
  it("to own: stores the choice and opens ChatGPT; a failed open keeps the new choice and says so", async () => {
    const { storage, choice, write } = home({ mode: "wrenlow", ownLogin: true, ownAccountName: "me" }, "wrenlow");
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status).not.toBeNull());
    await choice.switchAccount("own", write, async () => {
      throw new Error("ChatGPT 尚未打开");
    });
    expect(storage.items.get(ACCOUNT_CHOICE_KEY)).toBe("own");
    expect(choice.state).toMatchObject({ busy: false, error: "账号已切换，但 ChatGPT 未能打开，请点击「打开 ChatGPT」重试", status: { mode: "own" } });
  });

  it("to wrenlow keeps the own login's facts; a failed write keeps the old choice", async () => {
    const { storage, choice, write } = home({ mode: "own", ownLogin: true, ownAccountName: "me" }, "own");
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status).not.toBeNull());
    await choice.switchAccount("wrenlow", () => Promise.reject({}), null);
    expect(choice.state.error).toBe("切换失败，请重试");
    expect(storage.items.get(ACCOUNT_CHOICE_KEY)).toBe("own");
    await choice.switchAccount("wrenlow", write, null);
    expect(choice.state.status).toEqual({ mode: "wrenlow", ownLogin: true, ownAccountName: "me" });
    expect(storage.items.get(ACCOUNT_CHOICE_KEY)).toBe("wrenlow");
  });

  it("a token change during the switch ends it: nothing stored, nothing opened", async () => {
    const { shell, storage, choice, write } = home({ mode: "wrenlow", ownLogin: true, ownAccountName: "me" }, "wrenlow");
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status).not.toBeNull());
    let finish!: () => void;
    shell.on("switch_codex_to_own_account", () => new Promise((resolve) => (finish = () => resolve({ mode: "own", ownLogin: true, ownAccountName: "me" }))));
    const opened: number[] = [];
    const run = choice.switchAccount("own", write, async () => void opened.push(1));
    choice.setDeviceToken("b");
    finish();
    await run;
    expect(storage.items.get(ACCOUNT_CHOICE_KEY)).toBe("wrenlow");
    expect(opened).toEqual([]);
    expect(choice.state.busy).toBe(false);
  });

  it("a second switch while one runs, and a switch to what is in force, do nothing", async () => {
    const { shell, choice, write } = home({ mode: "wrenlow", ownLogin: true, ownAccountName: "me" }, "wrenlow");
    choice.setDeviceToken("a");
    await vi.waitFor(() => expect(choice.state.status).not.toBeNull());
    await choice.switchAccount("wrenlow", write, null);
    expect(choice.state.busy).toBe(false);
    await Promise.all([choice.switchAccount("own", write, null), choice.switchAccount("own", write, null)]);
    expect(shell.callsOf("switch_codex_to_own_account")).toHaveLength(1);
  });
});

describe("the conflict dialog", () => {
  it("starts on the own account, wraps Tab both ways, and Escape answers cancel", () => {
    const answers: string[] = [];
    render(<ChatGptAccountConflictDialog onAnswer={(a) => answers.push(a)} />);
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("使用自己的 ChatGPT 账号");
    const dialog = screen.getByRole("dialog", { name: "选择 ChatGPT 使用的账号" });
    for (const [shift, expected] of [
      [false, "使用 Wrenlow 额度"],
      [false, "取消"],
      [false, "使用自己的 ChatGPT 账号"],
      [true, "取消"],
    ] as const) {
      fireEvent.keyDown(dialog, { key: "Tab", shiftKey: shift });
      expect(focused()).toBe(expected);
    }
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "使用 Wrenlow 额度" }));
    expect(answers).toEqual(["cancel", "wrenlow"]);
  });
});

describe("the account menu", () => {
  function view(change: Partial<AccountChoiceView> = {}): AccountChoiceView {
    return {
      choice: "wrenlow",
      status: { mode: "wrenlow", ownLogin: false, ownAccountName: null },
      busy: false,
      error: "",
      disabled: false,
      switchTo: vi.fn(),
      ...change,
    };
  }

  it("choosing what is in force closes the panel and returns focus; the other option switches", () => {
    const v = view();
    render(<AccountSwitchMenu view={v} />);
    const toggle = screen.getByRole("button", { name: "切换账号" });
    fireEvent.click(toggle);
    expect(screen.getByRole("radio", { name: /我自己的 ChatGPT 账号（未登录）/ })).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /Wrenlow 额度/ }));
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(document.activeElement).toBe(toggle);
    expect(v.switchTo).not.toHaveBeenCalled();
    fireEvent.click(toggle);
    fireEvent.click(screen.getByRole("radio", { name: /我自己的/ }));
    expect(v.switchTo).toHaveBeenCalledWith("own");
  });

  it("closes by itself when a switch ends without an error; Escape is ignored while busy", async () => {
    const { rerender } = render(<AccountSwitchMenu view={view()} />);
    fireEvent.click(screen.getByRole("button", { name: "切换账号" }));
    rerender(<AccountSwitchMenu view={view({ busy: true })} />);
    expect(screen.getAllByText("正在切换…").length).toBeGreaterThan(1);
    fireEvent.keyDown(screen.getByRole("radiogroup"), { key: "Escape" });
    expect(screen.getByRole("radiogroup")).toBeTruthy();
    await act(async () => rerender(<AccountSwitchMenu view={view({ choice: "own", status: { mode: "own", ownLogin: true, ownAccountName: "me@x" } })} />));
    expect(screen.queryByRole("radiogroup")).toBeNull();
    expect(screen.getByText("me@x")).toBeTruthy();
  });
});

describe("the settings page's account section", () => {
  const base: AccountChoiceView = {
    choice: "wrenlow",
    status: { mode: "wrenlow", ownLogin: false, ownAccountName: null },
    busy: false,
    error: "",
    disabled: false,
    switchTo: () => undefined,
  };
  it.each<[string, Partial<AccountChoiceView>, string]>([
    ["busy", { busy: true }, "正在切换账号，请稍候…"],
    ["own with a named login", { choice: "own", status: { mode: "own", ownLogin: true, ownAccountName: "me@x" } }, "当前账号：me@x"],
    ["own with an unnamed login", { choice: "own", status: { mode: "own", ownLogin: true, ownAccountName: null } }, "当前账号：已登录 ChatGPT"],
    ["own without a login", { choice: "own", status: { mode: "own", ownLogin: false, ownAccountName: null } }, "打开 ChatGPT 后登录自己的账号，使用该账号的订阅和额度"],
    ["wrenlow", {}, "使用 Wrenlow 的可用额度进行对话"],
  ])("%s reads its line", (_name, change, line) => {
    const { container } = render(<AccountChoiceSection view={{ ...base, ...change }} />);
    expect(container.querySelector(".wl-chatgpt-account-line")?.textContent).toBe(line);
  });

  it("keeps the own account's name out of translation, and only the name", () => {
    const { container } = render(
      <AccountChoiceSection view={{ ...base, choice: "own", status: { mode: "own", ownLogin: true, ownAccountName: "me@x" } }} />,
    );
    expect([...container.querySelectorAll('[translate="no"]')].map((e) => e.textContent)).toEqual(["me@x"]);
  });

  it.each<[string, Partial<AccountChoiceView>]>([
    ["disabled", { disabled: true }],
    ["busy", { busy: true }],
    ["without a status", { status: null }],
  ])("%s: both buttons are disabled", (_name, change) => {
    render(<AccountChoiceSection view={{ ...base, ...change }} />);
    for (const name of ["使用 Wrenlow 额度", "使用自己的 ChatGPT 账号"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it("marks the choice pressed, switches on a press, and is disabled without a status", () => {
    const switchTo = vi.fn();
    const { rerender } = render(<AccountChoiceSection view={{ ...base, switchTo }} />);
    expect(screen.getByRole("button", { name: "使用 Wrenlow 额度" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "使用自己的 ChatGPT 账号" }));
    expect(switchTo).toHaveBeenCalledWith("own");
    rerender(<AccountChoiceSection view={{ ...base, status: null, error: "无法读取 ChatGPT 账号，请稍后重试" }} />);
    expect((screen.getByRole("button", { name: "使用自己的 ChatGPT 账号" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe("无法读取 ChatGPT 账号，请稍后重试");
  });
});
