// What the root view stands on: the program behind the window, the page's storage, the gateway, the
// remembered session, the Codex configuration writer and the program's own updater. The page makes
// its own; a provider above the root may hand in any of them instead.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { GATEWAY_BASE_URL } from "../config/buildSettings";
import { SelfUpdater, type AppUpdater } from "../chatgpt/selfUpdate";
import { createGatewayClient, type GatewayClient } from "../gateway/client";
import { SessionStore } from "../session/sessionStore";
import { pageStorage, type KeyValueStorage } from "../session/storage";
import { shellAdapter, type ShellAdapter } from "../shell/adapter";
import { configInput, type CodexConfigWriter } from "./codexConfig";

export interface AppServices {
  shell: ShellAdapter;
  storage: KeyValueStorage | undefined;
  client: GatewayClient;
  sessions: SessionStore;
  writeCodexConfig: CodexConfigWriter;
  appUpdater: AppUpdater;
}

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
  };
}

/** The services of this root, made once for each set handed in. */
export function useAppServices(): AppServices {
  const given = useContext(GivenServices);
  return useMemo(() => completed(given), [given]);
}
