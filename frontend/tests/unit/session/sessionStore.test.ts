import type { PersistedSessionRecord } from "../../../src/shell/commands";
import { describe, expect, it } from "vitest";
import {
  SESSION_STORAGE_KEY,
  SessionStore,
  sessionFromRecord,
} from "../../../src/session/sessionStore";
import { FakeShell, MemoryStorage, withCredentialStore } from "../../fakes/fakeShell";

const NOW = 1_750_000_000_000;
const DAY = 86_400_000;
const SESSION = {
  userId: "u1",
  deviceId: "d1",
  deviceToken: "wl-dev-key-abcdef123456",
  displayToken: "wl-dev...3456",
  accountEmail: "me@x.cn",
};
const record = (lastUsedAt: number, session: object = SESSION) => ({ session, lastUsedAt });

function hostedStore(stored: unknown = null) {
  const shell = new FakeShell(true);
  const credentials = withCredentialStore(shell, stored);
  const storage = new MemoryStorage();
  const sessions = new SessionStore({ shell, storage, now: () => NOW });
  return { shell, credentials, storage, sessions };
}

describe("sessionFromRecord", () => {
  it.each([
    ["29 days 23 hours old", record(NOW - 30 * DAY + 3_600_000), true],
    ["exactly 30 days old", record(NOW - 30 * DAY), false],
    ["59 s in the future", record(NOW + 59_000), true],
    ["61 s in the future", record(NOW + 61_000), false],
    ["an empty display token", record(NOW, { ...SESSION, displayToken: "" }), false],
    ["no e-mail", record(NOW, { ...SESSION, accountEmail: undefined }), true],
    ["a numeric user id", record(NOW, { ...SESSION, userId: 7 }), false],
    ["a text lastUsedAt", { session: SESSION, lastUsedAt: String(NOW) }, false],
    ["an infinite lastUsedAt", record(Infinity), false],
    ["no session", { lastUsedAt: NOW }, false],
    ["null", null, false],
  ])("a record %s restores: %s", (_name, value, restores) => {
    expect(sessionFromRecord(value, NOW) !== null).toBe(restores);
  });
});

