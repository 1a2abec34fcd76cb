import type { DeviceSession } from "../gateway/records";
import type { ShellAdapter } from "../shell/adapter";
import type { PersistedSessionRecord } from "../shell/commands";
import { removeKey, readKey, writeKey, type KeyValueStorage } from "./storage";

export const SESSION_STORAGE_KEY = "wrenlow_remembered_session_v1";
export const SESSION_VALIDITY_MS = 2_592_000_000;
export const SESSION_CLOCK_TOLERANCE_MS = 60_000;
export const SESSION_TOUCH_INTERVAL_MS = 86_400_000;

/** The record last written or read, with its session checked and complete. */
interface StoredSession {
  session: DeviceSession;
  lastUsedAt: number;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value.length > 0;
}

export function isCompleteSession(value: unknown): value is DeviceSession {
  if (typeof value !== "object" || value === null) return false;
  const s = value as Record<string, unknown>;
  return nonEmptyText(s.userId) && nonEmptyText(s.deviceId) && nonEmptyText(s.deviceToken) && nonEmptyText(s.displayToken);
}

export function sessionFromRecord(record: unknown, now: number): DeviceSession | null {
  if (typeof record !== "object" || record === null) return null;
  const { session, lastUsedAt } = record as { session?: unknown; lastUsedAt?: unknown };
  if (!isCompleteSession(session)) return null;
  if (typeof lastUsedAt !== "number" || !Number.isFinite(lastUsedAt)) return null;
  if (lastUsedAt > now + SESSION_CLOCK_TOLERANCE_MS) return null;
  if (now - lastUsedAt >= SESSION_VALIDITY_MS) return null;
  return {
    userId: session.userId,
    deviceId: session.deviceId,
    deviceToken: session.deviceToken,
    displayToken: session.displayToken,
    accountEmail: typeof session.accountEmail === "string" ? session.accountEmail : "",
  };
}

export function sameSession(a: DeviceSession, b: DeviceSession): boolean {
  return (
    a.userId === b.userId &&
    a.deviceId === b.deviceId &&
    a.deviceToken === b.deviceToken &&
    a.displayToken === b.displayToken &&
    a.accountEmail === b.accountEmail
  );
}

function parseRecord(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export interface SessionStoreOptions {
  shell: ShellAdapter;
  storage: KeyValueStorage | undefined;
  now?: () => number;
}

/**
 * Remembers the device session across restarts: in the system credential store through the
 * program's commands when the page runs in its window, in local storage otherwise.
 */
export class SessionStore {
  private currentToken: string | null = null;
  private lastStored: StoredSession | null = null;
  private writes: Promise<void> = Promise.resolve();
  private restoring: Promise<DeviceSession | null> | null = null;
  private readonly shell: ShellAdapter;
  private readonly storage: KeyValueStorage | undefined;
  private readonly clock: () => number;

  constructor(options: SessionStoreOptions) {
    this.shell = options.shell;
    this.storage = options.storage;
    this.clock = options.now ?? (() => Date.now());
  }

  get isShellHosted(): boolean {
    return this.shell.hosted;
  }

  /** Runs credential-store writes one after another; a failed one does not stop the next. */
  private enqueue(write: () => Promise<void>): Promise<void> {
    const step = this.writes.then(write).catch(() => undefined);
    this.writes = step;
    return step;
  }

  readBrowserSession(now: number = this.clock()): DeviceSession | null {
    const text = readKey(this.storage, SESSION_STORAGE_KEY);
    if (text === null) {
      this.currentToken = null;
      return null;
    }
    const session = sessionFromRecord(parseRecord(text), now);
    if (session) {
      this.currentToken = session.deviceToken;
      return session;
    }
    void this.forgetSession();
    return null;
  }

  restoreSession(now: number = this.clock()): Promise<DeviceSession | null> {
    if (!this.shell.hosted) return Promise.resolve(this.readBrowserSession(now));
    if (this.restoring) return this.restoring;
    const restore = this.restoreFromCredentialStore(now).finally(() => {
      if (this.restoring === restore) this.restoring = null;
    });
    this.restoring = restore;
    return restore;
  }

  private async restoreFromCredentialStore(now: number): Promise<DeviceSession | null> {
    try {
      await this.writes;
      const storage = this.storage;
      const localText = storage ? storage.getItem(SESSION_STORAGE_KEY) : null;
      const localRecord = parseRecord(localText);
      const localCandidate = sessionFromRecord(localRecord, now);

      const storedRecord = await this.shell.invoke("load_persisted_session");
      const storedCandidate = storedRecord == null ? null : sessionFromRecord(storedRecord, now);
      if (storedRecord != null && !storedCandidate) {
        await this.shell.invoke("clear_persisted_session").catch(() => undefined);
      }

      let candidate = storedCandidate;
      let lastUsedAt = now;
      if (storedCandidate) {
        lastUsedAt = (storedRecord as PersistedSessionRecord).lastUsedAt;
      } else if (localCandidate) {
        // An older build kept the session in local storage: move it into the credential store.
        await this.shell.invoke("save_persisted_session", { stored: localRecord as PersistedSessionRecord });
        candidate = localCandidate;
        lastUsedAt = (localRecord as PersistedSessionRecord).lastUsedAt;
      }

      this.lastStored = candidate ? { session: candidate, lastUsedAt } : null;
      if (storage) storage.removeItem(SESSION_STORAGE_KEY);
      this.currentToken = candidate ? candidate.deviceToken : null;
      return candidate;
    } catch {
      this.lastStored = null;
      removeKey(this.storage, SESSION_STORAGE_KEY);
      this.currentToken = null;
      return null;
    }
  }

  rememberSession(session: DeviceSession, now: number = this.clock()): Promise<void> {
    this.currentToken = session.deviceToken;
    const record: StoredSession = { session, lastUsedAt: now };
    if (!this.shell.hosted) {
      writeKey(this.storage, SESSION_STORAGE_KEY, JSON.stringify(record));
      return Promise.resolve();
    }
    removeKey(this.storage, SESSION_STORAGE_KEY);
    return this.enqueue(async () => {
      await this.shell.invoke("save_persisted_session", { stored: record });
      this.lastStored = record;
    });
  }

  touchSession(session: DeviceSession, now: number = this.clock()): Promise<void> {
    if (this.currentToken !== session.deviceToken) return Promise.resolve();
    const last = this.lastStored;
    if (
      last &&
      sameSession(last.session, session) &&
      now >= last.lastUsedAt &&
      now - last.lastUsedAt < SESSION_TOUCH_INTERVAL_MS
    ) {
      return Promise.resolve();
    }
    return this.rememberSession(session, now);
  }

  forgetSession(): Promise<void> {
    this.currentToken = null;
    this.lastStored = null;
    let cleared = Promise.resolve();
    if (this.shell.hosted) {
      cleared = this.enqueue(async () => {
        try {
          await this.shell.invoke("clear_persisted_session");
        } finally {
          this.lastStored = null;
        }
      });
    }
    removeKey(this.storage, SESSION_STORAGE_KEY);
    return cleared;
  }
}
