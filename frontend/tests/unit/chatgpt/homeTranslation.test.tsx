import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { toUsageSummary } from "../../../src/gateway/records";
import { rowStrings } from "../../../src/i18n/rows";
import { TRANSLATED_ATTRIBUTES, translateText, type UiLanguage } from "../../../src/i18n/translator";
import type { CodexStatus } from "../../../src/app/entry";
import { INITIAL_HOME_STATE, type HomeFlowState } from "../../../src/chatgpt/homeFlow";
import type { HomeState } from "../../../src/chatgpt/homeRules";
import { HomeView, type HomeOperations } from "../../../src/pages/home/HomeView";
import { SelfUpdateCard, VersionButton } from "../../../src/app/SelfUpdateCard";
import type { SelfUpdateState } from "../../../src/chatgpt/selfUpdate";
import { AccountChoiceSection } from "../../../src/chatgpt/AccountChoiceSection";
import { ChatGptAccountConflictDialog } from "../../../src/chatgpt/ChatGptAccountConflictDialog";

afterEach(cleanup);

const HAN = /[\u3400-\u9fff]/;
const JA_ROWS = rowStrings("ja");


const status: CodexStatus = {
  installed: true,
  downloadRequired: false,
  detectionFailed: false,
  updateAvailable: true,
  currentVersion: "1.0",
  currentBuild: 1,
  latestVersion: "2.0",
  latestBuild: 2,
  downloadSize: null,
  installPath: "C:\\ChatGPT",
};

const flow = (change: Partial<HomeFlowState> = {}): HomeFlowState => ({
  ...INITIAL_HOME_STATE,
  status,
  installProgress: { requestId: "r", phase: "downloading", downloadedBytes: 1_048_576, totalBytes: null, percent: null },
  updateFigures: { downloadedBytes: 1, totalBytes: 4, resumedBytes: 1 },
  ...change,
});

const noop = () => undefined;
const operations: HomeOperations = {
  install: noop,
  retryConfiguration: noop,
  dismissInstallFailure: noop,
  checkUpdate: noop,
  update: noop,
  retryUpdate: noop,
  dismissUpdate: noop,
  open: noop,
  submitSupport: async () => undefined,
};

/** Every text node and hint attribute the views wrote, less the quota sentences the quota views own. */
function shownTexts(root: Element): string[] {
  const texts: string[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node: Node | null = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (!(node.parentElement?.closest(".wl-tile-quota .wl-tile-note"))) texts.push(node.textContent ?? "");
    } else {
      for (const name of TRANSLATED_ATTRIBUTES) {
        const value = (node as Element).getAttribute(name);
        if (value) texts.push(value);
      }
    }
  }
  return texts.filter((t) => HAN.test(t));
}

const STATES: [HomeState, Partial<HomeFlowState>][] = [
  ["not-installed", {}],
  ["installing", {}],
  ["installing", { installProgress: { requestId: "r", phase: "configuring", downloadedBytes: 0, totalBytes: null, percent: null } }],
  ["updating", {}],
  ["updating", { updatePhase: "installing", updateFigures: null }],
  ["install-failed", { installError: "一键安装 ChatGPT 失败" }],
  ["update-failed", { updateError: "" }],
  ["config-failed", {}],
  ["update-available", {}],
  ["ready", {}],
  ["ready", { checkState: "checking", opening: true }],
  ["ready", { checkState: "current" }],
];

const SELF: SelfUpdateState[] = [
  { status: "available", currentVersion: "0.1", version: "0.2", notes: "优化使用体验并修复已知问题。" },
  { status: "downloading", version: "0.2", percent: null },
  { status: "downloading", version: "0.2", percent: 40 },
  { status: "installing", version: "0.2" },
  { status: "restarting", version: "0.2" },
  { status: "error", version: "0.2", message: "当前版本仍可继续使用，请重新更新" },
  { status: "error", message: "暂时无法检查更新，请稍后重试" },
  { status: "checking" },
  { status: "current", currentVersion: "0.1" },
  { status: "idle", currentVersion: "0.1" },
];

// Renders every state twice per language: heavy, so it gets more than the default time.
describe("every text of the home screen, the account choice and the self-update has a translation", { timeout: 30_000 }, () => {
  it.each<UiLanguage>(["en", "ja", "ko"])("in %s", (language) => {
    const untranslated = new Set<string>();
    const collect = (root: Element) => {
      for (const text of shownTexts(root)) {
        const core = text.trim().replace(/\s+/g, " ");
        // Japanese keeps some kanji words as they are; those stand in the table themselves.
        const kept = language === "ja" && JA_ROWS[core] === core;
        if (translateText(text, language) === text && !kept) untranslated.add(core);
      }
    };
    for (const [state, change] of STATES) {
      for (const status of [{ mode: "wrenlow" as const, ownLogin: false, ownAccountName: null }, { mode: "own" as const, ownLogin: true, ownAccountName: null }]) {
        const { container, unmount } = render(
          <HomeView
            state={state}
            flow={flow(change)}
            operations={operations}
            account={{ choice: status.mode === "own" ? "own" : "wrenlow", status, busy: false, error: "切换失败，请重试", disabled: false, switchTo: vi.fn() }}
            usage={toUsageSummary({ monthly_remaining_calls: 5000 })}
            creditGrants={[]}
            navigate={noop}
          />,
        );
        const toggle = container.querySelector(".wl-chatgpt-account-toggle");
        if (toggle) fireEvent.click(toggle);
        const send = container.querySelector(".wl-failure-send");
        if (send) fireEvent.click(send);
        collect(container);
        unmount();
      }
    }
    for (const state of SELF) {
      const { container, unmount } = render(
        <div>
          <SelfUpdateCard state={state} actions={{ check: noop, install: noop, defer: noop }} />
          <VersionButton state={state} check={noop} />
        </div>,
      );
      collect(container);
      unmount();
    }
    for (const choice of ["own", "wrenlow"] as const) {
      const { container, unmount } = render(
        <AccountChoiceSection
          view={{ choice, status: { mode: choice, ownLogin: false, ownAccountName: null }, busy: choice === "own", error: "", disabled: false, switchTo: vi.fn() }}
        />,
      );
      collect(container);
      unmount();
    }
    render(<ChatGptAccountConflictDialog onAnswer={noop} />);
    collect(document.body);
    expect([...untranslated]).toEqual([]);
  });
});
