import { useState, type CSSProperties } from "react";
import type { QuotaDetails } from "../../gateway/records";
import { useCountUpValue } from "../../app/countUp";
import { formatCount } from "../../app/format";
import { barHeight, hasExtendedData, periodTotal, usageSeries, type UsagePeriod } from "./quotaRules";

const TABS: { id: UsagePeriod; label: string }[] = [
  { id: "week", label: "本周" },
  { id: "month", label: "本月" },
  { id: "year", label: "本年" },
];

function heading(period: UsagePeriod, today: Date): string {
  if (period === "week") return "本周使用";
  if (period === "month") return "本月使用";
  return `${today.getFullYear()} 年使用`;
}

export function UsageChart({ details, today }: { details: QuotaDetails | null; today: Date }) {
  const extended = hasExtendedData(details);
  const [chosen, setChosen] = useState<UsagePeriod>("week");
  const period = extended ? chosen : "week";
  const bars = usageSeries(details, period, today);
  const tallest = Math.max(1, ...bars.map((b) => b.value));
  const total = useCountUpValue(periodTotal(details, period));
  const index = TABS.findIndex((t) => t.id === period);

  return (
    <section className="wl-usage-card wl-glass-card" aria-label={heading(period, today)}>
      <div className="wl-usage-head">
        <div>
          <h2 className="wl-usage-title">{heading(period, today)}</h2>
          <div className="wl-usage-figure">
            <strong>{formatCount(total)}</strong>
            <span>次</span>
          </div>
        </div>
        {extended && (
          <div className="wl-segmented" role="tablist" aria-label="统计周期" style={{ "--wl-segment": index } as CSSProperties}>
            <span className="wl-segmented-thumb" aria-hidden="true" />
            {TABS.map((tab) => (
              <button
                key={tab.id}
                type="button"
                role="tab"
                aria-selected={tab.id === period}
                className={`wl-segmented-tab${tab.id === period ? " is-active" : ""}`}
                onClick={() => setChosen(tab.id)}
              >
                {tab.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <div key={period} className={`wl-usage-bars is-${period}`} style={{ gridTemplateColumns: `repeat(${bars.length}, 1fr)` }}>
        {bars.map((bar) => (
          <div key={bar.key} className={`wl-usage-bar${bar.current ? " is-current" : ""}`} aria-label={bar.accessibleLabel} role="img">
            <span className="wl-usage-value">{bar.value}</span>
            <span className="wl-usage-fill" style={{ height: `${barHeight(bar.value, tallest)}px` }} />
            <span className={`wl-usage-label${bar.labelShown ? "" : " is-hidden"}`}>{bar.label}</span>
          </div>
        ))}
      </div>
      {extended && (
        <div className="wl-usage-summary">
          {TABS.filter((t) => t.id !== period).map((t) => (
            <div key={t.id} className="wl-usage-summary-item">
              <span>{t.label}</span>
              <strong>{formatCount(periodTotal(details, t.id))} 次</strong>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
