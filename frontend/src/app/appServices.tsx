// What the root view stands on: the program behind the window, the page's storage, the gateway, the
// remembered session, the Codex configuration writer and the program's own updater, the pace and
// clock the pages keep, and the support contact's WeChat code. The page makes its own; a provider
// above the root may hand in any of them instead, and the root hands its own set on to the pages
// below it.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { GATEWAY_BASE_URL, SUPPORT_WECHAT_QR } from "../config/buildSettings";
import { SelfUpdater, type AppUpdater } from "../chatgpt/selfUpdate";
import { createGatewayClient, type GatewayClient } from "../gateway/client";
import { SessionStore } from "../session/sessionStore";
import { pageStorage, type KeyValueStorage } from "../session/storage";
import { shellAdapter, type ShellAdapter } from "../shell/adapter";
import type { WeixinTiming } from "../pages/weixin/weixinConnection";
import { configInput, type CodexConfigWriter } from "./codexConfig";

/** How often the pages ask again and the clock they count a payment's minutes on; each page's own where absent. */
export interface PagePace {
  helpPollMs?: number;
  ordersPollMs?: number;
  weixin?: Partial<WeixinTiming>;
  monotonicNow?: () => number;
}

export interface AppServices {
  shell: ShellAdapter;
  storage: KeyValueStorage | undefined;
  client: GatewayClient;
  sessions: SessionStore;
  writeCodexConfig: CodexConfigWriter;
  appUpdater: AppUpdater;
  pace: PagePace;
  /** The support contact's WeChat code the cards show; none when the build configures none. */
  supportWechatCode: string;
}

const NO_PACE: PagePace = {};
const NONE_GIVEN: Partial<AppServices> = {};
const GivenServices = createContext<Partial<AppServices>>(NONE_GIVEN);

export function AppServicesProvider({ services, children }: { services: Partial<AppServices>; children: ReactNode }) {
  return <GivenServices value={services}>{children}</GivenServices>;
}

function completed(given: Partial<AppServices>): AppServices {
  const shell = given.shell ?? shellAdapter();
  const storage = given.storage ?? pageStorage();
  return {
    shell,
    storage,
    client: given.client ?? createGatewayClient({ baseUrl: GATEWAY_BASE_URL }),
    sessions: given.sessions ?? new SessionStore({ shell, storage }),
    writeCodexConfig: given.writeCodexConfig ?? ((r) => shell.invoke("write_real_codex_config", { input: configInput(r) })),
    appUpdater: given.appUpdater ?? new SelfUpdater(shell),
    pace: given.pace ?? NO_PACE,
    supportWechatCode: given.supportWechatCode ?? SUPPORT_WECHAT_QR,
  };
}

/** The services of this root, made once for each set handed in. */
export function useAppServices(): AppServices {
  const given = useContext(GivenServices);
  return useMemo(() => completed(given), [given]);
}

/** What a page keeps to of the pace handed in; reading it makes none of the other services. */
export function usePagePace(): PagePace {
  return useContext(GivenServices).pace ?? NO_PACE;
}

export function useSupportWechatCode(): string {
  return useContext(GivenServices).supportWechatCode ?? SUPPORT_WECHAT_QR;
}
