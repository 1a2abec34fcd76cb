import { describe, expect, it } from "vitest";
import { countUpStep } from "../../../src/app/countUp";
import { formatDate, formatDateTime, formatYuan, quotaLevel } from "../../../src/app/format";
import { toCreditGrant, toReferralInfo, toUsageSummary, type QuotaDetails } from "../../../src/gateway/records";
import {
  barHeight,
  creditGrantLabel,
  grantColour,
  periodTotal,
  quotaLevelLabel,
  quotaLevelSentence,
  quotaSummary,
  totalQuotaCalls,
  usageSeries,
} from "../../../src/pages/quota/quotaRules";
import { invitationText, referralCounters, referralLink, referralStatusLabel } from "../../../src/pages/quota/referralRules";

const NOW = Date.parse("2026-05-10T12:00:00Z");
const LATER = "2026-09-01T00:00:00Z";
const EARLIER = "2026-01-01T00:00:00Z";

const grant = (amount: number, remaining: number, fields: Record<string, unknown> = {}) =>
  toCreditGrant({ id: `g${amount}-${remaining}`, source_type: "purchase", amount_calls: amount, remaining_calls: remaining, expires_at: LATER, created_at: EARLIER, ...fields });

describe("quota levels and their texts", () => {
  it.each([
    [-5, "empty", "额度已用完", "额度已用完，请购买额度后继续使用"],
    [0, "empty", "额度已用完", "额度已用完，请购买额度后继续使用"],
    [1, "low", "额度不足", "额度不足，建议及时补充"],
    [99, "low", "额度不足", "额度不足，建议及时补充"],
    [100, "moderate", "额度尚可", "额度尚可，可畅聊大部分问题"],
    [999, "moderate", "额度尚可", "额度尚可，可畅聊大部分问题"],
    [1000, "enough", "额度充足", "额度充足，可畅聊大部分问题"],
  ] as const)("%d calls: %s", (n, level, label, sentence) => {
    expect(quotaLevel(n)).toBe(level);
    expect(quotaLevelLabel(level)).toBe(label);
    expect(quotaLevelSentence(level)).toBe(sentence);
  });
});

describe("the quota summary", () => {
  const usage = toUsageSummary({ monthly_remaining_calls: 70, monthly_used_calls: 30, remaining_quota_percent: 150 });

  it("1,000 of 1,000 and 500 of 3,000 left: 1,500 of 4,000, 2,500 used, 38%", () => {
    const s = quotaSummary(usage, [grant(1000, 1000), grant(3000, 500)], NOW);
    expect([s.available, s.totalCalls, s.usedCalls, s.percent, s.hasGrants]).toEqual([1500, 4000, 2500, 38, true]);
  });

  it("a grant with more left than granted counts what is left", () => {
    const s = quotaSummary(usage, [grant(100, 300)], NOW);
    expect([s.available, s.totalCalls, s.usedCalls, s.percent]).toEqual([300, 300, 0, 100]);
  });

  it("expired grants and grants with nothing left are not active, yet unexpired ones still count in the total", () => {
    const grants = [grant(1000, 0), grant(2000, 800, { expires_at: EARLIER })];
    const s = quotaSummary(usage, grants, NOW);
    expect([s.hasGrants, s.activeGrants.length, s.available, s.totalCalls, s.percent]).toEqual([false, 0, 70, 1000, 100]);
  });

  it.each([
    ["the period's total when above 0", { monthly_total_available_calls: 5000, monthly_remaining_calls: 70 }, [grant(1000, 0)], 5000],
    ["else unexpired grants' amounts", { monthly_remaining_calls: 70 }, [grant(1000, 0), grant(400, 0, { expires_at: EARLIER })], 1000],
    ["else remaining plus used", { monthly_remaining_calls: 70, monthly_used_calls: 30 }, [], 100],
  ])("total calls without active grants: %s", (_name, raw, grants, total) => {
    expect(totalQuotaCalls(toUsageSummary(raw), grants, NOW)).toBe(total);
  });

  it("the percent is clamped, not rounded, without grants", () => {
    expect(quotaSummary(toUsageSummary({ remaining_quota_percent: 150 }), [], NOW).percent).toBe(100);
    expect(quotaSummary(toUsageSummary({ remaining_quota_percent: 33.3 }), [], NOW).percent).toBe(33.3);
    expect(quotaSummary(toUsageSummary({ remaining_quota_percent: -2 }), [], NOW).percent).toBe(0);
  });

  it.each([
    [{ source_type: "free_signup", amount_calls: 20000 }, "注册赠送"],
    [{ source_type: "referral", amount_calls: 20000 }, "邀请奖励"],
    [{ amount_calls: 10000 }, "畅聊额度包"],
    [{ amount_calls: 3000 }, "标准额度包"],
    [{ amount_calls: 1000, created_at: "2026-01-01T00:00:00Z", expires_at: "2026-06-29T23:59:59Z" }, "轻量额度包"],
    [{ amount_calls: 1000, created_at: "2026-01-01T00:00:00Z", expires_at: "2026-06-30T00:00:00Z" }, "灵活补充"],
    [{ amount_calls: 999 }, "灵活补充"],
  ])("grant %j is labelled %s", (fields, label) => {
    expect(creditGrantLabel(grant(0, 0, fields))).toBe(label);
  });

  it("grant colours wrap after six", () => {
    expect(Array.from({ length: 8 }, (_, i) => grantColour(i))).toEqual([
      "#2f74e8", "#1f9e8f", "#e08a1e", "#d4537e", "#8a5cd6", "#3a8fd9", "#2f74e8", "#1f9e8f",
    ]);
  });
});

