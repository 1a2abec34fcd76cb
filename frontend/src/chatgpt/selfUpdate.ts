// The program's own update: the shell's updater finds, downloads, checks and installs it; this side
// decides when to check, keeps what was found, follows the download and restarts the program.
import { errorText } from "../app/format";
import type { ShellAdapter } from "../shell/adapter";
import type { DownloadEvent } from "../shell/commands";
import { Store } from "./store";

export interface FoundUpdate {
  currentVersion: string;
  version: string;
  notes: string;
}

export type DownloadReport =
  | { phase: "downloading"; downloadedBytes: number; totalBytes: number | null; percent: number | null }
  | { phase: "installing" };

/** The shell's updater as the page uses it (injectable on the root view). */
export interface AppUpdater {
  check(): Promise<FoundUpdate | null>;
  downloadAndInstall(report: (progress: DownloadReport) => void): Promise<void>;
  relaunch(): Promise<void>;
  currentVersion(): Promise<string>;
}

export const CHECK_LIMIT_MS = 15_000;
export const RECHECK_FIRST = "请重新检查更新";
export const NOTES_FALLBACK = "优化使用体验并修复已知问题。";

/** The one line of release notes shown: the first non-empty trimmed line, at most 90 characters. */
export function releaseNotesLine(notes: string | null | undefined): string {
  const line = (notes ?? "")
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== "");
  if (!line) return NOTES_FALLBACK;
  const chars = [...line];
  return chars.length > 90 ? `${chars.slice(0, 90).join("")}…` : line;
}

export class SelfUpdater implements AppUpdater {
  private rid: number | null = null;

  constructor(private readonly shell: ShellAdapter) {}

  async check(): Promise<FoundUpdate | null> {
    const previous = this.rid;
    if (previous !== null) {
      this.rid = null;
      await this.shell.invoke("plugin:resources|close", { rid: previous }).catch(() => undefined);
    }
    const found = await this.shell.invoke("plugin:updater|check", { timeout: CHECK_LIMIT_MS });
    if (!found) return null;
    this.rid = found.rid;
    return { currentVersion: found.currentVersion, version: found.version, notes: releaseNotesLine(found.body) };
  }

  async downloadAndInstall(report: (progress: DownloadReport) => void): Promise<void> {
    const rid = this.rid;
    if (rid === null) throw new Error(RECHECK_FIRST);
    await this.shell.invoke("set_self_update_active", { active: true });
    let total: number | null = null;
    let downloaded = 0;
    const channel = this.shell.channel<DownloadEvent>((message) => {
      if (message.event === "Started") {
        const length = message.data?.contentLength;
        total = typeof length === "number" ? length : null;
        report({ phase: "downloading", downloadedBytes: 0, totalBytes: total, percent: total !== null ? 0 : null });
      } else if (message.event === "Progress") {
        downloaded += message.data?.chunkLength ?? 0;
        const percent = total !== null && total > 0 ? Math.min(100, Math.round((downloaded / total) * 100)) : null;
        report({ phase: "downloading", downloadedBytes: downloaded, totalBytes: total, percent });
      } else {
        report({ phase: "installing" });
      }
    });
    try {
      await this.shell.invoke("plugin:updater|download_and_install", { rid, onEvent: channel.ref });
    } catch (error) {
      await this.shell.invoke("set_self_update_active", { active: false }).catch(() => undefined);
      throw error;
    } finally {
      channel.close();
    }
  }

  /**
   * Restarts into the new version. The self-update flag stays set on the way (the back end holds
   * exits and ChatGPT work until the restart); a restart that fails clears it, or every ChatGPT task
   * would stay refused until the program ends.
   */
  async relaunch(): Promise<void> {
    await this.shell.invoke("prepare_app_relaunch").catch(() => undefined);
    try {
      await this.shell.invoke("plugin:process|restart");
    } catch (error) {
      await this.shell.invoke("set_self_update_active", { active: false }).catch(() => undefined);
      throw error;
    }
  }

  currentVersion(): Promise<string> {
    return this.shell.invoke("plugin:app|version");
  }
}

export type SelfUpdateState =
  | { status: "idle"; currentVersion?: string }
  | { status: "checking"; currentVersion?: string }
  | { status: "current"; currentVersion: string }
  | { status: "available"; currentVersion: string; version: string; notes: string }
  | { status: "downloading"; version: string; percent: number | null }
  | { status: "installing"; version: string }
  | { status: "restarting"; version: string }
  | { status: "error"; message: string; version?: string; currentVersion?: string };

export const SELF_UPDATE_TEXTS = {
  checkFailed: "暂时无法检查更新，请稍后重试",
  fetchFailed: "暂时无法获取新版本，请稍后重试",
  chatgptBusy: "ChatGPT 正在下载或安装，完成后再更新 Wrenlow",
  retry: "当前版本仍可继续使用，请重新更新",
} as const;

export interface SelfUpdateTiming {
  currentHoldMs: number;
  periodMs: number;
}

