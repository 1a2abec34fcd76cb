import type { GatewayClient } from "../gateway/client";
import type { AccountState, DeviceSession } from "../gateway/records";

export const LIVE_POLL_MS = 1_800_000;
export const FALLBACK_POLL_MS = 300_000;
export const FIRST_RECONNECT_DELAY_MS = 1_000;
export const MAX_RECONNECT_DELAY_MS = 30_000;

export interface AccountStateSyncOptions {
  client: Pick<GatewayClient, "getState" | "subscribeToStateEvents">;
  session: DeviceSession;
  /** Receives every state the loop fetched while it was alive. */
  onState: (state: AccountState) => void;
  /** Called after each applied fetch, so the remembered session stays fresh. */
  touchSession: (session: DeviceSession) => void;
  windowTarget?: EventTarget;
  documentTarget?: Document;
}

/**
 * Keeps the account state close to the gateway's while a session is current: refetches on every
 * announcement of the event stream, on focus and on becoming visible, and polls as a safety net,
 * rarely while the stream is up and more often while it is down.
 */
export class AccountStateSync {
  private alive = false;
  private inFlight = false;
  private stream: AbortController | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private pollPeriod: number | null = null;
  private reconnectDelay = FIRST_RECONNECT_DELAY_MS;
  private readonly win: EventTarget | undefined;
  private readonly doc: Document | undefined;

  constructor(private readonly options: AccountStateSyncOptions) {
    this.win = options.windowTarget ?? (typeof window === "undefined" ? undefined : window);
    this.doc = options.documentTarget ?? (typeof document === "undefined" ? undefined : document);
  }

  private readonly onFocus = () => {
    void this.fetchState();
  };

  private readonly onVisibility = () => {
    if (this.doc?.visibilityState !== "visible") return;
    void this.fetchState();
    this.subscribe();
  };

  start(): void {
    if (this.alive) return;
    this.alive = true;
    void this.fetchState();
    this.subscribe();
    this.win?.addEventListener("focus", this.onFocus);
    this.doc?.addEventListener("visibilitychange", this.onVisibility);
  }

  stop(): void {
    this.alive = false;
    this.stream?.abort();
    this.stream = null;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
    this.pollPeriod = null;
    this.win?.removeEventListener("focus", this.onFocus);
    this.doc?.removeEventListener("visibilitychange", this.onVisibility);
  }

  private async fetchState(): Promise<void> {
    if (this.inFlight) return;
    this.inFlight = true;
    try {
      const state = await this.options.client.getState(this.options.session.deviceToken);
      if (!this.alive) return;
      this.options.onState(state);
      this.options.touchSession(this.options.session);
    } catch {
      // the loop never reports: the last state stays on screen
    } finally {
      this.inFlight = false;
    }
  }

  // A period that is already running keeps its phase: reconnects come every few seconds while the
  // stream is down, and restarting the timer on each of them would keep the fallback poll from
  // ever firing.
  private setPollPeriod(ms: number): void {
    if (this.pollPeriod === ms && this.pollTimer !== null) return;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollPeriod = ms;
    this.pollTimer = setInterval(() => void this.fetchState(), ms);
  }

  private subscribe(): void {
    if (!this.alive) return;
    if (this.reconnectTimer !== null) {
      clearTimeout(this.reconnectTimer);
      this.reconnectTimer = null;
    }
    this.stream?.abort();
    const controller = new AbortController();
    this.stream = controller;
    this.options.client
      .subscribeToStateEvents(
        this.options.session.deviceToken,
        () => {
          if (!this.alive || controller.signal.aborted) return;
          this.reconnectDelay = FIRST_RECONNECT_DELAY_MS;
          this.setPollPeriod(LIVE_POLL_MS);
          void this.fetchState();
        },
        controller.signal,
      )
      .catch(() => {
        if (!this.alive || controller.signal.aborted) return;
        this.setPollPeriod(FALLBACK_POLL_MS);
        this.reconnectTimer = setTimeout(() => {
          this.reconnectTimer = null;
          this.subscribe();
        }, this.reconnectDelay);
        this.reconnectDelay = Math.min(this.reconnectDelay * 2, MAX_RECONNECT_DELAY_MS);
      });
    // After a failure the fallback poll stays until the new stream has shown it is up (its first
    // event, "ready" included); a first stream goes to the live period at once.
    if (this.pollPeriod !== FALLBACK_POLL_MS) this.setPollPeriod(LIVE_POLL_MS);
  }
}
