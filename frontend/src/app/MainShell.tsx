import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { WEBSITE_URL } from "../config/buildSettings";
import type { GatewayClient } from "../gateway/client";
import type { BillingPackage, CreditGrant, ManualPaymentOrder, QuotaDetails, ReferralInfo, UsageSummary } from "../gateway/records";
import { OrdersView, type OrdersOperations } from "../pages/orders/OrdersView";
import { PurchaseView, type PurchaseOperations } from "../pages/purchase/PurchaseView";
import { QuotaView } from "../pages/quota/QuotaView";
import { ReferralView } from "../pages/quota/ReferralView";
import { HelpView, type HelpOperations } from "../pages/help/HelpView";
import { lastMessage } from "../pages/help/helpRules";
import { SettingsView, type SettingsViewProps } from "../pages/settings/SettingsView";
import { WeixinView } from "../pages/weixin/WeixinView";
import { copyText } from "./copyText";
import { useAppServices } from "./appServices";
import { EmptyPage } from "./EmptyPage";
import { errorText, quotaLevel, text, type QuotaLevel } from "./format";
import { LowQuotaToast } from "./LowQuotaToast";
import type { HelpContext, Navigate, PageId } from "./pages";
import { preferenceStore, readLowQuotaReminder, writeLowQuotaReminder } from "./preferences";
import { Sidebar } from "./Sidebar";
import { SupportWechatCard } from "./SupportWechatCard";
import { HomeView, type HomeViewProps } from "../pages/home/HomeView";
import type { SelfUpdateState } from "../chatgpt/selfUpdate";
import type { SelfUpdateActions } from "./SelfUpdateCard";
import { firstUnreadThreadId, SUPPORT_POLL_MS, unreadCount } from "./supportThreads";

