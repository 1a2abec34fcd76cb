import type { ReferralInfo, ReferralRecord } from "../../gateway/records";
import { num, text } from "../../app/format";

export function referralLink(info: ReferralInfo, websiteUrl: string): string {
  const link = text(info.referralLink);
  if (link) return link;
  return `${websiteUrl.replace(/\/+$/, "")}/invite/${encodeURIComponent(text(info.referralCode))}`;
}

export function invitationText(info: ReferralInfo, websiteUrl: string): string {
  return `我在用 Wrenlow，邀请你一起来体验。打开链接即可下载，注册时填写我的邀请码：${text(info.referralCode)}\n${referralLink(info, websiteUrl)}`;
}

export interface ReferralCounters {
  invited: number;
  earned: number;
  recharge: number;
}

function given(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function referralCounters(info: ReferralInfo): ReferralCounters {
  const records = info.records ?? [];
  const recharge = records.reduce((sum, r) => sum + num(r.rechargeRewardCalls), 0);
  const earned = given(info.earnedBonusCalls)
    ? num(info.earnedBonusCalls)
    : records.reduce((sum, r) => sum + num(r.signupRewardCalls) + num(r.activeRewardCalls) + num(r.rechargeRewardCalls), 0);
  const invited = given(info.invitedCount) ? num(info.invitedCount) : records.length;
  return { invited, earned, recharge };
}

export function referralStatusLabel(record: ReferralRecord): string {
  switch (record.status) {
    case "granted":
      return "已到账";
    case "pending_review":
      return "审核中";
    case "denied":
      return "未达成条件";
  }
  if (record.status === "completed_waiting" || num(record.signupRewardCalls) > 0) return "已到账";
  return "暂无奖励";
}
