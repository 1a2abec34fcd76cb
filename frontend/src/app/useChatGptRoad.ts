import { useCallback, useEffect, useMemo, useState } from "react";
import { GATEWAY_BASE_URL } from "../config/buildSettings";
import { ChatGptAccountChoice, shownChoice, type AccountChoice, type AccountChoiceView } from "../chatgpt/accountChoice";
import { HomeFlow } from "../chatgpt/homeFlow";
import { useStore } from "../chatgpt/store";
import type { DeviceSession } from "../gateway/records";
import type { HomeOperations } from "../pages/home/HomeView";
import type { AppServices } from "./appServices";
import { CODEX_MODEL, CODEX_PROVIDER, configInput, type CodexConfigRequest } from "./codexConfig";
import type { CodexStatus } from "./entry";

/** What the ChatGPT controllers read of the session when they run, not when they were made. */
class SessionLink {
  token: string | null = null;
  refresh: () => Promise<void> = async () => undefined;

  bind(token: string | null, refresh: () => Promise<void>): void {
    this.token = token;
    this.refresh = refresh;
  }
}

/**
 * The ChatGPT side of the root: the account choice and the home screen's road, working for the
 * active session. Their guards live in the controllers, so a second click in the same turn finds
 * them set.
 */
export function useChatGptRoad(
  { shell, storage, client, writeCodexConfig }: AppServices,
  session: DeviceSession | null,
  refreshAccountState: () => Promise<void>,
) {
  const [link] = useState(() => new SessionLink());
  const choice = useMemo(() => new ChatGptAccountChoice(shell, storage), [shell, storage]);
  const flow = useMemo(() => {
    const request = (allowRealWrite: boolean): CodexConfigRequest => ({
      gatewayBaseUrl: GATEWAY_BASE_URL,
      model: CODEX_MODEL,
      provider: CODEX_PROVIDER,
      deviceToken: link.token ?? "",
      allowRealWrite,
    });
    const home: HomeFlow = new HomeFlow({
      shell,
      choice,
      deviceToken: () => link.token,
      configInput: (allow) => configInput(request(allow)),
      async writeConfig() {
        const token = link.token ?? "";
        await writeCodexConfig(request(true));
        home.configWritten();
        await Promise.all([client.markReferralConfigured(token).catch(() => undefined), link.refresh().catch(() => undefined)]);
      },
    });
    return home;
  }, [shell, choice, client, writeCodexConfig, link]);
  const home = useStore(flow);
  const account = useStore(choice);

  useEffect(() => {
    const onFocus = () => choice.onFocus();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [choice]);
  useEffect(() => () => choice.dispose(), [choice]);

  // A new session (or none) is what the account choice and the ChatGPT road work for.
  useEffect(() => {
    link.bind(session?.deviceToken ?? null, refreshAccountState);
    choice.setDeviceToken(link.token);
    if (session) void flow.sessionActive();
  }, [session, choice, flow, link, refreshAccountState]);

  const entered = useCallback((status: CodexStatus | null) => flow.entered(status), [flow]);
  // Leaving the session waits while the account is switched or ChatGPT is installed or opened.
  const holdsSession = useCallback(() => choice.isBusy || flow.state.opening || flow.state.installing, [choice, flow]);

  const operations: HomeOperations = useMemo(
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
  const accountView = (loggingOut: boolean): AccountChoiceView => ({
    choice: shownChoice(account),
    status: account.status,
    busy: account.busy,
    error: account.error,
    disabled: home.installing || home.updating || home.opening || loggingOut,
    switchTo,
  });

  return { choice, flow, home, account, entered, holdsSession, operations, accountView };
}
