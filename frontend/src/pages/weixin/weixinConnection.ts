// The WeChat page's own logic: which stage it shows, when it resumes a connection by itself, how
// often it polls, and which sentence follows each step. Every step is a back-end command; the
// page holds no connection of its own. One instance lives for one visit of the page.
import type { ShellAdapter } from "../../shell/adapter";
import type { WeixinConnectStatus, WeixinQrView, WeixinSettingsView } from "../../shell/commands";
import { CONNECTED_STATES, parseWeixinRuntimeError, stepFailureText } from "./weixinRules";

export type WeixinStage = "connected" | "stopped" | "scan";

export interface WeixinPageState {
  settings: WeixinSettingsView | null;
  status: WeixinConnectStatus | null;
  qr: WeixinQrView | null;
  qrError: string;
  notice: string;
  loading: boolean;
  stopping: boolean;
  stage: WeixinStage | null;
}

export interface WeixinTiming {
  codePollMs: number;
  statusPollMs: number;
  stoppingPollMs: number;
}

export const WEIXIN_TIMING: WeixinTiming = { codePollMs: 2_000, statusPollMs: 2_000, stoppingPollMs: 250 };

export const WEIXIN_TEXTS = {
  loadFailed: "微信连接暂时不可用",
  qrFailed: "二维码生成失败",
  confirmStartFailed: "微信已确认，但连接启动失败",
  startFailed: "启动失败",
  stopFailed: "停止连接失败",
  stopped: "微信连接已停止",
  stoppingNotice: "正在停止微信连接…",
  stoppingMessage: "正在停止微信连接，请稍候…",
  resuming: "微信连接正在恢复",
  starting: "微信连接正在启动",
  confirmed: "微信已连接，可以开始聊天了",
  confirmOnPhone: "请使用手机微信确认登录",
  generating: "正在生成二维码…",
  expired: "二维码已过期，请刷新后重新扫码",
} as const;

export interface WeixinDeps {
  shell: Pick<ShellAdapter, "invoke">;
  gatewayBaseUrl: string;
  /** The Codex runtime is missing: the root sets its flag and shows the home page. */
  onRuntimeMissing: () => void;
  timing?: Partial<WeixinTiming>;
}

const INITIAL: WeixinPageState = {
  settings: null,
  status: null,
  qr: null,
  qrError: "",
  notice: "",
  loading: true,
  stopping: false,
  stage: null,
};

export const STOPPED_STATUS: WeixinConnectStatus = {
  state: "stopped",
  message: "",
  canStart: true,
  accountId: "",
  hasToken: false,
  lastPeerId: "",
  lastMessageAtMs: 0,
  processedMessages: 0,
};

export class WeixinConnection {
  private current: WeixinPageState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly timing: WeixinTiming;
  /** Raised by every visit and every leave: an answer of an older visit is dropped. */
  private visit = 0;
  private shown = false;
  private token: string | null = null;
  private confirmHandled = false;
  private refreshCounter = 0;
  private qrAskedFor = -1;
  /** Raised whenever a new code is taken or dropped: a code poll of an older one is dropped. */
  private codeGeneration = 0;
  private codeTimer: ReturnType<typeof setTimeout> | null = null;
  private statusTimer: ReturnType<typeof setInterval> | null = null;
  /** The period and stage the status timer was armed for; a change of either re-arms it. */
  private statusArmedFor = "";
  /** Starts of the page still under way, counted from their runtime check: a start can take a minute and more. */
  private startsInFlight = 0;

  constructor(private readonly deps: WeixinDeps) {
    this.timing = { ...WEIXIN_TIMING, ...deps.timing };
  }

  /** The page's latest callback for a missing runtime. */
  setRuntimeMissing(callback: () => void): void {
    this.deps.onRuntimeMissing = callback;
  }

  get state(): WeixinPageState {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): WeixinPageState => this.current;

  private patch(change: Partial<WeixinPageState>) {
    this.current = { ...this.current, ...change };
    if (this.shown) {
      this.armStatusTimer();
      this.requestCodeIfNeeded();
    }
    for (const listener of this.listeners) listener();
  }

  /** The page is shown (again, or for another login): everything starts afresh. */
  show(deviceToken: string | null): void {
    this.hide();
    this.shown = true;
    this.token = deviceToken;
    this.confirmHandled = false;
    this.refreshCounter = 0;
    this.qrAskedFor = -1;
    this.current = INITIAL;
    this.patch({});
    void this.load(this.visit);
  }

  /** The page is left: every timer stops; the connection itself goes on in the background. */
  hide(): void {
    this.shown = false;
    this.visit += 1;
    this.codeGeneration += 1;
    if (this.codeTimer !== null) clearTimeout(this.codeTimer);
    if (this.statusTimer !== null) clearInterval(this.statusTimer);
    this.codeTimer = null;
    this.statusTimer = null;
    this.statusArmedFor = "";
  }

  private live(visit: number): boolean {
    return this.shown && visit === this.visit;
  }

