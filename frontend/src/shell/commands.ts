// The program's commands as the page calls them: every name, its argument object and its answer,
// declared here once. The shell adapter takes only these names, so a renamed or misspelt command,
// a missing argument key or a misread answer field is a type error rather than a "not found" or an
// undefined at run time. The names mirror the program's command table (a unit test compares them).

/** The device session the gateway issued, as the program stores it. */
export interface PersistedDeviceSession {
  userId: string;
  deviceId: string;
  deviceToken: string;
  displayToken: string;
  accountEmail: string | null;
}

export interface PersistedSessionRecord {
  session: PersistedDeviceSession;
  /** Wall-clock milliseconds of the last time the page stored it. */
  lastUsedAt: number;
}

/** The Codex configuration input; its keys are snake_case. */
export interface WriteRealCodexConfigInput {
  gateway_base_url: string;
  model: string;
  provider: string;
  device_token: string;
  allow_real_write: boolean;
}

export interface WeixinSettingsInput {
  codexApiKey: string;
  codexGatewayBaseUrl: string;
}

export interface CodexInstallationStatus {
  installed: boolean;
  readyForWrenLow: boolean;
  downloadRequired: boolean;
  currentVersion: string | null;
  currentBuild: number | null;
  installPath: string | null;
  localizationStatus: string;
  localizationReason: string;
}

export interface CodexUpdateCheck {
  installed: boolean;
  updateAvailable: boolean;
  currentVersion: string | null;
  currentBuild: number | null;
  latestVersion: string | null;
  latestBuild: number | null;
  downloadSize: number | null;
  installPath: string | null;
}

export interface CodexInstallResult {
  installed: boolean;
  alreadyInstalled: boolean;
  appPath: string;
  message: string;
  oldMsixPackage: string | null;
}

export interface CodexUpdateResult {
  updated: boolean;
  fromVersion: string;
  toVersion: string;
  message: string;
}

export interface CodexOpenResult {
  opened: boolean;
  localizationReady: boolean;
}

export interface CodexLocalizationRepair {
  downloadRequired: boolean;
}

export interface CodexAccountStatus {
  mode: "none" | "own" | "wrenlow";
  ownLogin: boolean;
  ownAccountName: string | null;
}

export interface CodexConfigPaths {
  configPath: string;
  authPath: string;
  backups: string[];
}

export interface WeixinConnectStatus {
  state: "stopped" | "starting" | "running" | "retrying" | "expired" | "error" | "stopping";
  message: string;
  canStart: boolean;
  accountId: string;
  hasToken: boolean;
  lastPeerId: string;
  lastMessageAtMs: number;
  processedMessages: number;
}

export interface WeixinSettingsView {
  enabled: boolean;
  baseUrl: string;
  routeTag: string;
  hasToken: boolean;
}

export interface WeixinQrView {
  status: string;
  qrContent: string;
  qrSvg: string;
  accountId: string;
  hasToken: boolean;
}

export interface WeixinRuntimeStatus {
  ready: boolean;
  reason: string;
  message: string;
  cliStatus: string;
  cliVersion: string | null;
}

export interface CloseCheck {
  chatgptTaskActive: boolean;
  selfUpdateActive: boolean;
  weixinActive: boolean;
  canExit: boolean;
}

export interface CodexInstallProgress {
  requestId: string;
  phase: string;
  downloadedBytes: number;
  totalBytes: number | null;
}

export interface CodexUpdateProgress {
  requestId: string;
  phase: "downloading" | "installing";
  downloadedBytes: number | null;
  totalBytes: number | null;
  resumedBytes: number | null;
}

/** A command that takes no arguments gets an empty object. */
export type NoArgs = Record<string, never>;

interface Command<Args, Answer> {
  args: Args;
  answer: Answer;
}

