import { useCallback, useEffect, useState } from "react";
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
import { AccountStateSync } from "../sync/accountStateSync";
import type { AppServices } from "./appServices";

export interface AccountSlots {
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

/** The active session and what the gateway said of its account, kept current while it lasts. */
export function useAccountSession({ client, sessions }: Pick<AppServices, "client" | "sessions">) {
  const [session, setSession] = useState<DeviceSession | null>(null);
  const [slots, setSlots] = useState<AccountSlots>(EMPTY_SLOTS);
  const [packages, setPackages] = useState<BillingPackage[]>([]);
  const [paymentOrder, setPaymentOrder] = useState<ManualPaymentOrder | null>(null);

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

  const enter = useCallback((active: DeviceSession, state: AccountState, offered: BillingPackage[]) => {
    setSlots((previous) => slotsFrom(previous, state));
    setPackages(offered);
    setSession(active);
  }, []);

  const leave = useCallback(() => {
    setSession(null);
    setSlots(EMPTY_SLOTS);
    setPackages([]);
    setPaymentOrder(null);
  }, []);

  // The on-demand refetch after an action that changes the account; its failure reaches the caller.
  const refresh = useCallback(async () => {
    if (!session) return;
    const state = await client.getState(session.deviceToken);
    setSlots((previous) => slotsFrom(previous, state));
  }, [session, client]);

  return { session, slots, packages, paymentOrder, setPaymentOrder, enter, leave, refresh };
}
