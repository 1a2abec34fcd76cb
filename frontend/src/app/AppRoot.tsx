import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { GATEWAY_BASE_URL } from "../config/buildSettings";
import { createGatewayClient, type GatewayClient } from "../gateway/client";
import { isAuthError } from "../gateway/errors";
import type {
  AccountState,
  BillingPackage,
  CreditGrant,
  DeviceSession,
  ManualPaymentOrder,
  QuotaDetails,
  ReferralInfo,
  UsageSummary,
} from "../gateway/records";
import { shellAdapter, type ShellAdapter } from "../shell/adapter";
import { loadLoginHistory } from "../session/identity";
import type { LoginResult } from "../session/loginFlow";
import { initialLoginForm, type LoginFormState } from "../session/loginForm";
import { SessionStore } from "../session/sessionStore";
import { pageStorage, type KeyValueStorage } from "../session/storage";
import { AccountStateSync } from "../sync/accountStateSync";
import { loadEntryData, type CodexStatus } from "./entry";
import { errorText } from "./format";
import { LoginView } from "./LoginView";
import { MainShell } from "./MainShell";
import { SessionRestoreView } from "./SessionRestoreView";
import { ChatGptAccountChoice, shownChoice, type AccountChoice, type AccountChoiceView } from "../chatgpt/accountChoice";
import { ChatGptAccountConflictDialog } from "../chatgpt/ChatGptAccountConflictDialog";
import { HomeFlow } from "../chatgpt/homeFlow";
import { homeState } from "../chatgpt/homeRules";
import { SelfUpdateController, SelfUpdater, type AppUpdater } from "../chatgpt/selfUpdate";
import { useStore } from "../chatgpt/store";
import type { WriteRealCodexConfigInput } from "../shell/commands";
import type { HomeOperations } from "../pages/home/HomeView";

export const ENTRY_FAILURE_TEXT = "暂时无法连接，请检查网络后重试";
const WEIXIN_STOP_FALLBACK = "微信连接尚未停止，请重试退出登录";

export interface CodexConfigRequest {
  gatewayBaseUrl: string;
  model: string;
  provider: string;
  deviceToken: string;
  allowRealWrite: boolean;
}

export type CodexConfigWriter = (request: CodexConfigRequest) => Promise<unknown>;

export const CODEX_MODEL = "gpt-6-moss";
export const CODEX_PROVIDER = "Wrenlow";

function configInput(request: CodexConfigRequest): WriteRealCodexConfigInput {
  return {
    gateway_base_url: request.gatewayBaseUrl,
    model: request.model,
    provider: request.provider,
    device_token: request.deviceToken,
    allow_real_write: request.allowRealWrite,
  };
}

/** What the ChatGPT controllers read of the session when they run, not when they were made. */
class SessionLink {
  token: string | null = null;
  refresh: () => Promise<void> = async () => undefined;

  bind(token: string | null, refresh: () => Promise<void>): void {
    this.token = token;
    this.refresh = refresh;
  }
}

export interface AppRootProps {
  apiClient?: GatewayClient;
  codexConfigWriter?: CodexConfigWriter;
  appUpdater?: AppUpdater;
  shell?: ShellAdapter;
  storage?: KeyValueStorage;
  sessionStore?: SessionStore;
}

interface AccountSlots {
  usage: UsageSummary | null;
  quotaDetails: QuotaDetails | null;
  creditGrants: CreditGrant[];
  referralInfo: ReferralInfo | null;
}

const EMPTY_SLOTS: AccountSlots = { usage: null, quotaDetails: null, creditGrants: [], referralInfo: null };

function slotsFrom(previous: AccountSlots, state: AccountState): AccountSlots {
  return {
    usage: state.usage,
    creditGrants: state.creditGrants,
    referralInfo: state.referralInfo,
    quotaDetails: state.quotaDetails ?? previous.quotaDetails,
  };
}

