// The user's choice between the product's Codex configuration and their own ChatGPT account: kept in
// local storage, checked against the Codex home's real state, ensured before the app is opened and
// switched on request.
import { errorText } from "../app/format";
import type { ShellAdapter } from "../shell/adapter";
import type { CodexAccountStatus } from "../shell/commands";
import { readKey, writeKey, type KeyValueStorage } from "../session/storage";
import { Store } from "./store";

export type AccountChoice = "own" | "wrenlow";
export type ConflictAnswer = AccountChoice | "cancel";

export const ACCOUNT_CHOICE_KEY = "wrenlow_chatgpt_account_v1";
export const STATUS_READ_FAILED = "无法读取 ChatGPT 账号，请稍后重试";
export const CONFIG_CANCELLED = "已取消 ChatGPT 账号配置";
export const SWITCH_FAILED = "切换失败，请重试";
export const OPEN_AFTER_SWITCH_FAILED = "账号已切换，但 ChatGPT 未能打开，请点击「打开 ChatGPT」重试";

export interface AccountChoiceState {
  /** The stored choice, or none. */
  stored: AccountChoice | null;
  status: CodexAccountStatus | null;
  busy: boolean;
  error: string;
  /** The conflict dialog is open and waits for its answer. */
  asking: boolean;
}

export function readStoredChoice(storage: KeyValueStorage | undefined): AccountChoice | null {
  const value = readKey(storage, ACCOUNT_CHOICE_KEY);
  return value === "own" || value === "wrenlow" ? value : null;
}

/** The choice shown: the stored one, else the product's quota. */
export const shownChoice = (state: AccountChoiceState): AccountChoice => state.stored ?? "wrenlow";

export class ChatGptAccountChoice extends Store<AccountChoiceState> {
  private token: string | null = null;
  private generation = 0;
  private busyGuard = false;
  private answerConflict: ((answer: ConflictAnswer) => void) | null = null;

  constructor(
    private readonly shell: ShellAdapter,
    private readonly storage: KeyValueStorage | undefined,
  ) {
    super({ stored: readStoredChoice(storage), status: null, busy: false, error: "", asking: false });
  }

  get isBusy(): boolean {
    return this.busyGuard;
  }

  isOwn(): boolean {
    return this.state.stored === "own";
  }

  private store(choice: AccountChoice) {
    // A refused write still leaves the choice in force for this run.
    writeKey(this.storage, ACCOUNT_CHOICE_KEY, choice);
    this.patch({ stored: choice });
  }

  /** A new login (or none): the old status is forgotten and read again for the new token. */
  setDeviceToken(token: string | null): void {
    if (token === this.token) return;
    this.token = token;
    this.patch({ status: null });
    this.resolveConflict("cancel");
    this.autoRead();
  }

  /** Window focus: the user may have changed the login in ChatGPT meanwhile. */
  onFocus(): void {
    this.autoRead();
  }

  /** The root view went away. */
  dispose(): void {
    this.resolveConflict("cancel");
  }

  private autoRead() {
    if (!this.token || this.busyGuard) return;
    this.readStatus().then(
      () => this.patch({ error: "" }),
      () => this.patch({ error: STATUS_READ_FAILED }),
    );
  }

  /** Reads the Codex home's account; an answer for an older token or switch is returned but not kept. */
  async readStatus(): Promise<CodexAccountStatus> {
    const token = this.token;
    const generation = this.generation;
    const status = await this.shell.invoke("codex_account_status");
    if (token === this.token && generation === this.generation) this.patch({ status });
    return status;
  }

  answer(answer: ConflictAnswer): void {
    this.resolveConflict(answer);
  }

  private resolveConflict(answer: ConflictAnswer) {
    const resolve = this.answerConflict;
    if (!resolve) return;
    this.answerConflict = null;
    this.patch({ asking: false });
    resolve(answer);
  }

  private ask(): Promise<ConflictAnswer> {
    this.resolveConflict("cancel");
    return new Promise((resolve) => {
      this.answerConflict = resolve;
      this.patch({ asking: true });
    });
  }

  /** Makes sure the Codex home runs on the chosen account before the app is used. */
  async ensure(configured: () => Promise<boolean>, write: () => Promise<void>): Promise<void> {
    if (this.state.stored === "own") {
      const status = await this.readStatus();
      if (status.mode === "wrenlow") {
        await this.shell.invoke("switch_codex_to_own_account");
        await this.readStatus();
      }
      return;
    }
    if (await configured()) return;
    const status = await this.readStatus();
    if (this.state.stored === null && status.ownLogin && status.mode !== "wrenlow") {
      const answer = await this.ask();
      if (answer === "cancel") throw new Error(CONFIG_CANCELLED);
      if (answer === "own") {
        this.store("own");
        return;
      }
    }
    await write();
    this.store("wrenlow");
    await this.readStatus();
  }

  /** Switches to the target account and opens ChatGPT on it (`open` is none when it is not installed). */
  async switchAccount(target: AccountChoice, write: () => Promise<void>, open: (() => Promise<void>) | null): Promise<void> {
    if (this.busyGuard) return;
    if (target === this.state.stored && this.state.status?.mode === target) return;
    this.busyGuard = true;
    this.generation += 1;
    const token = this.token;
    this.patch({ busy: true, error: "" });
    try {
      try {
        let status: CodexAccountStatus;
        if (target === "own") {
          status = await this.shell.invoke("switch_codex_to_own_account");
        } else {
          await write();
          const known = this.state.status;
          status = { mode: "wrenlow", ownLogin: known?.ownLogin ?? false, ownAccountName: known?.ownAccountName ?? null };
        }
        if (token !== this.token) return;
        this.patch({ status });
        this.store(target);
      } catch (error) {
        this.patch({ error: errorText(error, SWITCH_FAILED) });
        return;
      }
      if (!open) return;
      try {
        await open();
      } catch {
        this.patch({ error: OPEN_AFTER_SWITCH_FAILED });
      }
    } finally {
      this.busyGuard = false;
      this.patch({ busy: false });
    }
  }
}

/** What the pages get of the choice: the home page's menu and the settings page's section. */
export interface AccountChoiceView {
  choice: AccountChoice;
  status: CodexAccountStatus | null;
  busy: boolean;
  error: string;
  /** Set while an install or update runs, ChatGPT is being opened or the user logs out. */
  disabled: boolean;
  switchTo: (target: AccountChoice) => void;
}

/** The name of the account in force for a choice, as the menu's summary writes it. */
export function choiceSummary(view: Pick<AccountChoiceView, "choice" | "status">): string {
  if (view.choice === "own") return view.status?.ownAccountName || "自己的 ChatGPT 账号";
  return "Wrenlow 额度";
}
