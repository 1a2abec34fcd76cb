// The ChatGPT app's road behind the home screen: the automatic install after entry, install and
// repair with live progress, the Codex configuration, the MSIX migration, the WeChat runtime
// re-start, the update check and the update, and opening the app. The page's guards are fields set
// in the same turn as their test, so a second click finds them set.
import type { CodexStatus } from "../app/entry";
import { errorText } from "../app/format";
import type { ShellAdapter, Unlisten } from "../shell/adapter";
import type { CodexInstallationStatus, CodexUpdateCheck, WriteRealCodexConfigInput } from "../shell/commands";
import { parseWeixinRuntimeError } from "../pages/weixin/weixinRules";
import type { ChatGptAccountChoice } from "./accountChoice";
import {
  homeState,
  installPercent,
  makeRequestId,
  type HomeState,
  type InstallProgress,
  type UpdateFigures,
} from "./homeRules";
import { sleep, Store } from "./store";

export const TEXTS = {
  installFailed: "一键安装 ChatGPT 失败",
  installAnswerFailed: "Windows 版 ChatGPT 安装失败",
  configFailed: "ChatGPT 已安装，但 Wrenlow 配置未完成",
  checkTimedOut: "检查更新超时",
  checkFailed: "暂时无法检查更新，请稍后重试",
  updateFailed: "更新 ChatGPT 失败",
  updateUnconfirmed: "ChatGPT 更新已完成，正在等待安装状态同步，请稍后重试检查。",
  notOpened: "ChatGPT 尚未打开，请重试",
  openFailed: "打开 ChatGPT 失败",
  loginFirst: "请先登录 Wrenlow",
  runtimeUnusable: "Codex CLI 仍不可用，请重新安装 ChatGPT 后再试。",
  runtimeStartFailed: "Codex 运行环境初始化失败",
} as const;

export type CheckState = "idle" | "checking" | "current";

export interface HomeFlowState {
  status: CodexStatus | null;
  installing: boolean;
  updating: boolean;
  opening: boolean;
  autoInstall: "normal" | "repair" | null;
  updateDismissed: boolean;
  runtimeMissing: boolean;
  pendingMsix: string | null;
  installError: string;
  configError: string;
  openError: string;
  updateError: string;
  updateCheckError: string;
  checkState: CheckState;
  installProgress: InstallProgress | null;
  updatePhase: string;
  updateFigures: UpdateFigures | null;
  /** Raised after the WeChat runtime came back, to take the user to the WeChat page. */
  weixinResumes: number;
}

export interface HomeFlowTiming {
  detectGapMs: number;
  checkLimitMs: number;
  currentHoldMs: number;
  confirmTries: number;
  confirmGapMs: number;
}

export const HOME_TIMING: HomeFlowTiming = {
  detectGapMs: 150,
  checkLimitMs: 15_000,
  currentHoldMs: 2_000,
  confirmTries: 8,
  confirmGapMs: 750,
};

export interface HomeFlowDeps {
  shell: ShellAdapter;
  choice: ChatGptAccountChoice;
  /** The active session's device token; none while no session is active. */
  deviceToken: () => string | null;
  configInput: (allowRealWrite: boolean) => WriteRealCodexConfigInput;
  /** The configuration write with its follow-ups (referral mark, account refresh). */
  writeConfig: () => Promise<void>;
  timing?: Partial<HomeFlowTiming>;
  now?: () => number;
}

export const INITIAL_HOME_STATE: HomeFlowState = {
  status: null,
  installing: false,
  updating: false,
  opening: false,
  autoInstall: null,
  updateDismissed: false,
  runtimeMissing: false,
  pendingMsix: null,
  installError: "",
  configError: "",
  openError: "",
  updateError: "",
  updateCheckError: "",
  checkState: "idle",
  installProgress: null,
  updatePhase: "downloading",
  updateFigures: null,
  weixinResumes: 0,
};