export const SELF_UPDATE_TIMING: SelfUpdateTiming = { currentHoldMs: 2_000, periodMs: 21_600_000 };

function versionOf(state: SelfUpdateState): string | undefined {
  return "version" in state ? state.version : undefined;
}

export function currentVersionOf(state: SelfUpdateState): string | undefined {
  return "currentVersion" in state ? state.currentVersion : undefined;
}

/** The root view's self-update state: the checks, their schedule, defer and install. */
export class SelfUpdateController extends Store<{ update: SelfUpdateState }> {
  private inFlight: Promise<void> | null = null;
  private lastSuccess = 0;
  private deferred: string | null = null;
  private idleTimer: ReturnType<typeof setTimeout> | null = null;
  private installRunning = false;
  private readonly timing: SelfUpdateTiming;

  constructor(
    private readonly updater: AppUpdater,
    timing: Partial<SelfUpdateTiming> = {},
    private readonly now: () => number = Date.now,
  ) {
    super({ update: { status: "idle" } });
    this.timing = { ...SELF_UPDATE_TIMING, ...timing };
  }

  get current(): SelfUpdateState {
    return this.state.update;
  }

  private set(update: SelfUpdateState) {
    this.patch({ update });
  }

  private cancelIdle() {
    if (this.idleTimer !== null) clearTimeout(this.idleTimer);
    this.idleTimer = null;
  }

  /** A check; a second caller joins the one that runs. */
  check(user: boolean): Promise<void> {
    if (this.inFlight) return this.inFlight;
    const status = this.current.status;
    if (status === "downloading" || status === "installing" || status === "restarting") return Promise.resolve();
    this.inFlight = this.runCheck(user).finally(() => {
      this.inFlight = null;
    });
    return this.inFlight;
  }

  private async runCheck(user: boolean): Promise<void> {
    this.cancelIdle();
    const known = currentVersionOf(this.current);
    if (user) this.set({ status: "checking", currentVersion: known });
    let found: FoundUpdate | null;
    try {
      found = await this.updater.check();
    } catch {
      if (user) this.set({ status: "error", message: SELF_UPDATE_TEXTS.checkFailed, currentVersion: known });
      return;
    }
    this.lastSuccess = this.now();
    if (found && found.version !== this.deferred) {
      this.set({ status: "available", currentVersion: found.currentVersion, version: found.version, notes: found.notes });
      return;
    }
    let version: string | undefined = found?.currentVersion;
    if (!version) version = await this.updater.currentVersion().catch(() => undefined);
    if (!version) {
      this.set({ status: "idle" });
    } else if (user) {
      this.set({ status: "current", currentVersion: version });
      const shown = version;
      this.idleTimer = setTimeout(() => {
        this.idleTimer = null;
        this.set({ status: "idle", currentVersion: shown });
      }, this.timing.currentHoldMs);
    } else {
      this.set({ status: "idle", currentVersion: version });
    }
  }

  /** The window gained focus: check once six hours have passed since the last successful check. */
  onFocus(): void {
    if (this.now() - this.lastSuccess >= this.timing.periodMs) void this.check(false);
  }

  /** The silent check now and every six hours; answers the function that stops the schedule. */
  start(): () => void {
    void this.check(false);
    const timer = setInterval(() => void this.check(false), this.timing.periodMs);
    return () => {
      clearInterval(timer);
      this.cancelIdle();
    };
  }

  defer(): void {
    const version = versionOf(this.current);
    if (!version) return;
    this.deferred = version;
    this.set({ status: "idle", currentVersion: currentVersionOf(this.current) });
  }

  /** The card's first button: start or retry the update. */
  async install(): Promise<void> {
    if (this.installRunning) return;
    this.installRunning = true;
    try {
      await this.runInstall();
    } finally {
      this.installRunning = false;
    }
  }

  private async runInstall(): Promise<void> {
    const state = this.current;
    let version = versionOf(state);
    if (state.status === "error" && version) {
      let found: FoundUpdate | null;
      try {
        found = await this.updater.check();
      } catch {
        this.set({ status: "error", version, message: SELF_UPDATE_TEXTS.fetchFailed });
        return;
      }
      if (!found) {
        const current = await this.updater.currentVersion().catch(() => undefined);
        this.set(current ? { status: "current", currentVersion: current } : { status: "idle" });
        return;
      }
      version = found.version;
    }
    if (!version) return this.check(true);
    const target = version;
    this.set({ status: "downloading", version: target, percent: null });
    try {
      await this.updater.downloadAndInstall((progress) => {
        if (progress.phase === "downloading") this.set({ status: "downloading", version: target, percent: progress.percent });
        else this.set({ status: progress.phase, version: target });
      });
      this.set({ status: "restarting", version: target });
      await this.updater.relaunch();
    } catch (error) {
      const message = errorText(error, "").includes("ChatGPT 正在下载或安装") ? SELF_UPDATE_TEXTS.chatgptBusy : SELF_UPDATE_TEXTS.retry;
      this.set({ status: "error", version: target, message });
    }
  }
}
