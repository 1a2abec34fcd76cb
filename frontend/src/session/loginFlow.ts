import { loadEntryData, detectAtEntry, type EntryData } from "../app/entry";
import type { GatewayClient } from "../gateway/client";
import type { DeviceSession } from "../gateway/records";
import type { ShellAdapter } from "../shell/adapter";
import { addLoginHistory, BRAND_LINE_IMAGE, getInstallId, historyHas, preloadImage, readStableDeviceId } from "./identity";
import type { SessionStore } from "./sessionStore";
import type { KeyValueStorage } from "./storage";

export interface LoginDeps {
  client: GatewayClient;
  shell: ShellAdapter;
  sessions: SessionStore;
  storage: KeyValueStorage | undefined;
  detect?: (shell: ShellAdapter) => Promise<EntryData["detection"]>;
}

export interface LoginInput {
  mode: "login" | "register";
  email: string;
  password: string;
  inviteCode: string;
  registerCode: string;
  remember: boolean;
  history: string[];
}

export interface LoginResult extends EntryData {
  session: DeviceSession;
  history: string[];
}

/**
 * Logs in or registers, fetches the new frame's data and remembers the session. Any failure from
 * the gateway request on rejects, and then nothing after the failing step has happened.
 */
export async function performLogin(deps: LoginDeps, input: LoginInput): Promise<LoginResult> {
  const email = input.email.trim();
  const register = input.mode === "register";
  const detection = (deps.detect ?? detectAtEntry)(deps.shell);
  const stableDeviceId = register ? readStableDeviceId(deps.shell) : Promise.resolve(null);
  const preload = preloadImage(BRAND_LINE_IMAGE);
  // The side work must never surface as an unhandled rejection if the login itself fails first.
  detection.catch(() => undefined);

  const issued = await deps.client.loginOrRegister({
    identifier: email,
    password: input.password,
    inviteCode: register ? input.inviteCode : null,
    installId: getInstallId(deps.storage),
    mode: input.mode,
    stableDeviceId: register ? await stableDeviceId : null,
    verificationCode: register ? input.registerCode : null,
  });
  const session: DeviceSession = { ...issued, accountEmail: issued.accountEmail || email };

  const entry = await loadEntryData(deps.client, deps.shell, session.deviceToken, detection, preload);

  if (deps.shell.hosted && input.mode === "login") {
    if (input.remember) {
      await deps.shell.invoke("save_saved_login", { identifier: email, password: input.password });
    } else if (historyHas(input.history, email)) {
      await deps.shell.invoke("delete_saved_login", { identifier: email });
    }
  }
  const history = addLoginHistory(deps.storage, email);
  await deps.sessions.rememberSession(session);
  return { ...entry, session, history };
}