/** The program's own commands. */
export interface OwnCommands {
  detect_codex_installation: Command<NoArgs, CodexInstallationStatus>;
  check_codex_update: Command<NoArgs, CodexUpdateCheck>;
  install_codex_app: Command<{ requestId: string; forceRepair?: boolean }, CodexInstallResult>;
  update_codex_app: Command<
    { requestId: string; expectedFromBuild: number; expectedToBuild: number; expectedPath: string },
    CodexUpdateResult
  >;
  open_codex_app: Command<NoArgs, CodexOpenResult>;
  repair_codex_localization: Command<NoArgs, CodexLocalizationRepair>;
  finalize_msix_migration: Command<
    { expectedFullName: string; input: WriteRealCodexConfigInput; ownAccount?: boolean },
    null
  >;
  prepare_msix_migration_shortcuts: Command<{ input: WriteRealCodexConfigInput; ownAccount?: boolean }, null>;
  set_windows_chatgpt_locale_proxy: Command<{ enabled: boolean }, string>;
  windows_chatgpt_locale_proxy_enabled: Command<NoArgs, boolean>;
  open_codex_download: Command<{ arch: string }, never>;
  codex_dmg_url: Command<{ arch: string }, string>;
  default_gateway_base_url: Command<NoArgs, string>;
  codex_account_status: Command<NoArgs, CodexAccountStatus>;
  is_real_codex_configured: Command<{ input: WriteRealCodexConfigInput }, boolean>;
  write_real_codex_config: Command<{ input: WriteRealCodexConfigInput }, CodexConfigPaths>;
  switch_codex_to_own_account: Command<NoArgs, CodexAccountStatus>;
  save_saved_login: Command<{ identifier: string; password: string }, null>;
  load_saved_login_password: Command<{ identifier: string }, string | null>;
  delete_saved_login: Command<{ identifier: string }, null>;
  stable_device_id: Command<NoArgs, string>;
  load_persisted_session: Command<NoArgs, PersistedSessionRecord | null>;
  save_persisted_session: Command<{ stored: PersistedSessionRecord }, null>;
  clear_persisted_session: Command<NoArgs, null>;
  weixin_connect_start: Command<NoArgs, WeixinConnectStatus>;
  weixin_connect_stop: Command<NoArgs, WeixinConnectStatus>;
  weixin_connect_status: Command<NoArgs, WeixinConnectStatus>;
  weixin_connect_settings: Command<NoArgs, WeixinSettingsView>;
  weixin_connect_save_settings: Command<{ input: WeixinSettingsInput }, WeixinSettingsView>;
  weixin_connect_qr_start: Command<{ baseUrl: string; routeTag: string }, WeixinQrView>;
  weixin_connect_qr_status: Command<NoArgs, WeixinQrView>;
  weixin_connect_logout_stop: Command<NoArgs, null>;
  weixin_connect_runtime_status: Command<NoArgs, WeixinRuntimeStatus>;
  set_self_update_active: Command<{ active: boolean }, null>;
  prepare_app_relaunch: Command<NoArgs, null>;
  window_close_pending: Command<NoArgs, CloseCheck | null>;
  window_close_decision: Command<{ action: "background" | "exit" | "cancel" }, null>;
}

/** The events the program sends to the page, and what each carries. */
export interface ShellEvents {
  "codex-install-progress": CodexInstallProgress;
  "codex-update-progress": CodexUpdateProgress;
  "wrenlow-close-requested": CloseCheck;
}

export type EventName = keyof ShellEvents;

/** The shell's plugin commands the page sends, under their full names. */
export interface PluginCommands {
  "plugin:event|listen": Command<{ event: EventName; target: { kind: "Any" }; handler: number }, number>;
  "plugin:event|unlisten": Command<{ event: EventName; eventId: number }, null>;
  "plugin:window|set_theme": Command<{ label: "main"; value: "light" | "dark" }, null>;
  "plugin:app|version": Command<NoArgs, string>;
  "plugin:updater|check": Command<{ timeout: number }, UpdateMetadata | null>;
  "plugin:updater|download_and_install": Command<{ rid: number; onEvent: ChannelRef }, null>;
  "plugin:resources|close": Command<{ rid: number }, null>;
  "plugin:process|restart": Command<NoArgs, never>;
}

/** An update the shell's updater found; `rid` is its handle until released. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** The download's messages on its channel, in order: Started, Progress (any number), Finished. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** A message channel handed to a plugin command. */
export interface ChannelRef {
  __channel__: number;
}

export type Commands = OwnCommands & PluginCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandAnswer<C extends CommandName> = Commands[C]["answer"];

/** The argument list of a call: optional for a command that takes none. */
export type CommandArgList<C extends CommandName> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>]
  : [args: CommandArgs<C>];