function fromUpdateCheck(answer: CodexUpdateCheck, previous: CodexStatus | null): CodexStatus {
  return {
    installed: answer.installed === true,
    downloadRequired: previous?.downloadRequired === true && answer.installed !== true,
    detectionFailed: false,
    updateAvailable: answer.updateAvailable === true,
    currentVersion: answer.currentVersion ?? null,
    currentBuild: typeof answer.currentBuild === "number" ? answer.currentBuild : null,
    latestVersion: answer.latestVersion ?? null,
    latestBuild: typeof answer.latestBuild === "number" ? answer.latestBuild : null,
    downloadSize: typeof answer.downloadSize === "number" ? answer.downloadSize : null,
    installPath: answer.installPath ?? null,
  };
}

function fromRedetect(answer: CodexInstallationStatus, previous: CodexStatus | null): CodexStatus {
  const installed = answer.installed === true;
  const currentVersion = installed ? (answer.currentVersion ?? null) : null;
  const currentBuild = installed && typeof answer.currentBuild === "number" ? answer.currentBuild : null;
  return {
    installed,
    downloadRequired: answer.downloadRequired === true,
    detectionFailed: false,
    currentVersion,
    currentBuild,
    installPath: installed ? (answer.installPath ?? null) : null,
    updateAvailable: previous?.updateAvailable ?? false,
    latestVersion: previous?.latestVersion ?? currentVersion,
    latestBuild: previous?.latestBuild ?? currentBuild,
    downloadSize: previous?.downloadSize ?? null,
  };
}

