import { Download } from "lucide-react";
import type { SelfUpdateState } from "../chatgpt/selfUpdate";

export interface SelfUpdateActions {
  check: () => void;
  install: () => void;
  defer: () => void;
}

const CARD_STATES = new Set(["available", "downloading", "installing", "restarting", "error"]);

export function selfUpdateCardShown(state: SelfUpdateState): boolean {
  return CARD_STATES.has(state.status);
}

function cardTitle(state: SelfUpdateState): string {
  if (state.status === "error") return "更新没有完成";
  if (state.status === "available") return `Wrenlow v${state.version}`;
  return "正在更新 Wrenlow";
}

function cardLine(state: SelfUpdateState): string {
  switch (state.status) {
    case "available":
      return state.notes;
    case "downloading":
      return state.percent === null ? "正在下载新版本" : `已下载 ${state.percent}%`;
    case "installing":
      return "正在安装，完成后自动重启";
    case "restarting":
      return "即将重新打开";
    case "error":
      return state.message;
    default:
      return "";
  }
}

/** The sidebar's card while an update of the program is offered, runs or failed. */
export function SelfUpdateCard({ state, actions }: { state: SelfUpdateState; actions: SelfUpdateActions }) {
  if (!selfUpdateCardShown(state)) return null;
  const withButtons = state.status === "available" || state.status === "error";
  const installLabel =
    state.status === "available" ? "立即更新" : state.status === "error" && state.version ? "重新更新" : "重新检查";
  return (
    <div className={`wl-app-update-card is-${state.status}`} role="status">
      <Download className="wl-app-update-icon" size={16} aria-hidden="true" />
      <div className="wl-app-update-body">
        <div className="wl-app-update-title">{cardTitle(state)}</div>
        <div className="wl-app-update-line">{cardLine(state)}</div>
        {state.status === "downloading" && (
          <div className="ds-progress ds-progress--thin wl-app-update-bar" aria-hidden="true">
            <span className="ds-progress__fill" style={{ width: `${state.percent ?? 18}%` }} />
          </div>
        )}
        {withButtons && (
          <div className="wl-app-update-actions">
            <button type="button" className="ds-button ds-button--sm ds-button--primary" onClick={actions.install}>
              {installLabel}
            </button>
            <button type="button" className="ds-button ds-button--sm ds-button--glass" onClick={actions.defer}>
              稍后
            </button>
          </div>
        )}
      </div>
    </div>
  );
}

export function versionButtonLabel(state: SelfUpdateState): string {
  if (state.status === "checking") return "正在检查 Wrenlow 更新…";
  if (state.status === "current") return `Wrenlow v${state.currentVersion} · 已是最新版`;
  const version = "currentVersion" in state ? state.currentVersion : undefined;
  return `Wrenlow${version ? ` v${version}` : ""} · 检查更新`;
}

export function VersionButton({ state, check }: { state: SelfUpdateState; check: () => void }) {
  return (
    <button type="button" className="wl-app-version-button" disabled={state.status === "checking"} onClick={check}>
      {versionButtonLabel(state)}
    </button>
  );
}
