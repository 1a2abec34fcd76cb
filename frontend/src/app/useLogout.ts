import { useCallback, useRef, useState } from "react";
import type { DeviceSession } from "../gateway/records";
import type { AppServices } from "./appServices";
import { errorText } from "./format";

const WEIXIN_STOP_FALLBACK = "微信连接尚未停止，请重试退出登录";

/**
 * Logging out: the WeChat worker must stop first, or the user stays logged in and is told why; then
 * the gateway and the remembered session are let go while the page leaves the session at once.
 */
export function useLogout(
  { shell, client, sessions }: Pick<AppServices, "shell" | "client" | "sessions">,
  session: DeviceSession | null,
  held: () => boolean,
  leave: () => void,
) {
  const [loggingOut, setLoggingOut] = useState(false);
  const [logoutError, setLogoutError] = useState("");
  const running = useRef(false);

  const logout = useCallback(async () => {
    if (running.current || !session || held()) return;
    running.current = true;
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
      leave();
      await Promise.all([gatewayLogout, forgotten]);
    } finally {
      running.current = false;
      setLoggingOut(false);
    }
  }, [session, shell, client, sessions, held, leave]);

  return { logout, loggingOut, logoutError };
}
