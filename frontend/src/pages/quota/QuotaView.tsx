import { RefreshCw } from "lucide-react";
import { useState, type CSSProperties } from "react";
import type { CreditGrant, QuotaDetails, UsageSummary } from "../../gateway/records";
import { useCountUpValue } from "../../app/countUp";
import { formatCount, formatDate, num } from "../../app/format";
import type { Navigate } from "../../app/pages";
import { ScrollTableShell } from "../../app/ScrollTableShell";
import { useNow } from "../../app/useNow";
import { CallUnitPopover } from "./CallUnitPopover";
import { creditGrantLabel, grantColour, grantSize, quotaSummary } from "./quotaRules";
import { UsageChart } from "./UsageChart";

export interface QuotaViewProps {
  usage: UsageSummary;
  quotaDetails: QuotaDetails | null;
  creditGrants: CreditGrant[];
  navigate: Navigate;
  refresh: () => Promise<void>;
}

export function QuotaView({ usage, quotaDetails, creditGrants, navigate, refresh }: QuotaViewProps) {
  const now = useNow(30_000);
  const summary = quotaSummary(usage, creditGrants, now);
  const available = useCountUpValue(summary.available);
  const [refreshState, setRefreshState] = useState<"idle" | "busy" | "error">("idle");

  async function onRefresh() {
    if (refreshState === "busy") return;
    setRefreshState("busy");
    try {
      await refresh();
      setRefreshState("idle");
    } catch {
      setRefreshState("error");
    }
  }

  const grants = summary.activeGrants.map((grant, i) => ({
    grant,
    label: creditGrantLabel(grant),
    colour: grantColour(i),
    remaining: num(grant.remainingCalls),
    size: grantSize(grant),
  }));
  const barLabel =
    "额度组成：" +
    grants.map((g) => `${g.label} 剩余 ${formatCount(g.remaining)} 次，共 ${formatCount(g.size)} 次`).join("；") +
    `；已使用 ${formatCount(summary.usedCalls)} 次`;

  return (
    <section className="wl-page wl-detail-page wl-quota-page" data-page="quota">
      <header className="wl-page-header">
        <div className="wl-page-header-text">
          <h1 className="ds-page-title">我的额度</h1>
          <p className="wl-page-header-subtitle">查看剩余额度和使用情况</p>
        </div>
        <div className="wl-quota-actions">
          <button
            type="button"
            className={`ds-button ds-button--icon wl-quota-refresh${refreshState === "busy" ? " is-busy" : ""}`}
            aria-label="刷新额度"
            title="刷新额度"
            disabled={refreshState === "busy"}
            onClick={() => void onRefresh()}
          >
            <RefreshCw size={16} className={refreshState === "busy" ? "ds-spin" : undefined} aria-hidden="true" />
          </button>
          <button type="button" className="ds-button ds-button--sm wl-secondary-button" onClick={() => navigate("referral")}>
            邀请好友赚额度
          </button>
          <button type="button" className="ds-button ds-button--sm ds-button--primary" onClick={() => navigate("purchase")}>
            购买额度
          </button>
        </div>
      </header>

      <div className="wl-quota-hero wl-glass-card">
        <div className="wl-quota-hero-top">
          <div>
            <div className="wl-quota-hero-heading">
              <h2>可用额度</h2>
              <CallUnitPopover />
            </div>
            <div className="wl-quota-figure">
              <strong className="ds-figure">{formatCount(available)}</strong>
              <span>次</span>
            </div>
          </div>
          <div className="wl-quota-total">
            共 {formatCount(summary.totalCalls)} 次 · 本期剩余 {summary.percent}%
          </div>
        </div>
        {summary.hasGrants ? (
          <>
            <div className="wl-quota-bar" role="img" aria-label={barLabel}>
              {grants.map((g) => (
                <span key={String(g.grant.id)} className="wl-quota-segment" style={{ flexGrow: g.size }}>
                  <span
                    className="wl-quota-segment-fill"
                    style={{ width: `${g.size === 0 ? 0 : (g.remaining / g.size) * 100}%`, background: g.colour }}
                  />
                </span>
              ))}
            </div>
            <ul className="wl-quota-legend">
              {grants.map((g) => (
                <li key={String(g.grant.id)}>
                  <span className="wl-grant-dot" style={{ background: g.colour }} />
                  {g.label} <strong>{formatCount(g.remaining)}</strong> / {formatCount(g.size)}
                </li>
              ))}
              <li className="wl-quota-legend-used">已使用 {formatCount(summary.usedCalls)}</li>
            </ul>
          </>
        ) : (
          <p className="wl-quota-empty">暂无可用额度</p>
        )}
        {refreshState === "error" && (
          <p className="wl-form-error" role="alert">
            刷新失败，请检查网络后重试
          </p>
        )}
      </div>

      <div className="wl-quota-grid">
        <UsageChart details={quotaDetails} today={new Date(now)} />
        <section className="wl-grant-card wl-glass-card" aria-label="额度明细">
          <h2 className="wl-grant-title">额度明细</h2>
          {grants.length === 0 ? (
            <p className="wl-quota-empty">暂无可用额度</p>
          ) : (
            <ScrollTableShell className="wl-grant-list">
              {grants.map((g, i) => (
                <div key={String(g.grant.id)} className="wl-grant-row ds-rise-in" style={{ "--ds-stagger": i } as CSSProperties}>
                  <span className="wl-grant-dot" style={{ background: g.colour }} />
                  <div className="wl-grant-main">
                    <strong>{g.label}</strong>
                    <span className="wl-grant-expiry">{formatDate(g.grant.expiresAt)} 到期</span>
                  </div>
                  <div className="wl-grant-figures">
                    <span>剩余 {formatCount(g.remaining)} 次</span>
                    <span className="wl-grant-amount">共 {formatCount(num(g.grant.amountCalls))} 次</span>
                  </div>
                </div>
              ))}
            </ScrollTableShell>
          )}
        </section>
      </div>
    </section>
  );
}