export class HomeFlow extends Store<HomeFlowState> {
  private readonly timing: HomeFlowTiming;
  private readonly now: () => number;
  private generation = 0;
  /** Raised by every logout: an answer for a session that has gone is dropped. */
  private session = 0;
  private installRunning = false;
  private updateRunning = false;
  private openRunning = false;
  private currentTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: HomeFlowDeps) {
    super(INITIAL_HOME_STATE);
    this.timing = { ...HOME_TIMING, ...deps.timing };
    this.now = deps.now ?? Date.now;
  }

  get homeState(): HomeState {
    return homeState(this.state);
  }

  private get shell() {
    return this.deps.shell;
  }

  /** The entry detection arrived (after a restore or a login): a missing or damaged app is installed at once. */
  entered(status: CodexStatus | null): void {
    if (!status) return;
    this.patch({ status });
    if (!status.installed || status.downloadRequired) {
      this.patch({
        installing: true,
        installProgress: { requestId: `install_${this.now()}`, phase: "preparing", downloadedBytes: 0, totalBytes: null, percent: null },
        autoInstall: status.installed || status.detectionFailed ? "repair" : "normal",
      });
    }
  }

  /** The session became active: run the recorded automatic install, else the silent update check. */
  async sessionActive(): Promise<void> {
    const request = this.state.autoInstall;
    if (!request) {
      if (this.state.status?.installed) await this.checkUpdate(false);
      return;
    }
    this.patch({ autoInstall: null });
    const ran = await this.install(request === "repair");
    if (!ran) this.patch({ installing: false });
    else if (this.state.status?.installed && !this.state.installError && !this.state.configError) await this.checkUpdate(false);
  }

  /** Logout: the app's state belongs to the session. */
  reset(): void {
    this.generation += 1;
    this.session += 1;
    // A logout may come while an update runs; that update belongs to the session that has gone.
    this.updateRunning = false;
    this.clearCurrentTimer();
    this.patch(INITIAL_HOME_STATE);
  }

  private async ensureConfig(): Promise<void> {
    if (!this.deps.deviceToken()) throw new Error(TEXTS.loginFirst);
    await this.deps.choice.ensure(
      () => this.shell.invoke("is_real_codex_configured", { input: this.deps.configInput(false) }),
      this.deps.writeConfig,
    );
  }

  private async redetect(): Promise<void> {
    const answer = await this.shell.invoke("detect_codex_installation");
    this.patch({ status: fromRedetect(answer, this.state.status) });
  }

  private async redetectQuietly(): Promise<void> {
    await this.redetect().catch(() => undefined);
  }

  private async prepareMsixShortcuts(): Promise<void> {
    await this.shell.invoke("prepare_msix_migration_shortcuts", {
      ownAccount: this.deps.choice.isOwn(),
      input: this.deps.configInput(false),
    });
  }

  private async restartWeixinRuntime(): Promise<void> {
    if (!this.state.runtimeMissing) return;
    const runtime = await this.shell.invoke("weixin_connect_runtime_status");
    if (!runtime.ready) throw new Error(runtime.message || TEXTS.runtimeUnusable);
    try {
      await this.shell.invoke("weixin_connect_start");
    } catch (rejection) {
      // A runtime rejection carries its reason code in front of the sentence; the user sees the sentence.
      throw new Error(parseWeixinRuntimeError(rejection)?.message || errorText(rejection, TEXTS.runtimeStartFailed));
    }
    this.patch({ runtimeMissing: false, weixinResumes: this.state.weixinResumes + 1 });
  }

  /** Install or repair; answers whether it ran (it is ignored without a session, while another runs or the choice is busy). */
  async install(repair = false): Promise<boolean> {
    if (this.installRunning || !this.deps.deviceToken() || this.deps.choice.isBusy) return false;
    this.installRunning = true;
    this.generation += 1;
    const requestId = makeRequestId("install", this.now);
    this.patch({
      installing: true,
      installProgress: { requestId, phase: "preparing", downloadedBytes: 0, totalBytes: null, percent: null },
      installError: "",
      configError: "",
    });
    let unlisten: Unlisten | null = null;
    try {
      let oldMsix: string | null = null;
      try {
        unlisten = await this.shell.listen("codex-install-progress", ({ payload }) => {
          if (payload?.requestId !== requestId) return;
          const totalBytes = typeof payload.totalBytes === "number" ? payload.totalBytes : null;
          const downloadedBytes = typeof payload.downloadedBytes === "number" ? payload.downloadedBytes : 0;
          this.patch({
            installProgress: { requestId, phase: payload.phase, downloadedBytes, totalBytes, percent: installPercent(downloadedBytes, totalBytes) },
          });
        });
        const answer = await this.shell.invoke("install_codex_app", {
          requestId,
          ...(repair || this.state.runtimeMissing ? { forceRepair: true } : {}),
        });
        if (!answer?.installed) throw new Error(answer?.message || TEXTS.installAnswerFailed);
        oldMsix = answer.oldMsixPackage || null;
        const known = this.state.status;
        this.patch({
          pendingMsix: oldMsix ?? this.state.pendingMsix,
          status: {
            installed: true,
            downloadRequired: false,
            detectionFailed: false,
            updateAvailable: false,
            currentVersion: known?.currentVersion ?? null,
            currentBuild: known?.currentBuild ?? null,
            latestVersion: known?.latestVersion ?? null,
            latestBuild: known?.latestBuild ?? null,
            downloadSize: known?.downloadSize ?? null,
            installPath: answer.appPath || known?.installPath || null,
          },
        });
      } catch (error) {
        this.patch({ installError: errorText(error, TEXTS.installFailed) });
        return true;
      }
      await this.redetectQuietly();
      const shown = this.state.installProgress;
      this.patch({
        installProgress: {
          requestId,
          phase: "configuring",
          downloadedBytes: shown?.downloadedBytes ?? 0,
          totalBytes: shown?.totalBytes ?? null,
          percent: null,
        },
      });
      try {
        await this.ensureConfig();
        if (oldMsix) await this.prepareMsixShortcuts();
        await this.restartWeixinRuntime();
      } catch (error) {
        this.patch({ configError: errorText(error, TEXTS.configFailed) });
      }
      return true;
    } finally {
      await unlisten?.().catch(() => undefined);
      this.installRunning = false;
      this.patch({ installing: false });
    }
  }

  /** "重新配置": configure again without downloading; with an open error it opens again instead. */
  async retryConfiguration(): Promise<void> {
    if (this.state.openError) return this.open();
    if (this.installRunning || this.deps.choice.isBusy) return;
    this.installRunning = true;
    const shown = this.state.installProgress;
    this.patch({
      configError: "",
      installing: true,
      installProgress: {
        requestId: shown?.requestId || `configure_${this.now()}`,
        phase: "configuring",
        downloadedBytes: shown?.downloadedBytes ?? 0,
        totalBytes: shown?.totalBytes ?? null,
        percent: null,
      },
    });
    try {
      if (this.deps.deviceToken()) await this.ensureConfig();
      if (this.state.pendingMsix) await this.prepareMsixShortcuts();
      await this.redetectQuietly();
      await this.restartWeixinRuntime();
    } catch (error) {
      this.patch({ configError: errorText(error, TEXTS.configFailed) });
    } finally {
      this.installRunning = false;
      this.patch({ installing: false });
    }
  }

  /** The configuration write, for the account switch. */
  writeForSwitch(): Promise<void> {
    return this.deps.writeConfig();
  }

  /** A configuration write succeeded. */
  configWritten(): void {
    this.patch({ configError: "" });
  }

  dismissInstallFailure(): void {
    this.patch({ installError: "", updateCheckError: "", runtimeMissing: false });
  }

  dismissUpdate(): void {
    this.patch({ updateDismissed: true, updateError: "", installError: "", updateCheckError: "" });
  }

  /** The WeChat page found the Codex runtime unusable. */
  reportRuntimeMissing(): void {
    this.patch({ runtimeMissing: true });
  }

  private clearCurrentTimer() {
    if (this.currentTimer !== null) clearTimeout(this.currentTimer);
    this.currentTimer = null;
  }

  private checkWithLimit(): Promise<CodexUpdateCheck> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(TEXTS.checkTimedOut)), this.timing.checkLimitMs);
      this.shell.invoke("check_codex_update").then(
        (answer) => {
          clearTimeout(timer);
          resolve(answer);
        },
        (error) => {
          clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  /** The ChatGPT update check: silent after entry, or the user's from the home page. */
  async checkUpdate(user: boolean): Promise<void> {
    const generation = this.generation;
    this.clearCurrentTimer();
    this.patch({ checkState: user ? "checking" : "idle", updateCheckError: "" });
    let answer: CodexUpdateCheck;
    try {
      answer = await this.checkWithLimit();
    } catch {
      if (generation !== this.generation) return;
      this.patch({ checkState: "idle", ...(user ? { updateCheckError: TEXTS.checkFailed } : {}) });
      return;
    }
    if (generation !== this.generation) return;
    const status = fromUpdateCheck(answer, this.state.status);
    this.patch({ status, ...(user && status.updateAvailable ? { updateDismissed: false } : {}) });
    if (user && status.installed && !status.updateAvailable) {
      this.patch({ checkState: "current" });
      this.currentTimer = setTimeout(() => {
        this.currentTimer = null;
        this.patch({ checkState: "idle" });
      }, this.timing.currentHoldMs);
    } else {
      this.patch({ checkState: "idle" });
    }
  }

  private updatable(): { from: number; to: number; path: string } | null {
    const s = this.state.status;
    if (!s?.updateAvailable || s.currentBuild === null || s.latestBuild === null || !s.installPath) return null;
    return { from: s.currentBuild, to: s.latestBuild, path: s.installPath };
  }

  /** "一键更新 ChatGPT", then up to eight checks that the new build is in place. */
  async update(): Promise<void> {
    if (this.updateRunning || this.openRunning || this.installRunning || this.deps.choice.isBusy) return;
    const target = this.updatable();
    if (!target) return;
    this.updateRunning = true;
    const session = this.session;
    const current = () => session === this.session;
    const requestId = makeRequestId("update", this.now);
    this.patch({ updatePhase: "downloading", updateFigures: null, updating: true, updateError: "", installError: "" });
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await this.shell.listen("codex-update-progress", ({ payload }) => {
        if (!current() || payload?.requestId !== requestId) return;
        const change: Partial<HomeFlowState> = { updatePhase: payload.phase };
        const { downloadedBytes, totalBytes } = payload;
        if (payload.phase === "downloading" && typeof downloadedBytes === "number" && typeof totalBytes === "number") {
          change.updateFigures = {
            downloadedBytes: Math.min(downloadedBytes, totalBytes),
            totalBytes,
            resumedBytes: payload.resumedBytes ?? this.state.updateFigures?.resumedBytes ?? 0,
          };
        }
        this.patch(change);
      });
      await this.shell.invoke("update_codex_app", {
        requestId,
        expectedFromBuild: target.from,
        expectedToBuild: target.to,
        expectedPath: target.path,
      });
      if (!current()) return;
      const confirmed = await this.confirmUpdate(target.to, current);
      if (!current()) return;
      if (!confirmed) throw new Error(TEXTS.updateUnconfirmed);
      this.patch({ installError: "", updateCheckError: "" });
    } catch (error) {
      if (current()) this.patch({ updateError: errorText(error, TEXTS.updateFailed) });
    } finally {
      await unlisten?.().catch(() => undefined);
      if (current()) {
        this.updateRunning = false;
        this.patch({ updating: false });
      }
    }
  }

  private async confirmUpdate(targetBuild: number, current: () => boolean): Promise<boolean> {
    for (let attempt = 0; attempt < this.timing.confirmTries; attempt += 1) {
      if (attempt > 0) await sleep(this.timing.confirmGapMs);
      if (!current()) return false;
      try {
        const answer = await this.shell.invoke("check_codex_update");
        if (!current()) return false;
        const status = fromUpdateCheck(answer, this.state.status);
        this.patch({ status });
        if (status.installed && !status.updateAvailable && (status.currentBuild ?? 0) >= targetBuild) return true;
      } catch {
        // A failed check counts as a try.
      }
    }
    return false;
  }

  /** "重新更新 ChatGPT": the update again while its facts are known, else a user check. */
  async retryUpdate(): Promise<void> {
    this.patch({ updateError: "", installError: "", updateCheckError: "" });
    if (this.updatable()) await this.update();
    else await this.checkUpdate(true);
  }

  private markGone() {
    this.generation += 1;
    const known = this.state.status;
    this.clearCurrentTimer();
    this.patch({
      status: {
        installed: false,
        downloadRequired: known?.downloadRequired ?? false,
        detectionFailed: false,
        updateAvailable: false,
        currentVersion: null,
        currentBuild: null,
        installPath: null,
        latestVersion: known?.latestVersion ?? null,
        latestBuild: known?.latestBuild ?? null,
        downloadSize: known?.downloadSize ?? null,
      },
      installError: "",
      updateCheckError: "",
      configError: "",
      checkState: "idle",
    });
  }

  /** "打开 ChatGPT": detect, ensure the configuration, finish a pending MSIX migration, open. */
  async open(): Promise<void> {
    if (this.openRunning || this.deps.choice.isBusy || this.installRunning || !this.deps.deviceToken()) return;
    this.openRunning = true;
    this.patch({ opening: true, openError: "" });
    try {
      const found = await this.shell.invoke("detect_codex_installation");
      if (!found.installed) {
        this.markGone();
        return;
      }
      await this.ensureConfig();
      const pending = this.state.pendingMsix;
      if (pending) {
        await this.shell.invoke("finalize_msix_migration", {
          ownAccount: this.deps.choice.isOwn(),
          expectedFullName: pending,
          input: this.deps.configInput(false),
        });
        this.patch({ pendingMsix: null });
        await this.redetectQuietly();
      }
      const opened = await this.shell.invoke("open_codex_app");
      if (!opened?.opened) throw new Error(TEXTS.notOpened);
      this.patch({ installError: "" });
    } catch (error) {
      try {
        const again = await this.shell.invoke("detect_codex_installation");
        if (!again.installed) {
          this.markGone();
          return;
        }
      } catch {
        // The open failure is what the user sees.
      }
      this.patch({ openError: errorText(error, TEXTS.openFailed) });
    } finally {
      this.openRunning = false;
      this.patch({ opening: false });
    }
  }
}