describe("the usage chart", () => {
  const labelled = (today: Date) => usageSeries(null, "month", today).filter((b) => b.labelShown).map((b) => b.label);

  it.each([
    ["a 29-day February on the 10th", new Date(2028, 1, 10), 29, ["1", "5", "10", "15", "20", "25"]],
    ["a 28-day February on the 28th", new Date(2027, 1, 28), 28, ["1", "5", "10", "15", "20", "25", "28"]],
    ["a 31-day month on the 16th", new Date(2026, 6, 16), 31, ["1", "5", "10", "16", "20", "25", "30"]],
    ["a 30-day month on the 2nd", new Date(2026, 3, 2), 30, ["2", "5", "10", "15", "20", "25", "30"]],
    ["a 31-day month on the 31st", new Date(2026, 11, 31), 31, ["1", "5", "10", "15", "20", "25", "31"]],
  ])("%s has %d bars labelled %j", (_name, today, count, labels) => {
    expect(usageSeries(null, "month", today)).toHaveLength(count);
    expect(labelled(today)).toEqual(labels);
  });

  const details: QuotaDetails = {
    weekUsedCalls: 999,
    weekDailyCalls: [3, -2, 5, null, 1, 0, 2, 40],
    monthUsedCalls: 77,
    monthDailyCalls: [4, 9],
    yearUsedCalls: 1200,
    yearMonthlyCalls: [100, 50],
  };

  it("the week starts on Monday, marks today, shows negatives as 0 and sums seven clamped days", () => {
    const sunday = new Date(2026, 4, 10);
    const bars = usageSeries(details, "week", sunday);
    expect(bars.map((b) => b.value)).toEqual([3, 0, 5, 0, 1, 0, 2]);
    expect(bars.filter((b) => b.current).map((b) => b.label)).toEqual(["周日"]);
    expect(bars[0].accessibleLabel).toBe("周一使用 3 次");
    expect(periodTotal(details, "week")).toBe(11);
    expect(periodTotal(details, "month")).toBe(77);
    expect(periodTotal({ weekUsedCalls: 0, weekDailyCalls: [] }, "year")).toBe(0);
  });

  it("month and year bars name their day and month", () => {
    const may2 = new Date(2026, 4, 2);
    expect(usageSeries(details, "month", may2)[1]).toMatchObject({ value: 9, current: true, accessibleLabel: "5月2日使用 9 次" });
    const year = usageSeries(details, "year", may2);
    expect(year.map((b) => b.label)).toEqual(["1月", "2月", "3月", "4月", "5月", "6月", "7月", "8月", "9月", "10月", "11月", "12月"]);
    expect(year[0].accessibleLabel).toBe("1月使用 100 次");
    expect(year.findIndex((b) => b.current)).toBe(4);
  });

  it("bars scale to the tallest at 120 px and are never under 4 px", () => {
    expect([barHeight(0, 0), barHeight(0, 50), barHeight(50, 50), barHeight(1, 200), barHeight(25, 50)]).toEqual([4, 4, 120, 4, 60]);
  });

  it("the count-up eases out over its course and lands on the target", () => {
    expect([0, 0.5, 1, 2].map((s) => countUpStep(100, 1100, s))).toEqual([100, 975, 1100, 1100]);
    expect(countUpStep(500, 0, 0.5)).toBe(63);
  });
});

describe("shared formats", () => {
  it("yuan, dates and date-times; a date that does not parse is shown as received", () => {
    expect([formatYuan(1990), formatYuan(5), formatYuan(undefined)]).toEqual(["19.90", "0.05", "0.00"]);
    const local = new Date(2026, 2, 5, 9, 7).toISOString();
    expect([formatDate(local), formatDateTime(local)]).toEqual(["2026年3月5日", "2026年3月5日 09:07"]);
    expect([formatDate("soon"), formatDateTime(null)]).toEqual(["soon", ""]);
  });
});

describe("referral", () => {
  it("the link falls back to the website with the code encoded", () => {
    const info = toReferralInfo({ referral_code: "AB C", referral_link: "" });
    expect(referralLink(info, "https://site.test/")).toBe("https://site.test/invite/AB%20C");
    expect(invitationText(info, "https://site.test")).toBe(
      "我在用 Wrenlow，邀请你一起来体验。打开链接即可下载，注册时填写我的邀请码：AB C\nhttps://site.test/invite/AB%20C",
    );
    expect(referralLink(toReferralInfo({ referral_code: "X", referral_link: "https://r.test/x" }), "https://site.test")).toBe("https://r.test/x");
  });

  it("counters come from the gateway, else from the records", () => {
    const records = [
      { signup_reward_calls: 200, active_reward_calls: 50, recharge_reward_calls: 30 },
      { signup_reward_calls: 200, recharge_reward_calls: null },
    ];
    expect(referralCounters(toReferralInfo({ records }))).toEqual({ invited: 2, earned: 480, recharge: 30 });
    expect(referralCounters(toReferralInfo({ records, invited_count: 9, earned_bonus_calls: 1000 }))).toEqual({ invited: 9, earned: 1000, recharge: 30 });
    expect(referralCounters(toReferralInfo({}))).toEqual({ invited: 0, earned: 0, recharge: 0 });
  });

  it.each([
    [{ status: "granted" }, "已到账"],
    [{ status: "pending_review", signup_reward_calls: 200 }, "审核中"],
    [{ status: "denied", signup_reward_calls: 200 }, "未达成条件"],
    [{ status: "completed_waiting" }, "已到账"],
    [{ status: "other", signup_reward_calls: 200 }, "已到账"],
    [{ status: "other" }, "暂无奖励"],
  ])("record %j is %s", (record, label) => {
    const [r] = toReferralInfo({ records: [record] }).records ?? [];
    expect(referralStatusLabel(r)).toBe(label);
  });
});