export function AppRoot(props: AppRootProps) {
  const shell = useMemo(() => props.shell ?? shellAdapter(), [props.shell]);
  const storage = useMemo(() => props.storage ?? pageStorage(), [props.storage]);
  const client = useMemo(() => props.apiClient ?? createGatewayClient({ baseUrl: GATEWAY_BASE_URL }), [props.apiClient]);
  const sessions = useMemo(
    () => props.sessionStore ?? new SessionStore({ shell, storage }),
    [props.sessionStore, shell, storage],
  );

  // A plain browser knows its remembered session at once; the program's window asks the back end.
  const [initial] = useState(() => (shell.hosted ? null : sessions.readBrowserSession()));
  const [restored, setRestored] = useState<DeviceSession | null>(initial);
  const [restoring, setRestoring] = useState(shell.hosted);
  const [entering, setEntering] = useState(shell.hosted || initial !== null);
  const [connectionError, setConnectionError] = useState("");
  const [reconnects, setReconnects] = useState(0);

  const [session, setSession] = useState<DeviceSession | null>(null);
  const [slots, setSlots] = useState<AccountSlots>(EMPTY_SLOTS);
  const [packages, setPackages] = useState<BillingPackage[]>([]);
  const [paymentOrder, setPaymentOrder] = useState<ManualPaymentOrder | null>(null);
  const [loggingOut, setLoggingOut] = useState(false);
  const [logoutError, setLogoutError] = useState("");
  const loggingOutRef = useRef(false);

  // The ChatGPT side: the account choice, the home screen's road and the program's own update. Their
  // guards live in the controllers, so a second click in the same turn finds them set.
  const [link] = useState(() => new SessionLink());
  const writer = props.codexConfigWriter;
  const choice = useMemo(() => new ChatGptAccountChoice(shell, storage), [shell, storage]);
  const flow = useMemo(() => {
    const request = (allowRealWrite: boolean): CodexConfigRequest => ({
      gatewayBaseUrl: GATEWAY_BASE_URL,
      model: CODEX_MODEL,
      provider: CODEX_PROVIDER,
      deviceToken: link.token ?? "",
      allowRealWrite,
    });
    const write = writer ?? ((r: CodexConfigRequest) => shell.invoke("write_real_codex_config", { input: configInput(r) }));
    const home: HomeFlow = new HomeFlow({
      shell,
      choice,
      deviceToken: () => link.token,
      configInput: (allow) => configInput(request(allow)),
      async writeConfig() {
        const token = link.token ?? "";
        await write(request(true));
        home.configWritten();
        await Promise.all([client.markReferralConfigured(token).catch(() => undefined), link.refresh().catch(() => undefined)]);
      },
    });
    return home;
  }, [shell, choice, client, writer, link]);
  const updater = props.appUpdater;
  const selfUpdate = useMemo(() => new SelfUpdateController(updater ?? new SelfUpdater(shell)), [updater, shell]);
  const home = useStore(flow);
  const account = useStore(choice);
  const { update: selfUpdateState } = useStore(selfUpdate);
  const setCodexStatus = useCallback((status: CodexStatus | null) => flow.entered(status), [flow]);

  useEffect(() => selfUpdate.start(), [selfUpdate]);
  useEffect(() => {
    const onFocus = () => {
      selfUpdate.onFocus();
      choice.onFocus();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [selfUpdate, choice]);
  useEffect(() => () => choice.dispose(), [choice]);

  const [loginForm, setLoginForm] = useState<LoginFormState>(initialLoginForm);
  const [history, setHistory] = useState<string[]>(() => loadLoginHistory(storage));

  useEffect(() => {
    if (!shell.hosted) return;
    let current = true;
    void sessions.restoreSession().then((answer) => {
      if (!current) return;
      setRestored(answer);
      setRestoring(false);
      if (!answer) setEntering(false);
    });
    return () => {
      current = false;
    };
  }, [shell, sessions]);

  // Entry loading for a restored session, again after each "重新连接". Entering is already set:
  // from the start for a restore, and by the reconnect button before it asks again.
  useEffect(() => {
    if (!restored || restoring) return;
    let current = true;
    loadEntryData(client, shell, restored.deviceToken)
      .then(({ state, packages, detection }) => {
        if (!current) return;
        setCodexStatus(detection);
        setSlots((previous) => slotsFrom(previous, state));
        setPackages(packages);
        const active = { ...restored, accountEmail: state.accountEmail ?? restored.accountEmail };
        setSession(active);
        void sessions.touchSession(active);
      })
      .catch((error) => {
        if (!current) return;
        if (isAuthError(error)) {
          void sessions.forgetSession();
          setRestored(null);
        } else {
          setConnectionError(ENTRY_FAILURE_TEXT);
        }
      })
      .finally(() => {
        if (current) setEntering(false);
      });
    return () => {
      current = false;
    };
  }, [restored, restoring, reconnects, client, shell, sessions, setCodexStatus]);

  // The state loop runs exactly while a session is active.
  useEffect(() => {
    if (!session) return;
    const sync = new AccountStateSync({
      client,
      session,
      onState: (state) => setSlots((previous) => slotsFrom(previous, state)),
      touchSession: (s) => void sessions.touchSession(s),
    });
    sync.start();
    return () => sync.stop();
  }, [session, client, sessions]);

  useEffect(() => {
    if (!session) return;
    if (window.location.hash) {
      window.history.replaceState(window.history.state, "", window.location.pathname + window.location.search);
    }
    window.scrollTo?.(0, 0);
  }, [session]);

  const onLoggedIn = useCallback((result: LoginResult) => {
    setCodexStatus(result.detection);
    setSlots((previous) => slotsFrom(previous, result.state));
    setPackages(result.packages);
    setHistory(result.history);
    setSession(result.session);
  }, [setCodexStatus]);

  // The on-demand refetch after an action that changes the account; its failure reaches the caller.
  const refreshAccountState = useCallback(async () => {
    if (!session) return;
    const state = await client.getState(session.deviceToken);
    setSlots((previous) => slotsFrom(previous, state));
  }, [session, client]);

  // A new session (or none) is what the account choice and the ChatGPT road work for.
  useEffect(() => {
    link.bind(session?.deviceToken ?? null, refreshAccountState);
    choice.setDeviceToken(link.token);
    if (session) void flow.sessionActive();
  }, [session, choice, flow, link, refreshAccountState]);

  const logout = useCallback(async () => {
    if (loggingOutRef.current || !session || choice.isBusy || flow.state.opening || flow.state.installing) return;
    loggingOutRef.current = true;
    setLoggingOut(true);
    setLogoutError("");
    try {
      if (shell.hosted) {
        try {
          await shell.invoke("weixin_connect_logout_stop");
        } catch (error) {
          setLogoutError(errorText(error, WEIXIN_STOP_FALLBACK));
          return;
        }
      }
      const gatewayLogout = client.logout(session.deviceToken).catch(() => undefined);
      const forgotten = sessions.forgetSession();
      setSession(null);
      setRestored(null);
      setSlots(EMPTY_SLOTS);
      setPackages([]);
      setPaymentOrder(null);
      flow.reset();
      setLoginForm(initialLoginForm());
      await Promise.all([gatewayLogout, forgotten]);
    } finally {
      loggingOutRef.current = false;
      setLoggingOut(false);
    }
  }, [session, shell, client, sessions, choice, flow]);

  const homeOperations: HomeOperations = useMemo(
    () => ({
      install: () => void flow.install(false),
      retryConfiguration: () => void flow.retryConfiguration(),
      dismissInstallFailure: () => flow.dismissInstallFailure(),
      checkUpdate: () => void flow.checkUpdate(true),
      update: () => void flow.update(),
      retryUpdate: () => void flow.retryUpdate(),
      dismissUpdate: () => flow.dismissUpdate(),
      open: () => void flow.open(),
      submitSupport: (request) => client.submitSupportRequest(link.token ?? "", request),
    }),
    [flow, client, link],
  );

  const switchTo = useCallback(
    (target: AccountChoice) => {
      const s = flow.state;
      if (!link.token || s.installing || s.updating || s.opening || choice.isBusy) return;
      const open = s.status?.installed
        ? async () => {
            const answer = await shell.invoke("open_codex_app");
            if (!answer?.opened) throw new Error("ChatGPT 尚未打开");
          }
        : null;
      void choice.switchAccount(target, () => flow.writeForSwitch(), open);
    },
    [flow, choice, shell, link],
  );
  const accountView: AccountChoiceView = {
    choice: shownChoice(account),
    status: account.status,
    busy: account.busy,
    error: account.error,
    disabled: home.installing || home.updating || home.opening || loggingOut,
    switchTo,
  };
  const selfUpdateActions = useMemo(
    () => ({
      check: () => void selfUpdate.check(true),
      install: () => void selfUpdate.install(),
      defer: () => selfUpdate.defer(),
    }),
    [selfUpdate],
  );
  const conflictDialog = account.asking ? <ChatGptAccountConflictDialog onAnswer={(a) => choice.answer(a)} /> : null;

  if (!session) {
    if (entering || connectionError) {
      const reconnect = () => {
        setEntering(true);
        setConnectionError("");
        setReconnects((n) => n + 1);
      };
      return <SessionRestoreView error={connectionError} onReconnect={reconnect} />;
    }
    return (
      <LoginView
        deps={{ client, shell, sessions, storage }}
        form={loginForm}
        updateForm={setLoginForm}
        history={history}
        sessionCurrent={false}
        onLoggedIn={onLoggedIn}
      />
    );
  }
  if (!slots.usage || !slots.referralInfo) return null;
  return (
    <>
    <MainShell
      client={client}
      deviceToken={session.deviceToken}
      accountEmail={session.accountEmail}
      usage={slots.usage}
      quotaDetails={slots.quotaDetails}
      creditGrants={slots.creditGrants}
      referralInfo={slots.referralInfo}
      packages={packages}
      paymentOrder={paymentOrder}
      setPaymentOrder={setPaymentOrder}
      refreshAccountState={refreshAccountState}
      homeState={homeState(home)}
      home={{ state: homeState(home), flow: home, operations: homeOperations, account: accountView }}
      selfUpdate={selfUpdateState}
      selfUpdateActions={selfUpdateActions}
      settings={{ account: accountView, selfUpdate: selfUpdateState, checkUpdate: selfUpdateActions.check }}
      weixinResumes={home.weixinResumes}
      onRuntimeMissing={() => flow.reportRuntimeMissing()}
      onLogout={() => void logout()}
      loggingOut={loggingOut}
      logoutError={logoutError}
    />
    {conflictDialog}
    </>
  );
}
