import type { ShellAdapter } from "../shell/adapter";
import { readKey, writeKey, type KeyValueStorage } from "./storage";

export const INSTALL_ID_KEY = "wren_codex_install_id";
export const LOGIN_HISTORY_KEY = "wrenlow_login_history_v1";
export const LOGIN_HISTORY_LIMIT = 20;

function randomUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}_${Math.random().toString(36).slice(2)}`;
}

function storageUsable(storage: KeyValueStorage | undefined): storage is KeyValueStorage {
  if (!storage) return false;
  try {
    storage.getItem(INSTALL_ID_KEY);
    return true;
  } catch {
    return false;
  }
}

export function getInstallId(storage: KeyValueStorage | undefined): string {
  if (!storageUsable(storage)) return `wren_codex_install_${randomUuid()}`;
  const stored = readKey(storage, INSTALL_ID_KEY);
  if (stored) return stored;
  const made = `wren_codex_install_${randomUuid()}`;
  writeKey(storage, INSTALL_ID_KEY, made);
  return made;
}

export function loadLoginHistory(storage: KeyValueStorage | undefined): string[] {
  const text = readKey(storage, LOGIN_HISTORY_KEY);
  if (text === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter((entry): entry is string => typeof entry === "string").slice(0, LOGIN_HISTORY_LIMIT);
}

export function addLoginHistory(storage: KeyValueStorage | undefined, identifier: string): string[] {
  const lower = identifier.toLowerCase();
  const next = [identifier, ...loadLoginHistory(storage).filter((entry) => entry.toLowerCase() !== lower)].slice(
    0,
    LOGIN_HISTORY_LIMIT,
  );
  writeKey(storage, LOGIN_HISTORY_KEY, JSON.stringify(next));
  return next;
}

export function historyHas(history: string[], identifier: string): boolean {
  const lower = identifier.toLowerCase();
  return history.some((entry) => entry.toLowerCase() === lower);
}

export async function readStableDeviceId(shell: ShellAdapter): Promise<string | null> {
  try {
    const answer = await shell.invoke("stable_device_id");
    const trimmed = typeof answer === "string" ? answer.trim() : "";
    return trimmed || null;
  } catch {
    return null;
  }
}

/** Loads and decodes an image so the first frame after login draws it at once. Never fails. */
export async function preloadImage(path: string): Promise<void> {
  if (typeof Image === "undefined") return;
  try {
    const image = new Image();
    image.src = path;
    await image.decode();
  } catch {
    // a missing picture must not hold up the login
  }
}

export const BRAND_LINE_IMAGE = "/assets/brand/wrenlow-line.svg";
