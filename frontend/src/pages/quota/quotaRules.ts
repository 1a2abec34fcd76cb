import type { CreditGrant, QuotaDetails, UsageSummary } from "../../gateway/records";
import { num, type QuotaLevel } from "../../app/format";

const LEVEL_LABELS: Record<QuotaLevel, string> = {
  empty: "额度已用完",
  low: "额度不足",
  moderate: "额度尚可",
  enough: "额度充足",
};

export const LEVEL_COLOURS: Record<QuotaLevel, string> = {
  empty: "#e3575b",
  low: "#e98b26",
  moderate: "#4d75e5",
  enough: "#3a9a69",
};

export function quotaLevelLabel(level: QuotaLevel): string {
  return LEVEL_LABELS[level];
}

export function quotaLevelSentence(level: QuotaLevel): string {
  if (level === "empty") return "额度已用完，请购买额度后继续使用";
  if (level === "low") return "额度不足，建议及时补充";
  return `${LEVEL_LABELS[level]}，可畅聊大部分问题`;
}

const GRANT_COLOURS = ["#2f74e8", "#1f9e8f", "#e08a1e", "#d4537e", "#8a5cd6", "#3a8fd9"];

/** The colour of the grant at a position of the active list; the series repeats after six. */
export function grantColour(index: number): string {
  return GRANT_COLOURS[index % GRANT_COLOURS.length];
}

const DAY_MS = 86_400_000;

export function creditGrantLabel(grant: CreditGrant): string {
  if (grant.sourceType === "free_signup") return "注册赠送";
  if (grant.sourceType === "referral") return "邀请奖励";
  const amount = num(grant.amountCalls);
  if (amount >= 10000) return "畅聊额度包";
  if (amount >= 3000) return "标准额度包";
  const life = (Date.parse(String(grant.expiresAt)) - Date.parse(String(grant.createdAt))) / DAY_MS;
  if (amount === 1000 && life < 180) return "轻量额度包";
  return "灵活补充";
}

function unexpired(grant: CreditGrant, now: number): boolean {
  return Date.parse(String(grant.expiresAt)) > now;
}

/** A grant's share of the bar and the total: what was granted, or what is left when that is more. */
export function grantSize(grant: CreditGrant): number {
  return Math.max(num(grant.amountCalls), num(grant.remainingCalls));
}

export function totalQuotaCalls(usage: UsageSummary, grants: readonly CreditGrant[], now: number): number {
  if (usage.monthlyTotalAvailableCalls > 0) return usage.monthlyTotalAvailableCalls;
  const granted = grants.filter((g) => unexpired(g, now)).reduce((sum, g) => sum + num(g.amountCalls), 0);
  if (granted !== 0) return granted;
  return usage.monthlyRemainingCalls + usage.monthlyUsedCalls;
}

export interface QuotaSummary {
  activeGrants: CreditGrant[];
  hasGrants: boolean;
  available: number;
  totalCalls: number;
  usedCalls: number;
  percent: number;
}

export function quotaSummary(usage: UsageSummary, grants: readonly CreditGrant[], now: number): QuotaSummary {
  const activeGrants = grants.filter((g) => num(g.remainingCalls) > 0 && unexpired(g, now));
  const hasGrants = activeGrants.length > 0;
  let available: number;
  let totalCalls: number;
  let percent: number;
  if (hasGrants) {
    available = activeGrants.reduce((sum, g) => sum + num(g.remainingCalls), 0);
    totalCalls = activeGrants.reduce((sum, g) => sum + grantSize(g), 0);
    percent = totalCalls === 0 ? 0 : Math.round((available / totalCalls) * 100);
  } else {
    available = usage.monthlyRemainingCalls;
    totalCalls = totalQuotaCalls(usage, grants, now);
    percent = Math.min(100, Math.max(0, usage.remainingQuotaPercent));
  }
  return { activeGrants, hasGrants, available, totalCalls, usedCalls: Math.max(0, totalCalls - available), percent };
}

export type UsagePeriod = "week" | "month" | "year";

export interface UsageBar {
  key: string;
  label: string;
  accessibleLabel: string;
  value: number;
  current: boolean;
  labelShown: boolean;
}

const WEEKDAYS = ["周一", "周二", "周三", "周四", "周五", "周六", "周日"];

export function hasExtendedData(details: QuotaDetails | null | undefined): boolean {
  return Boolean(details && details.monthDailyCalls && details.yearMonthlyCalls);
}

function entry(list: readonly unknown[] | undefined, index: number): number {
  return Math.max(0, num(list?.[index]));
}

/** The bars of a period, with today's local date deciding which one is current. */
export function usageSeries(details: QuotaDetails | null | undefined, period: UsagePeriod, today: Date): UsageBar[] {
  if (period === "week") {
    const weekday = (today.getDay() + 6) % 7;
    return WEEKDAYS.map((label, i) => {
      const value = entry(details?.weekDailyCalls, i);
      return { key: `w${i}`, label, accessibleLabel: `${label}使用 ${value} 次`, value, current: i === weekday, labelShown: true };
    });
  }
  if (period === "month") {
    const month = today.getMonth() + 1;
    const days = new Date(today.getFullYear(), today.getMonth() + 1, 0).getDate();
    const day0 = today.getDate();
    return Array.from({ length: days }, (_, i) => {
      const day = i + 1;
      const value = entry(details?.monthDailyCalls, i);
      const current = day === day0;
      const labelShown = current || ((day === 1 || day % 5 === 0) && Math.abs(day - day0) > 1);
      return { key: `d${day}`, label: String(day), accessibleLabel: `${month}月${day}日使用 ${value} 次`, value, current, labelShown };
    });
  }
  const thisMonth = today.getMonth() + 1;
  return Array.from({ length: 12 }, (_, i) => {
    const m = i + 1;
    const value = entry(details?.yearMonthlyCalls, i);
    return { key: `m${m}`, label: `${m}月`, accessibleLabel: `${m}月使用 ${value} 次`, value, current: m === thisMonth, labelShown: true };
  });
}

export function periodTotal(details: QuotaDetails | null | undefined, period: UsagePeriod): number {
  if (period === "week") {
    return Array.from({ length: 7 }, (_, i) => entry(details?.weekDailyCalls, i)).reduce((a, b) => a + b, 0);
  }
  if (period === "month") return num(details?.monthUsedCalls);
  return num(details?.yearUsedCalls);
}

/** Bar heights in pixels: the tallest bar is 120, none below 4. */
export function barHeight(value: number, tallest: number): number {
  return Math.max(4, Math.round((value / Math.max(tallest, 1)) * 120));
}
