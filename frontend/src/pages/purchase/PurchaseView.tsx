import { AlertTriangle, Check, CircleCheck, Hourglass, ImagePlus, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useReducer, useRef, type ChangeEvent, type ReactNode } from "react";
import type { BillingPackage, ManualPaymentOrder, PaymentProofResult, UsageSummary } from "../../gateway/records";
import { errorText, formatCount, formatYuan, num, text } from "../../app/format";
import { GatewayImage } from "../../app/GatewayImage";
import { PageHeader } from "../../app/PageHeader";
import type { Navigate } from "../../app/pages";
import { StatusMedallion } from "../../app/StatusMedallion";
import { CallUnitPopover } from "../quota/CallUnitPopover";
import { PackageIcon } from "./PackageIcon";
import {
  AUTO_POLL_MS,
  billExampleImage,
  callsBefore,
  CLOCK_MS,
  codeExpired,
  CONFIRM_POLL_MS,
  initialPurchaseState,
  isAutomatic,
  packageDisplayName,
  paymentQrImage,
  proofFileProblem,
  purchaseFigures,
  purchaseReducer,
  SUBMIT_WAIT_MS,
  type PurchaseFigures,
  type PurchaseState,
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
  /** Monotonic milliseconds; tests step it. */
  monotonicNow?: () => number;
  wait?: (ms: number) => Promise<void>;
}

const WECHAT_PAY_MARK = "/assets/illustrations/wechat-pay.png";
const defaultNow = () => performance.now();
const defaultWait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function WechatPayMark() {
  return <img className="wl-wechat-pay-icon" src={WECHAT_PAY_MARK} alt="" aria-hidden="true" />;
}

