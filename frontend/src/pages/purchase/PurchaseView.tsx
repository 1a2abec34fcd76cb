import { AlertTriangle } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef } from "react";
import type { BillingPackage, ManualPaymentOrder, PaymentProofResult, UsageSummary } from "../../gateway/records";
import { errorText, text } from "../../app/format";
import { usePagePace } from "../../app/appServices";
import { PageHeader } from "../../app/PageHeader";
import type { Navigate } from "../../app/pages";
import { ConfirmingStep, OrderExceptionStep, SuccessStep } from "./PurchaseResults";
import { PackagesStep, PaymentStep } from "./PurchaseScreens";
import {
  AUTO_POLL_MS,
  CLOCK_MS,
  CONFIRM_POLL_MS,
  initialPurchaseState,
  isAutomatic,
  packageDisplayName,
  purchaseReducer,
  SUBMIT_WAIT_MS,
} from "./purchaseRules";

export interface PurchaseOperations {
  createOrder: (pkg: BillingPackage) => Promise<ManualPaymentOrder>;
  submitProof: (orderId: string, dataUrl: string) => Promise<PaymentProofResult>;
  refreshOrder: (orderId: string) => Promise<ManualPaymentOrder>;
  deferOrder: (orderId: string) => Promise<void>;
  refreshQuota: () => Promise<void>;
}

export interface PurchaseViewProps {
  usage: UsageSummary;
  packages: BillingPackage[];
  initialStep: "packages" | "payment";
  existingOrder: ManualPaymentOrder | null;
  navigate: Navigate;
  operations: PurchaseOperations;
}

const defaultNow = () => performance.now();
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function PurchaseView(props: PurchaseViewProps) {
  const { usage, packages, navigate, operations } = props;
  const now = usePagePace().monotonicNow ?? defaultNow;
  const [state, dispatch] = useReducer(
    purchaseReducer,
    { packages, initialStep: props.initialStep, existingOrder: props.existingOrder, now },
    ({ now: clock, ...rest }) => initialPurchaseState({ ...rest, now: clock() }),
  );
  const creatingRef = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const { step, order } = state;
  const orderId = order ? text(order.id) : "";
  const automatic = isAutomatic(order);
  const { refreshOrder, refreshQuota, createOrder, submitProof, deferOrder } = operations;
  const quotaHelp = () => navigate("help", { topic: "quota" });
  const toQuota = () => navigate("quota");

  // Automatic mode: the clock every 500 ms, the order polled now and every 2.5 s, one poll at a time.
  useEffect(() => {
    if (step !== "payment" || !orderId || !automatic) return;
    let current = true;
    let polling = false;
    const clock = setInterval(() => dispatch({ type: "tick", now: now() }), CLOCK_MS);
    const poll = () => {
      if (polling) return;
      polling = true;
      refreshOrder(orderId)
        .then((answer) => {
          if (!current) return;
          dispatch({ type: "autoPolled", order: answer, now: now() });
          if (answer.status === "paid") refreshQuota().catch(() => undefined);
        })
        .catch(() => undefined)
        .finally(() => {
          polling = false;
        });
    };
    poll();
    const poller = setInterval(poll, AUTO_POLL_MS);
    return () => {
      current = false;
      clearInterval(clock);
      clearInterval(poller);
    };
  }, [step, orderId, automatic, refreshOrder, refreshQuota, now]);

  // Confirming: the order is polled every 2.5 s; answers may overlap, each replaces the order.
  useEffect(() => {
    if (step !== "confirming" || !orderId) return;
    let current = true;
    const poller = setInterval(() => {
      refreshOrder(orderId)
        .then(async (answer) => {
          if (!current) return;
          dispatch({ type: "confirmPolled", order: answer });
          if (answer.status === "paid") {
            await refreshQuota().catch(() => undefined);
            if (current) dispatch({ type: "paid" });
          }
        })
        .catch(() => undefined);
    }, CONFIRM_POLL_MS);
    return () => {
      current = false;
      clearInterval(poller);
    };
  }, [step, orderId, refreshOrder, refreshQuota]);

  const create = useCallback(
    async (pkg: BillingPackage | null) => {
      if (!pkg || creatingRef.current) return;
      creatingRef.current = true;
      dispatch({ type: "createStart", pkg });
      try {
        const created = await createOrder(pkg);
        if (alive.current) dispatch({ type: "createDone", order: created, now: now() });
      } catch (error) {
        if (alive.current) dispatch({ type: "createFailed", message: errorText(error, "") });
      } finally {
        creatingRef.current = false;
      }
    },
    [createOrder, now],
  );

  function payLater() {
    if (order) deferOrder(orderId).catch(() => undefined);
    dispatch({ type: "toPackages" });
  }

  async function submit() {
    if (!order || !state.proofImage) return;
    dispatch({ type: "submitStart", quotaBefore: usage.monthlyRemainingCalls });
    await wait(SUBMIT_WAIT_MS);
    try {
      const result = await submitProof(orderId, state.proofImage);
      if (result.status === "paid") {
        await refreshQuota().catch(() => undefined);
        if (alive.current) dispatch({ type: "paid" });
      } else if (alive.current) {
        dispatch({ type: "proofAnswered", result });
      }
    } catch (error) {
      if (alive.current) dispatch({ type: "proofFailed", message: errorText(error, "") });
    }
  }

  const remaining = usage.monthlyRemainingCalls;
  const header = (title: string, subtitle: string) => <PageHeader title={title} subtitle={subtitle} remaining={remaining} onQuota={toQuota} />;
  let body;
  if (step === "packages" && state.creating) {
    const name = state.selected ? packageDisplayName(state.selected) : "";
    body = (
      <>
        {header("确认并支付", `已选择${name}，正在生成订单`)}
        <div className="wl-purchase-loading wl-glass-card" role="status">
          <span className="ds-spinner" aria-hidden="true" />
          <strong>正在生成订单</strong>
          <span>订单准备好后即可扫码支付</span>
        </div>
      </>
    );
  } else if (step === "packages") {
    body = <PackagesStep {...{ header, packages, remaining, navigate, create, creating: state.creating }} />;
  } else if (step === "payment") {
    body = (
      <PaymentStep
        {...{ header, state, automatic, dispatch, create, payLater, quotaHelp }}
        submit={() => void submit()}
      />
    );
  } else if (step === "confirming") {
    body = <ConfirmingStep {...{ header, state, quotaHelp }} back={() => dispatch({ type: "toPackages" })} />;
  } else if (step === "success") {
    body = <SuccessStep state={state} remaining={remaining} navigate={navigate} again={() => dispatch({ type: "toPackages" })} />;
  } else if (!order) {
    body = (
      <>
        {header("订单未生成", "请检查网络后重试")}
        <div className="wl-purchase-failed wl-glass-card" role="alert">
          <AlertTriangle aria-hidden="true" />
          <strong>暂时无法生成订单</strong>
          <p>{state.problem}</p>
          <div className="wl-purchase-actions">
            <button type="button" className="ds-button ds-button--primary" onClick={() => void create(state.selected)}>
              重新生成订单
            </button>
            <button type="button" className="ds-button ds-button--glass" onClick={() => dispatch({ type: "toPackages" })}>
              返回额度包
            </button>
          </div>
        </div>
      </>
    );
  } else {
    body = <OrderExceptionStep state={state} navigate={navigate} dispatch={dispatch} />;
  }

  return (
    <section className={`wl-page wl-detail-page wl-purchase-page is-${step}`} data-page="purchase">
      {body}
    </section>
  );
}
