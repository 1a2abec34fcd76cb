// The home screen's decisions that need no back end: which state shows, and how progress reads.
import type { CodexStatus } from "../app/entry";

export type HomeState =
  | "installing"
  | "updating"
  | "config-failed"
  | "install-failed"
  | "update-failed"
  | "update-available"
  | "not-installed"
  | "ready";

export interface HomeStateInputs {
  installing: boolean;
  updating: boolean;
  configError: string;
  openError: string;
  installError: string;
  updateError: string;
  updateCheckError: string;
  status: CodexStatus | null;
  updateDismissed: boolean;
  runtimeMissing: boolean;
}

/** The first rule that matches wins. */
export function homeState(s: HomeStateInputs): HomeState {
  const installed = s.status?.installed === true;
  if (s.installing) return "installing";
  if (s.updating) return "updating";
  if (s.configError || s.openError) return "config-failed";
  if (s.installError) return "install-failed";
  if (s.updateError || s.updateCheckError) return installed ? "update-failed" : "install-failed";
  if (s.status?.updateAvailable && !s.updateDismissed) return "update-available";
  if (s.runtimeMissing) return "not-installed";
  if (installed) return "ready";
  return "not-installed";
}

export interface InstallProgress {
  requestId: string;
  phase: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
}

export function installPercent(downloadedBytes: number, totalBytes: number | null): number | null {
  if (typeof totalBytes !== "number" || !(totalBytes > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((downloadedBytes / totalBytes) * 100)));
}

export function installStepIndex(phase: string): 0 | 1 | 2 {
  if (phase === "configuring") return 2;
  if (["verifying", "installing", "installing-portable", "checking"].includes(phase)) return 1;
  return 0;
}

export const INSTALL_STEP_WORDS = ["正在下载", "正在安装", "正在配置"] as const;

export interface UpdateFigures {
  downloadedBytes: number;
  totalBytes: number;
  resumedBytes: number;
}

export const UPDATE_PHASES = ["downloading", "installing", "configuring"] as const;

export function updateStepIndex(phase: string): number {
  return (UPDATE_PHASES as readonly string[]).indexOf(phase);
}

/** The update ring's percent: only while downloading with a known total. */
export function updatePercent(phase: string, figures: UpdateFigures | null): number | null {
  if (phase !== "downloading" || !figures || !(figures.totalBytes > 0)) return null;
  return Math.min(100, Math.floor((figures.downloadedBytes / figures.totalBytes) * 100));
}

/** Bytes as megabytes: whole from 100 MB up, one decimal below. */
export function formatMegabytes(bytes: number): string {
  const mb = bytes / 1024 / 1024;
  return `${bytes >= 104_857_600 ? mb.toFixed(0) : mb.toFixed(1)} MB`;
}

/** A random request id, or a time-based one where the page has no UUID source. */
export function makeRequestId(prefix: "install" | "update", now: () => number = Date.now): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  return uuid ? uuid() : `${prefix}_${now()}`;
}
