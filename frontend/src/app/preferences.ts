import { startTranslator, UI_LANGUAGES, type UiLanguage } from "../i18n/translator";
import type { ShellAdapter } from "../shell/adapter";
import { pageStorage, readKey, removeKey, writeKey, type KeyValueStorage } from "../session/storage";
import { trackVisibility } from "./visibility";

export const THEME_KEY = "wrenlow_windows_theme_v1";
export const REDUCE_MOTION_KEY = "wrenlow_windows_reduce_motion_v1";
export const LANGUAGE_KEY = "wrenlow_ui_language_v1";
export const LOW_QUOTA_REMINDER_KEY = "wrenlow_low_quota_reminder_v1";

export function readReduceMotion(storage: KeyValueStorage | undefined): boolean {
  return readKey(storage, REDUCE_MOTION_KEY) === "on";
}

export function readLanguage(storage: KeyValueStorage | undefined): UiLanguage {
  const stored = readKey(storage, LANGUAGE_KEY);
  return (UI_LANGUAGES as readonly string[]).includes(stored ?? "") ? (stored as UiLanguage) : "zh-CN";
}

export function readLowQuotaReminder(storage: KeyValueStorage | undefined): boolean {
  return readKey(storage, LOW_QUOTA_REMINDER_KEY) !== "off";
}

export function writeLowQuotaReminder(storage: KeyValueStorage | undefined, on: boolean): void {
  writeKey(storage, LOW_QUOTA_REMINDER_KEY, on ? "on" : "off");
}

export interface PreferenceState {
  reduceMotion: boolean;
  language: UiLanguage;
}

type Listener = (state: PreferenceState) => void;

/** Reduce motion and language, read once at start and applied to the document on every change. */
export class PreferenceStore {
  private state: PreferenceState;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly storage: KeyValueStorage | undefined,
    private readonly doc: Document,
  ) {
    this.state = { reduceMotion: readReduceMotion(storage), language: readLanguage(storage) };
  }

  get current(): PreferenceState {
    return this.state;
  }

  /** Applies everything before the first frame: light theme, motion, visibility, language and translation. */
  applyAtStart(shell: ShellAdapter): void {
    const root = this.doc.documentElement;
    trackVisibility(this.doc);
    root.setAttribute("data-theme", "light");
    removeKey(this.storage, THEME_KEY);
    root.setAttribute("data-motion", this.state.reduceMotion ? "reduce" : "full");
    root.setAttribute("lang", this.state.language);
    startTranslator(this.state.language, this.doc.body);
    if (shell.hosted) shell.setLightTheme().catch(() => undefined);
  }

  setReduceMotion(on: boolean): void {
    writeKey(this.storage, REDUCE_MOTION_KEY, on ? "on" : "off");
    this.state = { ...this.state, reduceMotion: on };
    this.doc.documentElement.setAttribute("data-motion", on ? "reduce" : "full");
    this.notify();
  }

  setLanguage(language: UiLanguage): void {
    writeKey(this.storage, LANGUAGE_KEY, language);
    this.state = { ...this.state, language };
    this.doc.documentElement.setAttribute("lang", language);
    startTranslator(language, this.doc.body);
    this.notify();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener(this.state);
  }
}

let store: PreferenceStore | undefined;

export function preferenceStore(): PreferenceStore {
  store ??= new PreferenceStore(pageStorage(), document);
  return store;
}
