import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountState } from "../../../src/gateway/records";
import { AccountStateSync } from "../../../src/sync/accountStateSync";

const SESSION = { userId: "u", deviceId: "d", deviceToken: "tok", displayToken: "t", accountEmail: "" };

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function state(remaining: number, withQuota = true): AccountState {
  return {
    usage: { monthlyRemainingCalls: remaining } as AccountState["usage"],
    quotaDetails: withQuota ? { weekUsedCalls: 0, weekDailyCalls: [] } : (undefined as never),
    creditGrants: [],
    referralInfo: {} as AccountState["referralInfo"],
  };
}

/** A gateway whose state reads and event streams the test settles by hand, with the time of each. */
class ScriptedGateway {
  stateCalls: { at: number; answer: ReturnType<typeof deferred<AccountState>> }[] = [];
  streams: { at: number; signal: AbortSignal; onEvent: (line: string) => void; fail: (e?: unknown) => void }[] = [];

  getState = () => {
    const answer = deferred<AccountState>();
    this.stateCalls.push({ at: Date.now(), answer });
    return answer.promise;
  };

  subscribeToStateEvents = (_token: string, onEvent: (line: string) => void, signal: AbortSignal) => {
    const ended = deferred<never>();
    this.streams.push({ at: Date.now(), signal, onEvent, fail: (e = new Error("状态推送连接已断开")) => ended.reject(e) });
    signal.addEventListener("abort", () => ended.reject(new DOMException("aborted", "AbortError")));
    return ended.promise;
  };

  lastStream() {
    return this.streams[this.streams.length - 1];
  }
}

let start = 0;
beforeEach(() => {
  vi.useFakeTimers();
  start = Date.now();
});
afterEach(() => {
  vi.useRealTimers();
});

function setup() {
  const gateway = new ScriptedGateway();
  const applied: AccountState[] = [];
  const touched: number[] = [];
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible" }) as unknown as Document;
  const sync = new AccountStateSync({
    client: gateway,
    session: SESSION,
    onState: (s) => applied.push(s),
    touchSession: () => touched.push(Date.now()),
    windowTarget: win,
    documentTarget: doc,
  });
  return { gateway, applied, touched, win, doc, sync };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe("AccountStateSync", () => {
  it("events during a fetch start no further fetch; the first event after it does", async () => {
    const { gateway, sync, applied, touched } = setup();
    sync.start();
    expect(gateway.stateCalls).toHaveLength(1);
    gateway.lastStream().onEvent("event: state.changed");
    gateway.lastStream().onEvent("event: state.changed");
    expect(gateway.stateCalls).toHaveLength(1);
    gateway.stateCalls[0].answer.resolve(state(5));
    await flush();
    expect(applied).toHaveLength(1);
    expect(touched).toHaveLength(1);
    gateway.lastStream().onEvent("event: ready");
    expect(gateway.stateCalls).toHaveLength(2);
    sync.stop();
  });

  it("a refused stream is retried after 1, 2, 4, 8, 16 and then 30 s; an event resets the delay", async () => {
    const { gateway, sync } = setup();
    sync.start();
    const delays: number[] = [];
    for (let i = 0; i < 7; i += 1) {
      const at = Date.now();
      const count = gateway.streams.length;
      gateway.lastStream().fail();
      while (gateway.streams.length === count) await vi.advanceTimersByTimeAsync(500);
      delays.push(Date.now() - at);
    }
    expect(delays).toEqual([1_000, 2_000, 4_000, 8_000, 16_000, 30_000, 30_000]);
    gateway.lastStream().onEvent("event: ready");
    const at = Date.now();
    gateway.lastStream().fail();
    await flush();
    while (gateway.streams.length === 8) await vi.advanceTimersByTimeAsync(500);
    expect(Date.now() - at).toBe(1_000);
    sync.stop();
  });

  it("polls every 30 minutes while the stream is up and every 5 minutes after it broke", async () => {
    const { gateway, sync } = setup();
    sync.start();
    gateway.stateCalls[0].answer.resolve(state(1));
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(gateway.stateCalls.map((c) => c.at - start)).toEqual([0, 1_800_000]);
    gateway.stateCalls[1].answer.resolve(state(1));
    // Keep the stream down: every reconnect is refused as well.
    const refuse = setInterval(() => {
      const s = gateway.lastStream();
      if (!s.signal.aborted) s.fail();
    }, 100);
    gateway.lastStream().fail();
    const brokeAt = Date.now();
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(300_000);
      gateway.stateCalls[gateway.stateCalls.length - 1].answer.resolve(state(1));
    }
    clearInterval(refuse);
    expect(gateway.stateCalls.slice(2).map((c) => c.at - brokeAt)).toEqual([300_000, 600_000, 900_000]);
    sync.stop();
  });

  it("a stream that comes back and announces itself returns to the 30-minute poll", async () => {
    const { gateway, sync } = setup();
    sync.start();
    gateway.stateCalls[0].answer.resolve(state(1));
    gateway.lastStream().fail();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(gateway.streams).toHaveLength(2);
    gateway.lastStream().onEvent("event: ready");
    gateway.stateCalls[1].answer.resolve(state(1));
    const upAt = Date.now();
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(gateway.stateCalls.slice(2).map((c) => c.at - upAt)).toEqual([1_800_000]);
    sync.stop();
  });

  it("focus only fetches; becoming visible fetches and reopens the stream", async () => {
    const { gateway, sync, win, doc } = setup();
    sync.start();
    gateway.stateCalls[0].answer.resolve(state(1));
    await flush();
    win.dispatchEvent(new Event("focus"));
    expect(gateway.stateCalls).toHaveLength(2);
    expect(gateway.streams).toHaveLength(1);
    gateway.stateCalls[1].answer.resolve(state(1));
    await flush();
    doc.dispatchEvent(new Event("visibilitychange"));
    expect(gateway.stateCalls).toHaveLength(3);
    expect(gateway.streams).toHaveLength(2);
    expect(gateway.streams[0].signal.aborted).toBe(true);
    sync.stop();
  });

  it("after stop nothing of the loop remains and a late answer writes nothing", async () => {
    const { gateway, sync, applied, touched, win, doc } = setup();
    sync.start();
    sync.stop();
    expect(gateway.lastStream().signal.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    gateway.stateCalls[0].answer.resolve(state(1));
    await flush();
    win.dispatchEvent(new Event("focus"));
    doc.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(applied).toHaveLength(0);
    expect(touched).toHaveLength(0);
    expect(gateway.stateCalls).toHaveLength(1);
    expect(gateway.streams).toHaveLength(1);
  });

  it("a failing fetch is swallowed and the next one runs", async () => {
    const { gateway, sync, applied } = setup();
    sync.start();
    gateway.stateCalls[0].answer.reject(new Error("offline"));
    await flush();
    gateway.lastStream().onEvent("event: state.changed");
    expect(gateway.stateCalls).toHaveLength(2);
    gateway.stateCalls[1].answer.resolve(state(7));
    await flush();
    expect(applied.map((s) => s.usage.monthlyRemainingCalls)).toEqual([7]);
    sync.stop();
  });
});
