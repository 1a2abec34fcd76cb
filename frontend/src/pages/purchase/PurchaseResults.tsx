// The steps after paying: confirming the proof, success, and the exception with an order.
import { AlertTriangle, Check, CircleCheck, Hourglass } from "lucide-react";
import { formatCount, formatYuan, text } from "../../app/format";
import type { Navigate } from "../../app/pages";
import { StatusMedallion } from "../../app/StatusMedallion";
import { PackageIcon } from "./PackageIcon";
import type { Dispatch, Header } from "./PurchaseScreens";
import { billExampleImage, callsBefore, purchaseFigures, type PurchaseFigures, type PurchaseState } from "./purchaseRules";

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

export function ConfirmingStep({ header, state, quotaHelp, back }: { header: Header; state: PurchaseState; quotaHelp: () => void; back: () => void }) {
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

export function SuccessStep({ state, remaining, navigate, again }: { state: PurchaseState; remaining: number; navigate: Navigate; again: () => void }) {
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

export function OrderExceptionStep({ state, navigate, dispatch }: { state: PurchaseState; navigate: Navigate; dispatch: Dispatch }) {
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
