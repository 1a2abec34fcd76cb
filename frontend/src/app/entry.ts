import type { GatewayClient } from "../gateway/client";
import type { AccountState, BillingPackage } from "../gateway/records";
import type { ShellAdapter } from "../shell/adapter";
import type { CodexInstallationStatus, CodexUpdateCheck } from "../shell/commands";
import { BRAND_LINE_IMAGE, preloadImage } from "../session/identity";

/** What the page knows of the ChatGPT app: the detection's fields, the update check's, and whether detecting failed. */
export type CodexStatus = Pick<
  CodexInstallationStatus,
  "installed" | "downloadRequired" | "currentVersion" | "currentBuild" | "installPath"
> &
  Pick<CodexUpdateCheck, "updateAvailable" | "latestVersion" | "latestBuild" | "downloadSize"> & {
    detectionFailed: boolean;
  };

export const DETECTION_TRIES = 3;
export const DETECTION_GAP_MS = 150;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function statusFromDetection(answer: Partial<CodexInstallationStatus>): CodexStatus {
  const text = (v: unknown) => (typeof v === "string" ? v : null);
  return {
    installed: answer.installed === true,
    downloadRequired: answer.downloadRequired === true,
    detectionFailed: false,
    updateAvailable: false,
    currentVersion: text(answer.currentVersion),
    currentBuild: typeof answer.currentBuild === "number" ? answer.currentBuild : null,
    latestVersion: null,
    latestBuild: null,
    downloadSize: null,
    installPath: text(answer.installPath),
  };
}

/**
 * Up to three detections, 150 ms apart: an installed answer ends them, the third answer is taken
 * whatever it says. Outside the program there is nothing to detect.
 */
export async function detectAtEntry(shell: ShellAdapter, wait: (ms: number) => Promise<void> = sleep): Promise<CodexStatus | null> {
  if (!shell.hosted) return null;
  for (let attempt = 1; ; attempt += 1) {
    try {
      const answer = await shell.invoke("detect_codex_installation");
      const status = statusFromDetection(answer ?? {});
      if (status.installed || attempt === DETECTION_TRIES) return status;
    } catch {
      if (attempt === DETECTION_TRIES) {
        return {
          installed: false,
          downloadRequired: true,
          detectionFailed: true,
          updateAvailable: false,
          currentVersion: null,
          currentBuild: null,
          latestVersion: null,
          latestBuild: null,
          downloadSize: null,
          installPath: null,
        };
      }
    }
    await wait(DETECTION_GAP_MS);
  }
}

export interface EntryData {
  state: AccountState;
  packages: BillingPackage[];
  detection: CodexStatus | null;
}

/** The account data, packages, detection and brand picture a new frame needs, fetched together. */
export async function loadEntryData(
  client: GatewayClient,
  shell: ShellAdapter,
  token: string,
  detection: Promise<CodexStatus | null> = detectAtEntry(shell),
  preload: Promise<void> = preloadImage(BRAND_LINE_IMAGE),
): Promise<EntryData> {
  const [state, packages, detected] = await Promise.all([
    client.getState(token),
    client.getBillingPackages(token),
    detection,
    preload,
  ]);
  return { state, packages, detection: detected };
}
