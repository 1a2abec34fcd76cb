import { useCallback, useState } from "react";
import { ChatGptAccountConflictDialog } from "../chatgpt/ChatGptAccountConflictDialog";
import { homeState } from "../chatgpt/homeRules";
import type { AccountState, BillingPackage, DeviceSession } from "../gateway/records";
import { loadLoginHistory } from "../session/identity";
import type { LoginResult } from "../session/loginFlow";
import { initialLoginForm, type LoginFormState } from "../session/loginForm";
import { AppServicesProvider, useAppServices, type AppServices } from "./appServices";
import type { CodexStatus } from "./entry";
import { LoginView } from "./LoginView";
import { MainShell } from "./MainShell";
import { SessionRestoreView } from "./SessionRestoreView";
import { useAccountSession } from "./useAccountSession";
import { useChatGptRoad } from "./useChatGptRoad";
import { useLogout } from "./useLogout";
import { useSelfUpdate } from "./useSelfUpdate";
import { useSessionRestore } from "./useSessionRestore";

/** The page's root: the way into a session (restore or login) and, inside one, the logged-in frame. */
export function AppRoot() {
  const services = useAppServices();
  // The pages below stand on the same services as the root.
  return (
    <AppServicesProvider services={services}>
      <RootView services={services} />
    </AppServicesProvider>
  );
}

function RootView({ services }: { services: AppServices }) {
  const { client, shell, sessions, storage } = services;
  const selfUpdate = useSelfUpdate(services.appUpdater);
  const account = useAccountSession(services);
  const { session, slots, enter, leave: leaveAccount } = account;
  const road = useChatGptRoad(services, session, account.refresh);
  const { flow, home, entered: codexEntered } = road;

  const entered = useCallback(
    (active: DeviceSession, state: AccountState, packages: BillingPackage[], detection: CodexStatus | null) => {
      codexEntered(detection);
      enter(active, state, packages);
    },
    [codexEntered, enter],
  );
  const restore = useSessionRestore(services, entered);
  const { forget } = restore;

  const [loginForm, setLoginForm] = useState<LoginFormState>(initialLoginForm);
  const [history, setHistory] = useState<string[]>(() => loadLoginHistory(storage));
  const onLoggedIn = useCallback(
    (result: LoginResult) => {
      setHistory(result.history);
      entered(result.session, result.state, result.packages, result.detection);
    },
    [entered],
  );

  const leave = useCallback(() => {
    leaveAccount();
    forget();
    flow.reset();
    setLoginForm(initialLoginForm());
  }, [leaveAccount, forget, flow]);
  const { logout, loggingOut, logoutError } = useLogout(services, session, road.holdsSession, leave);

  if (!session) {
    if (restore.entering || restore.connectionError) {
      return <SessionRestoreView error={restore.connectionError} onReconnect={restore.reconnect} />;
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
  const accountView = road.accountView(loggingOut);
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
        packages={account.packages}
        paymentOrder={account.paymentOrder}
        setPaymentOrder={account.setPaymentOrder}
        refreshAccountState={account.refresh}
        homeState={homeState(home)}
        home={{ state: homeState(home), flow: home, operations: road.operations, account: accountView }}
        selfUpdate={selfUpdate.state}
        selfUpdateActions={selfUpdate.actions}
        settings={{ account: accountView, selfUpdate: selfUpdate.state, checkUpdate: selfUpdate.actions.check }}
        weixinResumes={home.weixinResumes}
        onRuntimeMissing={() => flow.reportRuntimeMissing()}
        onLogout={() => void logout()}
        loggingOut={loggingOut}
        logoutError={logoutError}
      />
      {road.account.asking && <ChatGptAccountConflictDialog onAnswer={(a) => road.choice.answer(a)} />}
    </>
  );
}
