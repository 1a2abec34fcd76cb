// The steps where the user chooses and pays: the package grid and the checkout with its two modes.
import { ImagePlus, ShieldCheck } from "lucide-react";
import { useEffect, useRef, type ChangeEvent, type ReactNode } from "react";
import type { BillingPackage } from "../../gateway/records";
import { formatCount, formatYuan, num, text } from "../../app/format";
import { GatewayImage } from "../../app/GatewayImage";
import type { Navigate } from "../../app/pages";
import { CallUnitPopover } from "../quota/CallUnitPopover";
import { PackageIcon } from "./PackageIcon";
import {
  billExampleImage,
  codeExpired,
  packageDisplayName,
  paymentQrImage,
  proofFileProblem,
  purchaseFigures,
  purchaseReducer,
  type PurchaseState,
} from "./purchaseRules";

const WECHAT_PAY_MARK = "/assets/illustrations/wechat-pay.png";

export function WechatPayMark() {
  return <img className="wl-wechat-pay-icon" src={WECHAT_PAY_MARK} alt="" aria-hidden="true" />;
}

export type Header = (title: string, subtitle: string) => ReactNode;
export type Dispatch = (action: Parameters<typeof purchaseReducer>[1]) => void;

export function PackagesStep(props: {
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
              <div className="wl-package-days">有效期 {text(pkg.validDays)} 天</div>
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
        <span>有效期 {f.validDays} 天</span>
      </div>
      <strong className="wl-checkout-price">{`¥${formatYuan(f.priceCents)}`}</strong>
      <button type="button" className="wl-text-button" onClick={onReselect}>
        重新选择
      </button>
    </div>
  );
}

export function PaymentStep(props: {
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
