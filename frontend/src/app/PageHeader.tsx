import { Crown } from "lucide-react";
import type { ReactNode } from "react";
import { LEVEL_COLOURS, quotaLevelLabel } from "../pages/quota/quotaRules";
import { quotaLevel } from "./format";

export function QuotaBadge({ remaining, onClick }: { remaining: number; onClick?: () => void }) {
  const level = quotaLevel(remaining);
  return (
    <button
      type="button"
      className={`wl-quota-badge is-${level}`}
      style={{ color: LEVEL_COLOURS[level], borderColor: LEVEL_COLOURS[level] }}
      onClick={onClick}
    >
      <Crown size={14} aria-hidden="true" />
      {quotaLevelLabel(level)}
    </button>
  );
}

/** The heading of every detail page, with the quota badge at the right. */
export function PageHeader(props: { title: string; subtitle: ReactNode; remaining: number; onQuota?: () => void }) {
  return (
    <header className="wl-page-header">
      <div className="wl-page-header-text">
        <h1 className="ds-page-title">{props.title}</h1>
        <p className="wl-page-header-subtitle">{props.subtitle}</p>
      </div>
      <QuotaBadge remaining={props.remaining} onClick={props.onQuota} />
    </header>
  );
}
