import { useCallback, useEffect, useState } from "react";
import { isAuthError } from "../gateway/errors";
import type { AccountState, BillingPackage, DeviceSession } from "../gateway/records";
import type { AppServices } from "./appServices";
import { loadEntryData, type CodexStatus } from "./entry";

export const ENTRY_FAILURE_TEXT = "暂时无法连接，请检查网络后重试";

export type Entered = (active: DeviceSession, state: AccountState, packages: BillingPackage[], detection: CodexStatus | null) => void;

/**
 * The way back into a remembered session: found, its entry data loaded, and loaded again after each
 * "重新连接". A rejected session is forgotten, so the login view follows.
 */
export function useSessionRestore({ shell, sessions, client }: Pick<AppServices, "shell" | "sessions" | "client">, entered: Entered) {
  // A plain browser knows its remembered session at once; the program's window asks the back end.
  const [initial] = useState(() => (shell.hosted ? null : sessions.readBrowserSession()));
  const [restored, setRestored] = useState<DeviceSession | null>(initial);
  const [restoring, setRestoring] = useState(shell.hosted);
  const [entering, setEntering] = useState(shell.hosted || initial !== null);
  const [connectionError, setConnectionError] = useState("");
  const [reconnects, setReconnects] = useState(0);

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

  // Entering is already set: from the start for a restore, and by the reconnect button before it asks again.
  useEffect(() => {
    if (!restored || restoring) return;
    let current = true;
    loadEntryData(client, shell, restored.deviceToken)
      .then(({ state, packages, detection }) => {
        if (!current) return;
        const active = { ...restored, accountEmail: state.accountEmail ?? restored.accountEmail };
        entered(active, state, packages, detection);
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
  }, [restored, restoring, reconnects, client, shell, sessions, entered]);

  const reconnect = () => {
    setEntering(true);
    setConnectionError("");
    setReconnects((n) => n + 1);
  };
  // After a logout there is nothing left to restore.
  const forget = useCallback(() => setRestored(null), []);

  return { entering, connectionError, reconnect, forget };
}