  /** False also when the page was left meanwhile: a late answer must not send the user home. */
  private async checkRuntime(visit: number): Promise<boolean> {
    const runtime = await this.deps.shell.invoke("weixin_connect_runtime_status");
    if (!this.live(visit)) return false;
    if (runtime?.ready === true) return true;
    this.deps.onRuntimeMissing();
    return false;
  }

  /** The runtime check, then the start; none when the runtime is missing or the page was left. */
  private async checkAndStart(visit: number): Promise<WeixinConnectStatus | null> {
    this.startsInFlight += 1;
    try {
      if (!(await this.checkRuntime(visit))) return null;
      return await this.deps.shell.invoke("weixin_connect_start");
    } finally {
      this.startsInFlight -= 1;
    }
  }

  /** A runtime rejection is handled here; any other is the caller's to word. */
  private handleRuntimeRejection(error: unknown): boolean {
    const parsed = parseWeixinRuntimeError(error);
    if (!parsed) return false;
    if (parsed.kind === "repair") {
      this.deps.onRuntimeMissing();
    } else {
      this.patch({ stage: "stopped", notice: parsed.code === "cancelled" ? WEIXIN_TEXTS.stopped : parsed.message });
    }
    return true;
  }

  private async load(visit: number): Promise<void> {
    const { shell } = this.deps;
    try {
      const [first, firstStatus] = await Promise.all([
        shell.invoke("weixin_connect_settings"),
        shell.invoke("weixin_connect_status"),
      ]);
      let settings = first;
      let status = firstStatus;
      if (this.token) {
        // Saving on every visit keeps the connection bound to the account that is logged in.
        settings = await shell.invoke("weixin_connect_save_settings", {
          input: { codexApiKey: this.token, codexGatewayBaseUrl: this.deps.gatewayBaseUrl },
        });
        status = await shell.invoke("weixin_connect_status");
      }
      if (!this.live(visit)) return;
      const stopping = status.state === "stopping";
      const stage: WeixinStage = CONNECTED_STATES.has(status.state) ? "connected" : first.hasToken ? "stopped" : "scan";
      this.patch({
        settings,
        status,
        stage,
        ...(stopping ? { stopping: true, notice: status.message || WEIXIN_TEXTS.stoppingNotice } : {}),
      });
      if (stage !== "connected" && first.enabled && first.hasToken && status.state === "stopped") {
        const started = await this.checkAndStart(visit);
        if (!started || !this.live(visit)) return;
        this.patch({ status: started, stage: "connected", notice: WEIXIN_TEXTS.resuming });
      }
    } catch (error) {
      if (!this.live(visit)) return;
      if (!this.handleRuntimeRejection(error)) this.patch({ notice: stepFailureText(error, WEIXIN_TEXTS.loadFailed) });
    } finally {
      if (this.live(visit)) this.patch({ loading: false });
    }
  }

  /** "重试" after a load that failed before the page knew what to show. */
  reload(): void {
    if (!this.shown || this.current.loading) return;
    this.patch({ loading: true, notice: "" });
    void this.load(this.visit);
  }

  private requestCodeIfNeeded() {
    const s = this.current;
    if (s.stage !== "scan" || !s.settings || s.qr || this.qrAskedFor === this.refreshCounter) return;
    this.qrAskedFor = this.refreshCounter;
    const visit = this.visit;
    const asked = this.refreshCounter;
    const { baseUrl, routeTag } = s.settings;
    this.current = { ...this.current, qrError: "" };
    this.deps.shell.invoke("weixin_connect_qr_start", { baseUrl, routeTag }).then(
      (qr) => {
        if (!this.live(visit) || asked !== this.refreshCounter || this.current.stage !== "scan") return;
        this.takeCode(qr);
        this.patch({ qr, notice: WEIXIN_TEXTS.confirmOnPhone });
      },
      (error) => {
        if (!this.live(visit) || asked !== this.refreshCounter) return;
        const text = stepFailureText(error, WEIXIN_TEXTS.qrFailed);
        this.patch({ qrError: text, notice: text });
      },
    );
  }

  /** A new code starts its own poll schedule. */
  private takeCode(qr: WeixinQrView) {
    this.codeGeneration += 1;
    if (qr.status !== "confirmed" && qr.status !== "expired") this.scheduleCodePoll(this.codeGeneration);
  }

  private scheduleCodePoll(generation: number) {
    if (this.codeTimer !== null) clearTimeout(this.codeTimer);
    this.codeTimer = setTimeout(() => {
      this.codeTimer = null;
      void this.pollCode(generation);
    }, this.timing.codePollMs);
  }

  private codeCurrent(visit: number, generation: number): boolean {
    return this.live(visit) && generation === this.codeGeneration && this.current.stage === "scan";
  }

