import { useCallback, useEffect, useRef, useState } from "react";
import type { GatewayClient } from "../gateway/client";
import type { UsageSummary } from "../gateway/records";
import { pageStorage } from "../session/storage";
import { EmptyPage } from "./EmptyPage";
import { quotaLevel, type QuotaLevel } from "./format";
import { LowQuotaToast } from "./LowQuotaToast";
import type { HelpContext, Navigate, PageId } from "./pages";
import { readLowQuotaReminder } from "./preferences";
import { Sidebar } from "./Sidebar";
import { firstUnreadThreadId, SUPPORT_POLL_MS, unreadCount } from "./supportThreads";

export interface MainShellProps {
  client: GatewayClient;
  deviceToken: string;
  accountEmail: string;
  usage: UsageSummary;
  homeState: string;
  onLogout: () => void;
  loggingOut: boolean;
  logoutError: string;
}

/** Whether the low-quota reminder shows, from the level, the dismissal and where the user is. */
export function reminderVisible(options: {
  switchOn: boolean;
  level: QuotaLevel;
  dismissed: QuotaLevel | null;
  page: PageId;
  homeMode: "compact" | "ready";
}): boolean {
  const { switchOn, level, dismissed, page, homeMode } = options;
  return switchOn && (level === "low" || level === "empty") && dismissed !== level && page !== "purchase" && homeMode === "ready";
}

export function MainShell(props: MainShellProps) {
  const { client, deviceToken, usage } = props;
  const [page, setPage] = useState<PageId>("home");
  const [, setNavigated] = useState(false);
  const [helpContext, setHelpContext] = useState<HelpContext | null>(null);
  const [threads, setThreads] = useState<unknown[]>([]);
  const [reminderOn] = useState(() => readLowQuotaReminder(pageStorage()));
  const [dismissedLevel, setDismissedLevel] = useState<QuotaLevel | null>(null);

  const navigate: Navigate = useCallback((next, help) => {
    setNavigated(true);
    setPage(next);
    setHelpContext(next === "help" ? (help ?? { topic: "other" }) : null);
  }, []);

  // Support threads feed the unread badge: now, every 45 s and on focus, one fetch at a time.
  const fetching = useRef(false);
  useEffect(() => {
    let alive = true;
    const fetchThreads = () => {
      if (fetching.current) return;
      fetching.current = true;
      client
        .getMySupportRequests(deviceToken)
        .then((data) => {
          if (alive && Array.isArray(data)) setThreads(data);
        })
        .catch(() => undefined)
        .finally(() => {
          fetching.current = false;
        });
    };
    fetchThreads();
    const timer = setInterval(fetchThreads, SUPPORT_POLL_MS);
    window.addEventListener("focus", fetchThreads);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("focus", fetchThreads);
    };
  }, [client, deviceToken]);

  // Reaching "enough" or "moderate" forgets the dismissal, so a later fall shows the reminder again.
  const level = quotaLevel(usage.monthlyRemainingCalls);
  const [seenLevel, setSeenLevel] = useState(level);
  if (level !== seenLevel) {
    setSeenLevel(level);
    if (level === "enough" || level === "moderate") setDismissedLevel(null);
  }

  const homeMode = page === "home" && props.homeState !== "ready" ? "compact" : "ready";
  const openMessages = () =>
    navigate("help", { topic: "quota", feedback: true, requestId: firstUnreadThreadId(threads) });
  const showReminder = reminderVisible({ switchOn: reminderOn, level, dismissed: dismissedLevel, page, homeMode });

  return (
    <div className="wl-shell">
      <Sidebar
        unreadCount={unreadCount(threads)}
        onOpenMessages={openMessages}
        page={page}
        navigate={navigate}
        homeMode={homeMode}
        accountEmail={props.accountEmail}
        onLogout={props.onLogout}
        loggingOut={props.loggingOut}
        logoutError={props.logoutError}
      />
      <main className="wl-content" data-help-topic={helpContext?.topic}>
        <div className="wl-content-window-drag" data-wrenlow-drag-region="" aria-hidden="true" />
        {showReminder && (
          <LowQuotaToast
            level={level as "low" | "empty"}
            remaining={usage.monthlyRemainingCalls}
            onPurchase={() => navigate("purchase")}
            onClose={() => setDismissedLevel(level)}
          />
        )}
        <EmptyPage page={page} />
      </main>
    </div>
  );
}
