// The one module that talks to the shell's page interface. Everything else reaches the program
// through a ShellAdapter, so tests hand in a fake instead of a global object.
import type { ChannelRef, CommandAnswer, CommandArgList, CommandName, EventName, ShellEvents } from "./commands";

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type Unlisten = () => Promise<void>;

export interface ShellAdapter {
  /** True when the page runs inside the program's window. */
  readonly hosted: boolean;
  /** Calls one of the program's own commands (or a plugin command by its full name). */
  invoke<C extends CommandName>(cmd: C, ...args: CommandArgList<C>): Promise<CommandAnswer<C>>;
  /** Subscribes to one of the program's events; the returned function ends the subscription. */
  listen<E extends EventName>(event: E, handler: (event: ShellEvent<ShellEvents[E]>) => void): Promise<Unlisten>;
  /** Asks the window to draw itself light. Failures are the caller's to ignore. */
  setLightTheme(): Promise<void>;
  /** A message channel for a plugin command's stream of messages; close it when the call ends. */
  channel<T>(handler: (message: T) => void): { ref: ChannelRef; close(): void };
}

export interface PageInterface {
  invoke(cmd: string, args?: object): Promise<unknown>;
  transformCallback(fn: (payload: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __WRENLOW_IPC__?: PageInterface;
  }
}

function pageInterface(win: Window | undefined): PageInterface | undefined {
  const ipc = win?.__WRENLOW_IPC__;
  return ipc && typeof ipc.invoke === "function" ? ipc : undefined;
}

export const NOT_HOSTED_TEXT = "请在 Wrenlow 中使用此功能";

function notHosted(): Promise<never> {
  return Promise.reject(new Error(NOT_HOSTED_TEXT));
}

export function createShellAdapter(win: Window | undefined = typeof window === "undefined" ? undefined : window): ShellAdapter {
  const ipc = pageInterface(win);
  if (!ipc) {
    return {
      hosted: false,
      invoke: notHosted,
      listen: notHosted,
      setLightTheme: notHosted,
      channel: () => ({ ref: { __channel__: 0 }, close: () => undefined }),
    };
  }
  function invoke<C extends CommandName>(cmd: C, ...[args]: CommandArgList<C>): Promise<CommandAnswer<C>> {
    return ipc!.invoke(cmd, args ?? {}) as Promise<CommandAnswer<C>>;
  }
  return {
    hosted: true,
    invoke,
    async listen<E extends EventName>(event: E, handler: (event: ShellEvent<ShellEvents[E]>) => void) {
      const callback = ipc.transformCallback((payload) => handler(payload as ShellEvent<ShellEvents[E]>));
      let eventId: number;
      try {
        eventId = await invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: callback });
      } catch (error) {
        ipc.unregisterCallback(callback);
        throw error;
      }
      let done = false;
      return async () => {
        if (done) return;
        done = true;
        ipc.unregisterCallback(callback);
        await invoke("plugin:event|unlisten", { event, eventId });
      };
    },
    channel<T>(handler: (message: T) => void) {
      const id = ipc.transformCallback((message) => handler(message as T));
      return { ref: { __channel__: id }, close: () => ipc.unregisterCallback(id) };
    },
    async setLightTheme() {
      // The window interface is loaded on demand so that a plain browser never pulls it in.
      const { setWindowTheme } = await import("./window");
      await setWindowTheme(invoke, "light");
    },
  };
}

let current: ShellAdapter | undefined;

/** The adapter of this page, made on first use. */
export function shellAdapter(): ShellAdapter {
  current ??= createShellAdapter();
  return current;
}