export function PurchaseView(props: PurchaseViewProps) {
  const { usage, packages, navigate, operations } = props;
  const now = props.monotonicNow ?? defaultNow;
  const wait = props.wait ?? defaultWait;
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

type Header = (title: string, subtitle: string) => ReactNode;
type Dispatch = (action: Parameters<typeof purchaseReducer>[1]) => void;

function PackagesStep(props: {
  header: Header;
  packages: BillingPackage[];
  remaining: number;
  navigate: Navigate;
  create: (pkg: BillingPackage) => Promise<void>;
  creating: boolean;
}) {
  const { header, packages, remaining, navigate, create, creating } = props;
  const credit = packages.filter((p) => p.kind === "credit_package");
  const metered = packages.filter((p) => p.kind === "metered");
  return (
    <>
      {header("购买额度包", "按需选择额度，购买后即可使用")}
      <div className="wl-purchase-current wl-glass-card">
        <div className="wl-purchase-current-text">
          <div className="wl-purchase-current-heading">
            <span>当前可用额度</span>
            <CallUnitPopover />
          </div>
          <strong className="wl-purchase-current-figure">{`${formatCount(remaining)} 次`}</strong>
        </div>
        <button type="button" className="wl-text-button" onClick={() => navigate("quota")}>
          查看额度明细
        </button>
      </div>
      <h2 className="wl-purchase-heading">优惠额度包</h2>
      <div className="wl-package-grid">
        {credit.map((pkg, i) => {
          const name = packageDisplayName(pkg);
          return (
            <article key={text(pkg.id)} className={`wl-package-card wl-glass-card${i === 1 ? " is-featured" : ""}`}>
              {i === 1 && <span className="wl-package-tag">★ 最受欢迎</span>}
              {i === 2 && <span className="wl-package-tag is-orange">更划算</span>}
              <PackageIcon pkg={pkg} />
              <h3 className="wl-package-name">{name}</h3>
              <div className="wl-package-calls">{`${formatCount(num(pkg.callCredits))} 次`}</div>
              <div className="wl-package-price">{`¥${formatYuan(pkg.priceCents)}`}</div>
              <div className="wl-package-days">{`有效期 ${text(pkg.validDays)} 天`}</div>
              <button
                type="button"
                className={`ds-button ${i === 1 ? "ds-button--primary" : "ds-button--glass"} wl-package-choose`}
                disabled={creating}
                onClick={() => void create(pkg)}
              >
                {`选择${name}`}
              </button>
            </article>
          );
        })}
      </div>
      <div className="wl-metered">
        <div className="wl-metered-head">
          <h2 className="wl-purchase-heading">灵活补充</h2>
          <span className="wl-metered-note">适合偶尔使用，有效期 365 天</span>
        </div>
        <div className="wl-metered-grid">
          {metered.map((pkg) => (
            <div key={text(pkg.id)} className="wl-metered-item wl-glass-card">
              <strong>{`${formatCount(num(pkg.callCredits))} 次`}</strong>
              <span>{`¥ ${formatYuan(pkg.priceCents)}`}</span>
              <button type="button" className="ds-button ds-button--sm ds-button--glass" disabled={creating} onClick={() => void create(pkg)}>
                选择
              </button>
            </div>
          ))}
        </div>
      </div>
      <footer className="wl-purchase-footer">
        <span className="wl-purchase-footer-pay">
          <WechatPayMark />
          微信支付
        </span>
        <span>购买后自动加入可用额度</span>
        <span>额度按到期时间优先使用</span>
        <button type="button" className="wl-text-button" onClick={() => navigate("help", { topic: "quota" })}>
          购买遇到问题？帮助中心
        </button>
      </footer>
    </>
  );
}

function OrderSummary({ state, onReselect }: { state: PurchaseState; onReselect: () => void }) {
  const f = purchaseFigures(state, "summary");
  return (
    <div className="wl-checkout-summary">
      <PackageIcon pkg={state.selected} />
      <div className="wl-checkout-summary-text">
        <strong>{f.name}</strong>
        <span>{`${formatCount(f.calls)} 次`}</span>
        <span>{`有效期 ${f.validDays} 天`}</span>
      </div>
      <strong className="wl-checkout-price">{`¥${formatYuan(f.priceCents)}`}</strong>
      <button type="button" className="wl-text-button" onClick={onReselect}>
        重新选择
      </button>
    </div>
  );
}

function PaymentStep(props: {
  header: Header;
  state: PurchaseState;
  automatic: boolean;
  dispatch: Dispatch;
  create: (pkg: BillingPackage | null) => Promise<void>;
  payLater: () => void;
  quotaHelp: () => void;
  submit: () => void;
}) {
  const { header, state, automatic, dispatch, create, payLater, quotaHelp } = props;
  const fileRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<{ box: Element | null; top: number }>({ box: null, top: 0 });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The chooser may scroll the page; where it stood is noted and restored once the image shows.
  function openPicker() {
    const box = fileRef.current?.closest(".wl-content") ?? document.scrollingElement;
    scrollRef.current = { box, top: box?.scrollTop ?? 0 };
    fileRef.current?.click();
  }

  function onFile(event: ChangeEvent<HTMLInputElement>) {
    const input = event.currentTarget;
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    const problem = proofFileProblem(file);
    if (problem) {
      dispatch({ type: "proofRefused", message: problem });
      return;
    }
    const reader = new FileReader();
    reader.onload = () => {
      if (!mounted.current || typeof reader.result !== "string") return;
      dispatch({ type: "proofRead", dataUrl: reader.result });
      const { box, top } = scrollRef.current;
      requestAnimationFrame(() => requestAnimationFrame(() => box?.scrollTo?.({ top })));
    };
    reader.readAsDataURL(file);
  }

  const f = purchaseFigures(state, "summary");
  const price = `¥ ${formatYuan(f.priceCents)}`;
  const qr = paymentQrImage(state.selected, state.order);
  const expired = codeExpired(state);
  const status = text(state.order?.confirmationStatus);
  const statusLine =
    status === "manual_review"
      ? "正在人工核对，已付款请勿重复支付"
      : status === "observing"
        ? "已收到收款信息，正在核对"
        : expired
          ? "正在等待付款核对结果"
          : "";
  return (
    <>
      {header("确认并支付", automatic ? "付款后系统会自动核对到账" : "完成付款并提交账单截图，额度确认后自动到账")}
      <div className="wl-checkout-card wl-glass-card">
        <ol className="wl-checkout-steps">
          <li className="is-done">
            <span className="wl-step-mark">✓</span>确认套餐
          </li>
          <li className="is-active">
            <span className="wl-step-mark">2</span>微信支付
          </li>
          {!automatic && (
            <li>
              <span className="wl-step-mark">3</span>提交确认
            </li>
          )}
        </ol>
        <OrderSummary state={state} onReselect={() => dispatch({ type: "toPackages" })} />
        {automatic ? (
          <div className="wl-payment-auto">
            <h2 className="wl-payment-heading">
              <WechatPayMark />
              微信扫码支付
            </h2>
            <div className="wl-payment-amount">{price}</div>
            {!expired ? (
              <>
                <GatewayImage className="wl-payment-qr" src={qr} alt="微信支付二维码" />
                <p className="wl-payment-hint">请按页面显示金额付款</p>
              </>
            ) : (
              <div className="wl-payment-expired" role="alert">
                <strong>付款码已过期，请勿继续付款</strong>
                <p>已付款请勿重复支付，系统会继续核对。</p>
                <p>未付款可重新生成订单。</p>
                <button
                  type="button"
                  className="ds-button ds-button--primary"
                  disabled={state.creating || !state.selected}
                  onClick={() => void create(state.selected)}
                >
                  {state.creating ? "正在生成订单…" : "未付款，重新生成订单"}
                </button>
              </div>
            )}
            {statusLine && (
              <p className="wl-payment-status" role="status">
                {statusLine}
              </p>
            )}
          </div>
        ) : (
          <div className="wl-payment-proof">
            <div className="wl-payment-block">
              <h2 className="wl-payment-heading">
                <WechatPayMark />
                微信扫码支付
              </h2>
              <div className="wl-payment-amount">{price}</div>
              <GatewayImage className="wl-payment-qr" src={qr} alt="微信支付二维码" />
              <p className="wl-payment-hint">请使用微信扫一扫完成支付</p>
              <p className="wl-payment-hint is-muted">请按所选金额支付，避免影响确认</p>
            </div>
            <div className="wl-upload">
              <h2 className="wl-upload-title">上传微信账单详情截图</h2>
              <p className="wl-upload-line">付款后，在微信账单中打开这笔交易的详情页并截图</p>
              <button type="button" className={`wl-upload-picker${state.proofImage ? " has-image" : ""}`} onClick={openPicker}>
                {state.proofImage ? (
                  <>
                    <img className="wl-upload-preview" src={state.proofImage} alt="已选择的微信账单截图" />
                    <span className="wl-upload-overlay">重新选择</span>
                  </>
                ) : (
                  <>
                    <ImagePlus aria-hidden="true" />
                    <strong>选择账单截图</strong>
                    <span>支持 JPG / PNG 格式</span>
                  </>
                )}
              </button>
              <input
                ref={fileRef}
                className="wl-visually-hidden"
                type="file"
                accept="image/*"
                tabIndex={-1}
                aria-hidden="true"
                onChange={onFile}
              />
              {state.proofError && (
                <p className="wl-form-error" role="alert">
                  {state.proofError}
                </p>
              )}
              <p className="wl-upload-privacy">
                <ShieldCheck aria-hidden="true" />
                <span>账单截图仅用于确认本次付款</span>
                <span>我们会严格保护你的隐私安全</span>
              </p>
              <label className="wl-upload-confirm">
                <input
                  type="checkbox"
                  checked={state.amountConfirmed}
                  onChange={(e) => dispatch({ type: "setConfirmed", value: e.currentTarget.checked })}
                />
                我已确认付款金额和套餐信息无误
              </label>
              <button
                type="button"
                className="ds-button ds-button--primary ds-button--lg wl-upload-submit"
                disabled={!state.amountConfirmed || !state.proofImage}
                onClick={props.submit}
              >
                我已付款，提交确认
              </button>
              <p className="wl-upload-note">通常几分钟内完成确认，请勿重复提交。</p>
            </div>
            <aside className="wl-payment-aside" aria-label="付款说明">
              <h3>付款说明</h3>
              <ol>
                <li>
                  <strong>扫描二维码</strong>
                  <span>使用微信扫码完成付款</span>
                </li>
                <li>
                  <strong>打开账单详情</strong>
                  <span>
                    在微信账单中打开<br />这笔交易的详情页
                  </span>
                </li>
                <li>
                  <strong>上传截图并提交</strong>
                  <span>
                    上传账单截图，提交后<br />等待确认到账
                  </span>
                </li>
              </ol>
              <h3>截图示例</h3>
              <img className="wl-payment-example" src={billExampleImage(state.selected, state.order)} alt="微信账单详情示例" />
            </aside>
          </div>
        )}
        <div className="wl-checkout-foot">
          <span>
            遇到问题？
            <button type="button" className="wl-text-button" onClick={quotaHelp}>
              查看购买帮助
            </button>
          </span>
          <button type="button" className="ds-button ds-button--glass ds-button--sm" onClick={payLater}>
            {automatic ? "稍后再付" : "稍后付款"}
          </button>
        </div>
      </div>
    </>
  );
}

/** The results' own heading, without the quota badge. */
function ResultHeader({ subtitle }: { subtitle: string }) {
  return (
    <header className="wl-page-header">
      <div className="wl-page-header-text">
        <h1 className="ds-page-title">购买结果</h1>
        <p className="wl-page-header-subtitle">{subtitle}</p>
      </div>
    </header>
  );
}

/** Paid, confirming, crediting: the second step spins while confirming and shows "!" once it failed. */
function ConfirmationStrip({ failed }: { failed: boolean }) {
  return (
    <ol className="wl-confirming-steps" aria-label={failed ? "付款确认状态" : undefined}>
      <li className="is-done">
        <span>1 已完成付款</span>
        <small>已完成</small>
      </li>
      <li className={failed ? "is-error" : "is-active"}>
        <span>2 确认付款信息</span>
        {failed ? (
          <small>
            <span className="wl-step-mark">!</span>出现异常
          </small>
        ) : (
          <small>
            <span className="ds-spinner" aria-hidden="true" />
            进行中
          </small>
        )}
      </li>
      <li>
        <span>
          <span>3</span>
          <span>额度到账</span>
        </span>
        <small>待完成</small>
      </li>
    </ol>
  );
}

function PriceAndDays({ figures: f }: { figures: PurchaseFigures }) {
  return (
    <>
      <div>
        <dt>支付金额</dt>
        <dd>{`¥ ${formatYuan(f.priceCents)}`}</dd>
      </div>
      <div>
        <dt>有效期</dt>
        <dd>{`${f.validDays} 天`}</dd>
      </div>
    </>
  );
}

function PurchasedPackage({ state, figures: f, labelled = false }: { state: PurchaseState; figures: PurchaseFigures; labelled?: boolean }) {
  return (
    <div className="wl-confirming-package">
      {labelled && <span className="wl-purchase-label">本次购买</span>}
      <PackageIcon pkg={state.selected} />
      <strong>{f.name}</strong>
      <span>{`${formatCount(f.calls)} 次额度`}</span>
      <dl>
        <PriceAndDays figures={f} />
      </dl>
    </div>
  );
}

function ConfirmingStep({ header, state, quotaHelp, back }: { header: Header; state: PurchaseState; quotaHelp: () => void; back: () => void }) {
  const f = purchaseFigures(state, "summary");
  return (
    <>
      {header("正在确认付款", "账单截图已提交，请稍候")}
      <div className="wl-confirming-card wl-glass-card">
        <StatusMedallion icon={Hourglass} tone="accent" label="付款信息确认中" small />
        <h2>正在确认你的付款</h2>
        <p>通常几秒内即可完成，请不要重复提交</p>
        <ConfirmationStrip failed={false} />
        <div className="wl-confirming-details">
          <PurchasedPackage state={state} figures={f} />
          <figure className="wl-confirming-proof">
            <figcaption>已上传账单截图</figcaption>
            <img src={state.proofImage || billExampleImage(state.selected, state.order)} alt="已上传的微信账单截图" />
            <span className="wl-status-chip is-ok">已上传</span>
          </figure>
        </div>
        <div className="wl-purchase-actions">
          <button type="button" className="ds-button ds-button--primary" disabled aria-busy="true">
            正在确认…
          </button>
          <button type="button" className="ds-button ds-button--glass" onClick={back}>
            返回购买额度包
          </button>
        </div>
        <p className="wl-confirming-help">
          确认时间较长？
          <button type="button" className="wl-text-button" onClick={quotaHelp}>
            查看帮助
          </button>
        </p>
        <p className="wl-confirming-note">确认完成后，额度将自动加入账户</p>
      </div>
    </>
  );
}

function SuccessStep({ state, remaining, navigate, again }: { state: PurchaseState; remaining: number; navigate: Navigate; again: () => void }) {
  const f = purchaseFigures(state, "summary");
  const before = callsBefore(state, remaining, f.calls);
  return (
    <>
      <ResultHeader subtitle="额度包已成功加入你的账户" />
      <div className="wl-purchase-result wl-glass-card is-success">
        <StatusMedallion icon={CircleCheck} tone="ok" label="购买成功" />
        <h2>购买成功</h2>
        <p>
          <strong>{`${formatCount(f.calls)}`}</strong> 次额度已到账，现在可以继续畅聊了
        </p>
        <dl className="wl-purchase-details" aria-label="本次购买详情">
          <div>
            <dt>本次购买</dt>
            <dd>{f.name}</dd>
          </div>
          <div>
            <dt>新增额度</dt>
            <dd>{`+${formatCount(f.calls)} 次`}</dd>
          </div>
          <PriceAndDays figures={f} />
        </dl>
        <div className="wl-purchase-change">
          <h3>额度变化</h3>
          <div className="wl-purchase-change-row">
            <span>
              购买前 <strong>{formatCount(before)}</strong> 次
            </span>
            <span aria-hidden="true">→</span>
            <span>
              当前可用 <strong>{formatCount(remaining)}</strong> 次
            </span>
          </div>
          <p>额度将按照到期时间优先使用</p>
        </div>
        <ol className="wl-purchase-strip" aria-label="购买完成状态">
          {["已完成付款", "已确认付款", "额度已到账"].map((label, i) => (
            <li key={label} className="is-done">
              <span className="wl-step-mark">{i + 1}</span>
              {label}
            </li>
          ))}
        </ol>
        <div className="wl-purchase-actions">
          <button type="button" className="ds-button ds-button--primary" onClick={() => navigate("home")}>
            开始使用 ChatGPT
          </button>
          <button type="button" className="ds-button ds-button--glass" onClick={() => navigate("quota")}>
            查看额度详情
          </button>
          <button type="button" className="ds-button ds-button--glass" onClick={again}>
            继续购买额度包
          </button>
        </div>
      </div>
    </>
  );
}

function OrderExceptionStep({ state, navigate, dispatch }: { state: PurchaseState; navigate: Navigate; dispatch: Dispatch }) {
  const f = purchaseFigures(state, "exception");
  const id = text(state.order?.id) || "暂无";
  const problem = ["订单暂未确认到账。", `订单号：${id}`, `问题说明：${state.problem}`].join("\n");
  return (
    <>
      <ResultHeader subtitle="这次付款暂时未能完成确认" />
      <div className="wl-purchase-result wl-glass-card is-exception">
        <StatusMedallion icon={AlertTriangle} tone="warn" label="付款暂未确认" small />
        <h2>暂未确认到账</h2>
        <p>我们暂时无法根据你提交的账单截图确认这笔付款，额度尚未增加。</p>
        <ConfirmationStrip failed />
        <div className="wl-purchase-exception-grid">
          <PurchasedPackage state={state} figures={f} labelled />
          <div className="wl-purchase-reasons">
            <h3>可能的原因</h3>
            <ol>
              <li>上传的截图不是账单详情完整页面</li>
              <li>截图中的付款金额与所选套餐不一致</li>
              <li>截图内容模糊或关键信息没有完整显示</li>
            </ol>
            <h3>已经付款了怎么办？</h3>
            <p>请重新打开微信账单中的这笔交易，截取完整的账单详情页面后再次提交。</p>
            <p>
              <strong>请不要重复付款。</strong>
            </p>
          </div>
        </div>
        <div className="wl-purchase-actions">
          <button type="button" className="ds-button ds-button--primary" onClick={() => dispatch({ type: "reupload" })}>
            重新上传账单截图
          </button>
          <button type="button" className="ds-button ds-button--glass" onClick={() => dispatch({ type: "toPackages" })}>
            返回购买额度包
          </button>
        </div>
        <p className="wl-confirming-help">
          仍然无法确认？
          <button type="button" className="wl-text-button" onClick={() => navigate("help", { topic: "quota", problem })}>
            联系帮助
          </button>
        </p>
        <p className="wl-confirming-note">
          <Check aria-hidden="true" size={14} />
          重新提交不会重复扣款
        </p>
      </div>
    </>
  );
}