describe("restore inside the program", () => {
  it("restores a valid stored record and clears nothing", async () => {
    const { sessions, shell } = hostedStore(record(NOW - DAY));
    expect(await sessions.restoreSession()).toEqual(SESSION);
    expect(shell.callsOf("clear_persisted_session")).toHaveLength(0);
  });

  it.each([
    ["expired", record(NOW - 30 * DAY)],
    ["from the future", record(NOW + 120_000)],
    ["incomplete", record(NOW, { ...SESSION, deviceId: "" })],
  ])("clears an %s stored record and restores nothing", async (_name, stored) => {
    const { sessions, credentials } = hostedStore(stored);
    expect(await sessions.restoreSession()).toBeNull();
    expect(credentials.record).toBeNull();
  });

  it("moves a session kept by an older build from local storage into the credential store", async () => {
    const { sessions, credentials, storage, shell } = hostedStore(null);
    const local = record(NOW - DAY);
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(local));
    expect(await sessions.restoreSession()).toEqual(SESSION);
    expect(shell.callsOf("save_persisted_session")).toEqual([{ stored: local }]);
    expect(credentials.record).toEqual(local);
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it("restores nothing when that move fails, and the local copy is gone all the same", async () => {
    const { sessions, credentials, storage } = hostedStore(null);
    credentials.failSave = true;
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(record(NOW - DAY)));
    expect(await sessions.restoreSession()).toBeNull();
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it("prefers the stored session over a local one and drops the local key", async () => {
    const other = { ...SESSION, deviceToken: "wl-dev-key-localonly0000" };
    const { sessions, storage, shell } = hostedStore(record(NOW - DAY));
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(record(NOW, other)));
    expect(await sessions.restoreSession()).toEqual(SESSION);
    expect(shell.callsOf("save_persisted_session")).toHaveLength(0);
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it("answers none when the credential store cannot be read", async () => {
    const { sessions, credentials } = hostedStore(record(NOW));
    credentials.failLoad = true;
    expect(await sessions.restoreSession()).toBeNull();
    // With no current session a touch has nothing to rewrite.
    await sessions.touchSession(SESSION, NOW + 2 * DAY);
    expect(credentials.record).toEqual(record(NOW));
  });

  it("shares one restore between callers and waits for queued writes first", async () => {
    const { sessions, shell } = hostedStore(null);
    let release!: () => void;
    shell.on("save_persisted_session", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const save = sessions.rememberSession(SESSION, NOW);
    const first = sessions.restoreSession();
    const second = sessions.restoreSession();
    expect(second).toBe(first);
    await Promise.resolve();
    expect(shell.callsOf("load_persisted_session")).toHaveLength(0);
    release();
    await save;
    await first;
    expect(shell.callsOf("load_persisted_session")).toHaveLength(1);
  });
});

describe("remember, touch and forget inside the program", () => {
  it("touches write once within a day and again after a day or a clock step back", async () => {
    const { sessions, shell } = hostedStore(null);
    await sessions.rememberSession(SESSION, NOW);
    const writes = () => shell.callsOf("save_persisted_session").map((a) => (a.stored as PersistedSessionRecord).lastUsedAt);
    await sessions.touchSession(SESSION, NOW + 1_000);
    await sessions.touchSession(SESSION, NOW + DAY - 1);
    expect(writes()).toEqual([NOW]);
    await sessions.touchSession(SESSION, NOW + DAY);
    expect(writes()).toEqual([NOW, NOW + DAY]);
    await sessions.touchSession(SESSION, NOW + DAY - 5_000);
    expect(writes()).toEqual([NOW, NOW + DAY, NOW + DAY - 5_000]);
  });

  it("a touch rewrites when the session's fields changed, e.g. the account e-mail", async () => {
    const { sessions, shell } = hostedStore(null);
    await sessions.rememberSession(SESSION, NOW);
    await sessions.touchSession({ ...SESSION, accountEmail: "new@x.cn" }, NOW + 1_000);
    expect(shell.callsOf("save_persisted_session")).toHaveLength(2);
  });

  it("a touch after logout writes nothing", async () => {
    const { sessions, shell, credentials } = hostedStore(null);
    await sessions.rememberSession(SESSION, NOW);
    await sessions.forgetSession();
    await sessions.touchSession(SESSION, NOW + 2 * DAY);
    expect(shell.callsOf("save_persisted_session")).toHaveLength(1);
    expect(credentials.record).toBeNull();
  });

  it("a clear asked for after a save never overtakes it", async () => {
    const { sessions, shell, credentials } = hostedStore(null);
    let release!: () => void;
    shell.on("save_persisted_session", (args) => new Promise<null>((resolve) => (release = () => {
      credentials.record = args.stored;
      resolve(null);
    })));
    const save = sessions.rememberSession(SESSION, NOW);
    const clear = sessions.forgetSession();
    await Promise.resolve();
    release();
    await Promise.all([save, clear]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(["save_persisted_session", "clear_persisted_session"]);
    expect(credentials.record).toBeNull();
  });

  it("a failed save leaves the session current for this run and the next write still runs", async () => {
    const { sessions, shell, credentials } = hostedStore(null);
    credentials.failSave = true;
    await expect(sessions.rememberSession(SESSION, NOW)).resolves.toBeUndefined();
    credentials.failSave = false;
    await sessions.touchSession(SESSION, NOW + 1_000);
    expect(shell.callsOf("save_persisted_session")).toHaveLength(2);
    expect(credentials.record).toEqual(record(NOW + 1_000));
  });

  it("never writes the session into local storage", async () => {
    const { sessions, storage } = hostedStore(null);
    storage.setItem(SESSION_STORAGE_KEY, "stale");
    await sessions.rememberSession(SESSION, NOW);
    expect(storage.items.has(SESSION_STORAGE_KEY)).toBe(false);
  });
});

describe("in a plain browser", () => {
  function browserStore() {
    const shell = new FakeShell(false);
    const storage = new MemoryStorage();
    return { shell, storage, sessions: new SessionStore({ shell, storage, now: () => NOW }) };
  }

  it("keeps the record in local storage and rewrites it on every touch", async () => {
    const { sessions, storage } = browserStore();
    await sessions.rememberSession(SESSION, NOW);
    await sessions.touchSession(SESSION, NOW + 1_000);
    expect(JSON.parse(storage.getItem(SESSION_STORAGE_KEY)!)).toEqual(record(NOW + 1_000));
    expect(sessions.readBrowserSession(NOW + 2_000)).toEqual(SESSION);
  });

  it.each([
    ["unparsable", "{not json"],
    ["expired", JSON.stringify(record(NOW - 31 * DAY))],
    ["incomplete", JSON.stringify(record(NOW, { userId: "u" }))],
  ])("removes an %s record and answers none", (_name, text) => {
    const { sessions, storage } = browserStore();
    storage.setItem(SESSION_STORAGE_KEY, text);
    expect(sessions.readBrowserSession()).toBeNull();
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
  });

  it("survives storage that refuses every access", async () => {
    const { sessions, storage } = browserStore();
    storage.refuse = true;
    expect(sessions.readBrowserSession()).toBeNull();
    await expect(sessions.rememberSession(SESSION)).resolves.toBeUndefined();
    await expect(sessions.forgetSession()).resolves.toBeUndefined();
  });

  it("forget removes the record and calls no command", async () => {
    const { sessions, storage, shell } = browserStore();
    await sessions.rememberSession(SESSION, NOW);
    await sessions.forgetSession();
    expect(storage.getItem(SESSION_STORAGE_KEY)).toBeNull();
    expect(shell.calls).toHaveLength(0);
  });
});