  private async pollCode(generation: number): Promise<void> {
    const visit = this.visit;
    if (!this.codeCurrent(visit, generation)) return;
    let qr: WeixinQrView;
    try {
      qr = await this.deps.shell.invoke("weixin_connect_qr_status");
    } catch {
      if (this.codeCurrent(visit, generation)) this.scheduleCodePoll(generation);
      return;
    }
    if (!this.codeCurrent(visit, generation)) return;
    if (qr.status === "confirmed") {
      if (this.confirmHandled) return;
      this.confirmHandled = true;
      await this.startAfterConfirm(visit, generation, qr);
      return;
    }
    const previous = this.current.qr?.qrContent;
    if (qr.qrContent !== previous) this.codeGeneration += 1;
    const next = this.codeGeneration;
    this.patch({ qr });
    if (qr.status === "expired") {
      this.patch({ notice: WEIXIN_TEXTS.expired });
      return;
    }
    this.scheduleCodePoll(next);
  }

  private async startAfterConfirm(visit: number, generation: number, qr: WeixinQrView): Promise<void> {
    const { shell } = this.deps;
    try {
      const settings = await shell.invoke("weixin_connect_settings");
      if (!this.codeCurrent(visit, generation)) return;
      this.patch({ settings });
      const status = await this.checkAndStart(visit);
      if (!status || !this.live(visit)) return;
      this.patch({ qr, status, stage: "connected", notice: WEIXIN_TEXTS.confirmed });
    } catch (error) {
      if (!this.live(visit)) return;
      if (!this.handleRuntimeRejection(error)) {
        this.patch({ stage: "stopped", notice: stepFailureText(error, WEIXIN_TEXTS.confirmStartFailed) });
      }
    }
  }

  /** The status poll: every 2 s, every 250 ms while a stop is pending; re-armed when that or the stage changes. */
  private armStatusTimer() {
    const period = this.current.stopping ? this.timing.stoppingPollMs : this.timing.statusPollMs;
    const armedFor = `${period}|${this.current.stage}`;
    if (this.statusTimer !== null && armedFor === this.statusArmedFor) return;
    if (this.statusTimer !== null) clearInterval(this.statusTimer);
    this.statusArmedFor = armedFor;
    const visit = this.visit;
    this.statusTimer = setInterval(() => void this.pollStatus(visit), period);
  }

  private async pollStatus(visit: number): Promise<void> {
    let status: WeixinConnectStatus;
    try {
      status = await this.deps.shell.invoke("weixin_connect_status");
    } catch {
      return;
    }
    if (!this.live(visit)) return;
    const change: Partial<WeixinPageState> = { status };
    if (status.state === "running") change.notice = "";
    if (status.state === "stopped" && this.current.stopping) {
      change.stopping = false;
      change.notice = WEIXIN_TEXTS.stopped;
    }
    if ((status.state === "error" || status.state === "expired") && this.current.stage === "connected") change.stage = "stopped";
    this.patch(change);
  }

  private blocked(): boolean {
    const { stopping, status } = this.current;
    return stopping || status?.state === "stopping" || status?.canStart === false;
  }

  /** "刷新二维码" and "重新扫码": a new code for a new login. */
  refresh(): void {
    if (!this.current.settings || this.blocked()) return;
    this.confirmHandled = false;
    this.refreshCounter += 1;
    this.codeGeneration += 1;
    if (this.codeTimer !== null) clearTimeout(this.codeTimer);
    this.codeTimer = null;
    this.patch({ stage: "scan", qr: null, qrError: "", notice: WEIXIN_TEXTS.generating });
  }

  /** "开始连接"; ignored while a start of the page is still waiting for its answer. */
  async start(): Promise<void> {
    if (this.blocked() || this.startsInFlight > 0) return;
    const visit = this.visit;
    try {
      const status = await this.checkAndStart(visit);
      if (!status || !this.live(visit)) return;
      this.patch({ status, stage: "connected", notice: WEIXIN_TEXTS.starting });
    } catch (error) {
      if (!this.live(visit)) return;
      if (!this.handleRuntimeRejection(error)) this.patch({ notice: stepFailureText(error, WEIXIN_TEXTS.startFailed) });
    }
  }

  /** "停止连接": the stage shows stopping at once; the quick status poll waits for "stopped". */
  async stop(): Promise<void> {
    const visit = this.visit;
    const shown = this.current.status ?? STOPPED_STATUS;
    this.patch({
      stage: "stopped",
      stopping: true,
      status: { ...shown, state: "stopping", message: WEIXIN_TEXTS.stoppingMessage, canStart: false },
      notice: WEIXIN_TEXTS.stoppingNotice,
    });
    try {
      const status = await this.deps.shell.invoke("weixin_connect_stop");
      if (!this.live(visit)) return;
      if (status.state === "stopped") this.patch({ status, stopping: false, notice: WEIXIN_TEXTS.stopped });
      else this.patch({ status });
    } catch (error) {
      if (!this.live(visit)) return;
      this.patch({ stopping: false, notice: stepFailureText(error, WEIXIN_TEXTS.stopFailed) });
    }
  }
}
