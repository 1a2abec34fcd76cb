import { NOT_HOSTED_TEXT, type ShellAdapter, type ShellEvent, type Unlisten } from "../../src/shell/adapter";
import type { CommandAnswer, CommandArgList, CommandName, EventName, ShellEvents } from "../../src/shell/commands";

type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeShellCall {
  cmd: CommandName;
  args: Record<string, unknown>;
}

/**
 * The program as the page sees it, for unit tests: each command answers from a handler (a thrown
 * value becomes the rejection, as the real shell delivers a command's failure text).
 */
export class FakeShell implements ShellAdapter {
  readonly calls: FakeShellCall[] = [];
  private readonly handlers = new Map<CommandName, Handler>();
  private readonly listeners = new Map<string, Set<(event: ShellEvent) => void>>();

  constructor(readonly hosted = true) {}

  on(cmd: CommandName, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  callsOf(cmd: CommandName): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  async invoke<C extends CommandName>(cmd: C, ...[args]: CommandArgList<C>): Promise<CommandAnswer<C>> {
    if (!this.hosted) throw new Error(NOT_HOSTED_TEXT);
    const given = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args: given });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `Command ${cmd} not found`;
    return (await handler(given)) as CommandAnswer<C>;
  }

  async listen<E extends EventName>(event: E, handler: (event: ShellEvent<ShellEvents[E]>) => void): Promise<Unlisten> {
    const set = this.listeners.get(event) ?? new Set();
    set.add(handler as (event: ShellEvent) => void);
    this.listeners.set(event, set);
    return async () => {
      set.delete(handler as (event: ShellEvent) => void);
    };
  }

  emit<E extends EventName>(event: E, payload: ShellEvents[E]): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, id: 1, payload });
  }

  private channels = new Map<number, (message: unknown) => void>();
  private nextChannel = 1;

  channel<T>(handler: (message: T) => void) {
    const id = this.nextChannel++;
    this.channels.set(id, handler as (message: unknown) => void);
    return { ref: { __channel__: id }, close: () => void this.channels.delete(id) };
  }

  /** Sends a message down a channel the page handed to a command. */
  send(ref: unknown, message: unknown): void {
    const id = (ref as { __channel__?: number } | null)?.__channel__;
    if (id !== undefined) this.channels.get(id)?.(message);
  }

  async setLightTheme(): Promise<void> {
    this.calls.push({ cmd: "plugin:window|set_theme", args: { label: "main", value: "light" } });
  }
}

/** An in-memory credential store behind the session commands. */
export function withCredentialStore(shell: FakeShell, initial: unknown = null) {
  const store = { record: initial as unknown, failSave: false, failLoad: false };
  shell
    .on("load_persisted_session", () => {
      if (store.failLoad) throw "凭据读取失败";
      return store.record;
    })
    .on("save_persisted_session", (args) => {
      if (store.failSave) throw "凭据保存失败";
      store.record = args.stored;
      return null;
    })
    .on("clear_persisted_session", () => {
      store.record = null;
      return null;
    });
  return store;
}

export class MemoryStorage {
  readonly items = new Map<string, string>();
  refuse = false;

  getItem(key: string): string | null {
    if (this.refuse) throw new Error("storage refused");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuse) throw new Error("storage refused");
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    if (this.refuse) throw new Error("storage refused");
    this.items.delete(key);
  }
}