export interface MainShellProps {
  client: GatewayClient;
  deviceToken: string;
  accountEmail: string;
  usage: UsageSummary;
  quotaDetails: QuotaDetails | null;
  creditGrants: CreditGrant[];
  referralInfo: ReferralInfo;
  packages: BillingPackage[];
  /** The root's current payment order and its setter. */
  paymentOrder: ManualPaymentOrder | null;
  setPaymentOrder: (order: ManualPaymentOrder | null) => void;
  refreshAccountState: () => Promise<void>;
  homeState: string;
  onLogout: () => void;
  loggingOut: boolean;
  logoutError: string;
  /** The WeChat page found the Codex runtime unusable (the page then switches to home). */
  onRuntimeMissing?: () => void;
  /** What the settings page shows of the root: the account choice and the program's update. */
  settings?: Partial<Pick<SettingsViewProps, "account" | "selfUpdate" | "checkUpdate">>;
  /** The home screen's state and operations (Part of the root's ChatGPT orchestration). */
  home?: Pick<HomeViewProps, "state" | "flow" | "operations" | "account">;
  selfUpdate?: SelfUpdateState;
  selfUpdateActions?: SelfUpdateActions;
  /** Raised when the WeChat runtime came back; each raise opens the WeChat page. */
  weixinResumes?: number;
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

const CREATE_ORDER_FALLBACK = "创建支付订单失败";

export function MainShell(props: MainShellProps) {
  const { client, deviceToken, usage, setPaymentOrder, refreshAccountState } = props;
  const { shell, storage } = useAppServices();
  const [page, setPage] = useState<PageId>("home");
  const [, setNavigated] = useState(false);
  const [helpContext, setHelpContext] = useState<HelpContext | null>(null);
  const [resumedOrder, setResumedOrder] = useState<ManualPaymentOrder | null>(null);
  const paymentOrderRef = useRef(props.paymentOrder);
  useEffect(() => {
    paymentOrderRef.current = props.paymentOrder;
  }, [props.paymentOrder]);
  const [threads, setThreads] = useState<unknown[]>([]);
  const [reminderOn, setReminderOn] = useState(() => readLowQuotaReminder(storage));
  const toggleReminder = useCallback(() => {
    setReminderOn((on) => {
      writeLowQuotaReminder(storage, !on);
      return !on;
    });
  }, [storage]);
  const [dismissedLevel, setDismissedLevel] = useState<QuotaLevel | null>(null);

  const navigate: Navigate = useCallback((next, help) => {
    setNavigated(true);
    setPage(next);
    setResumedOrder(null);
    setHelpContext(next === "help" ? (help ?? { topic: "other" }) : null);
  }, []);

  const purchaseOperations: PurchaseOperations = useMemo(
    () => ({
      async createOrder(pkg) {
        if (!deviceToken) throw new Error("请先登录");
        try {
          const order = await client.createManualPaymentOrder(deviceToken, text(pkg.id), "manual_wechat_qr");
          paymentOrderRef.current = order;
          setPaymentOrder(order);
          return order;
        } catch (error) {
          throw new Error(errorText(error, CREATE_ORDER_FALLBACK), { cause: error });
        }
      },
      async submitProof(orderId, dataUrl) {
        if (text(paymentOrderRef.current?.id) !== orderId || !orderId) throw new Error("订单不存在");
        const result = await client.submitManualPaymentProof(deviceToken, orderId, dataUrl);
        await refreshAccountState();
        return result;
      },
      async refreshOrder(orderId) {
        const order = await client.getManualPaymentOrder(deviceToken, orderId);
        paymentOrderRef.current = order;
        setPaymentOrder(order);
        return order;
      },
      deferOrder: (orderId) => client.deferManualPaymentOrder(deviceToken, orderId),
      refreshQuota: refreshAccountState,
    }),
    [client, deviceToken, setPaymentOrder, refreshAccountState],
  );

  const ordersOperations: OrdersOperations = useMemo(
    () => ({
      getOrders: () => client.getManualPaymentOrders(deviceToken),
      async deleteOrders(ids) {
        await client.deleteManualPaymentOrders(deviceToken, ids);
      },
      async resume(order) {
        const fresh = await client.getManualPaymentOrder(deviceToken, text(order.id));
        paymentOrderRef.current = fresh;
        setPaymentOrder(fresh);
        setNavigated(true);
        setHelpContext(null);
        setResumedOrder(fresh);
        setPage("purchase");
      },
    }),
    [client, deviceToken, setPaymentOrder],
  );

  // Support threads feed the unread badge: now, every 45 s and on focus, one fetch at a time.
  const fetching = useRef(false);
  const refetchThreads = useRef<() => void>(() => undefined);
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
    refetchThreads.current = fetchThreads;
    fetchThreads();
    const timer = setInterval(fetchThreads, SUPPORT_POLL_MS);
    window.addEventListener("focus", fetchThreads);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("focus", fetchThreads);
    };
  }, [client, deviceToken]);

  const helpOperations: HelpOperations = useMemo(
    () => ({
      submit: (request) => client.submitSupportRequest(deviceToken, request),
      list: () => client.getMySupportRequests(deviceToken),
      reply: (threadId, body) => client.replyToSupportRequest(deviceToken, threadId, body),
      remove: (threadId) => client.deleteSupportRequest(deviceToken, threadId),
      async read(thread) {
        await client.markSupportRequestRead(deviceToken, thread.id, text(lastMessage(thread)?.id));
        refetchThreads.current();
      },
    }),
    [client, deviceToken],
  );
  const { onRuntimeMissing } = props;
  const weixinRuntimeMissing = useCallback(() => {
    onRuntimeMissing?.();
    navigate("home");
  }, [onRuntimeMissing, navigate]);

  // Reaching "enough" or "moderate" forgets the dismissal, so a later fall shows the reminder again.
  const level = quotaLevel(usage.monthlyRemainingCalls);
  const [seenLevel, setSeenLevel] = useState(level);
  if (level !== seenLevel) {
    setSeenLevel(level);
    if (level === "enough" || level === "moderate") setDismissedLevel(null);
  }

  const weixinResumes = props.weixinResumes ?? 0;
  const [seenResumes, setSeenResumes] = useState(weixinResumes);
  if (weixinResumes !== seenResumes) {
    setSeenResumes(weixinResumes);
    if (weixinResumes > 0) navigate("weixin");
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
        selfUpdate={props.selfUpdate}
        selfUpdateActions={props.selfUpdateActions}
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
        {page === "purchase" ? (
          <PurchaseView
            key={resumedOrder ? `resume:${text(resumedOrder.id)}` : "purchase"}
            usage={usage}
            packages={props.packages}
            initialStep={resumedOrder ? "payment" : "packages"}
            existingOrder={resumedOrder ?? (props.paymentOrder?.status === "paid" ? null : props.paymentOrder)}
            navigate={navigate}
            operations={purchaseOperations}
          />
        ) : page === "orders" ? (
          <OrdersView usage={usage} packages={props.packages} navigate={navigate} operations={ordersOperations} />
        ) : page === "quota" ? (
          <QuotaView
            usage={usage}
            quotaDetails={props.quotaDetails}
            creditGrants={props.creditGrants}
            navigate={navigate}
            refresh={refreshAccountState}
          />
        ) : page === "referral" ? (
          <ReferralView referralInfo={props.referralInfo} usage={usage} copy={copyText} websiteUrl={WEBSITE_URL} />
        ) : page === "home" && props.home ? (
          <HomeView
            {...props.home}
            usage={usage}
            creditGrants={props.creditGrants}
            navigate={navigate}
            supportCard={<SupportWechatCard compact />}
          />
        ) : page === "weixin" ? (
          <WeixinView
            usage={usage}
            deviceToken={deviceToken}
            shell={shell}
            onQuota={() => navigate("quota")}
            onRuntimeMissing={weixinRuntimeMissing}
          />
        ) : page === "help" ? (
          <HelpView usage={usage} context={helpContext} operations={helpOperations} onQuota={() => navigate("quota")} />
        ) : page === "settings" ? (
          <SettingsView
            usage={usage}
            onQuota={() => navigate("quota")}
            preferences={preferenceStore()}
            reminderOn={reminderOn}
            toggleReminder={toggleReminder}
            account={props.settings?.account}
            accountEmail={props.accountEmail}
            selfUpdate={props.settings?.selfUpdate}
            checkUpdate={props.settings?.checkUpdate}
            onLogout={props.onLogout}
            loggingOut={props.loggingOut}
          />
        ) : (
          <EmptyPage page={page} />
        )}
      </main>
    </div>
  );
}
