import { Check, Copy, Gift, Users } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import type { ReferralInfo, UsageSummary } from "../../gateway/records";
import { formatCount, formatDateTime, num, text } from "../../app/format";
import { PageHeader } from "../../app/PageHeader";
import { ScrollTableShell } from "../../app/ScrollTableShell";
import { invitationText, referralCounters, referralStatusLabel } from "./referralRules";

export const COPY_RESET_MS = 2_200;

export interface ReferralViewProps {
  referralInfo: ReferralInfo;
  usage: UsageSummary;
  copy: (value: string) => Promise<boolean>;
  websiteUrl: string;
}

export function ReferralView({ referralInfo, usage, copy, websiteUrl }: ReferralViewProps) {
  const invitation = invitationText(referralInfo, websiteUrl);
  const counters = referralCounters(referralInfo);
  const records = referralInfo.records ?? [];
  const [copyState, setCopyState] = useState<"idle" | "success" | "error">("idle");
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  function onCopy() {
    timers.current.push(setTimeout(() => setCopyState("idle"), COPY_RESET_MS));
    void copy(invitation).then((ok) => setCopyState(ok ? "success" : "error"));
  }

  return (
    <section className="wl-page wl-detail-page wl-referral-page" data-page="referral">
      <PageHeader title="邀请有礼" subtitle="好友注册和充值，都能为你带来额度奖励" remaining={usage.monthlyRemainingCalls} />

      <div className="wl-referral-hero wl-glass-card">
        <div className="wl-referral-offer">
          <h2>邀请好友，赚取额度</h2>
          <p>奖励只发给邀请人，累计不设上限</p>
          <div className="wl-referral-figures">
            <div className="wl-referral-figure">
              <span className="wl-referral-figure-label">注册奖励</span>
              <strong>
                200<small>次</small>
              </strong>
              <span>好友注册成功</span>
            </div>
            <div className="wl-referral-figure">
              <span className="wl-referral-figure-label">充值奖励</span>
              <strong>
                10<small>%</small>
              </strong>
              <span>好友每笔充值到账</span>
            </div>
          </div>
        </div>
        <div className="wl-referral-share">
          <h2>发给好友</h2>
          <p>复制完整文案，好友点开链接就能找到下载入口。</p>
          <button
            type="button"
            className={`ds-button ds-button--primary wl-referral-copy is-${copyState}`}
            aria-live="polite"
            onClick={onCopy}
          >
            {copyState === "success" ? <Check aria-hidden="true" /> : <Copy aria-hidden="true" />}
            {copyState === "success" ? "已复制邀请文案" : copyState === "error" ? "复制失败，请重试" : "复制邀请文案"}
          </button>
          <textarea className="wl-referral-text wl-field" aria-label="邀请文案" readOnly value={invitation} rows={4} />
        </div>
      </div>

      <div className="wl-referral-counters">
        <div className="wl-referral-counter wl-glass-card">
          <Users aria-hidden="true" />
          <span>已邀请好友</span>
          <strong>{counters.invited} 人</strong>
        </div>
        <div className="wl-referral-counter wl-glass-card">
          <Gift aria-hidden="true" />
          <span>累计获得奖励</span>
          <strong>{formatCount(counters.earned)} 次</strong>
        </div>
        <div className="wl-referral-counter wl-glass-card">
          <Gift aria-hidden="true" />
          <span>其中充值奖励</span>
          <strong>{formatCount(counters.recharge)} 次</strong>
        </div>
      </div>

      <div className="wl-referral-lower">
        <section className="wl-rules wl-glass-card" aria-label="奖励说明">
          <h2>奖励说明</h2>
          <dl>
            <div>
              <dt>注册奖励</dt>
              <dd>
                好友用你的邀请码注册，你获得 <strong>200 次</strong>
              </dd>
            </div>
            <div>
              <dt>充值奖励</dt>
              <dd>
                好友每笔充值，你获得所购次数的 <strong>10%</strong>
              </dd>
            </div>
            <div>
              <dt>有效期</dt>
              <dd>
                奖励到账后 <strong>30 天</strong>内有效，累计不设上限
              </dd>
            </div>
          </dl>
        </section>
        <section className="wl-invitee-card wl-glass-card" aria-label="邀请记录">
          <h2>邀请记录</h2>
          <div className="wl-table wl-invitee-table" role="table">
            <div className="wl-table-head" role="row">
              {["好友账号", "注册奖励", "充值奖励", "邀请时间", "状态"].map((c) => (
                <span key={c} role="columnheader">
                  {c}
                </span>
              ))}
            </div>
            {records.length === 0 ? (
              <p className="wl-invitee-empty">暂无邀请记录</p>
            ) : (
              <ScrollTableShell className="wl-invitee-rows">
                {records.map((r, i) => (
                  <div key={i} className="wl-table-row" role="row">
                    <span role="cell">{text(r.account)}</span>
                    <span role="cell">{text(r.signupRewardCalls)} 次</span>
                    <span role="cell">
                      {text(r.rechargeRewardCalls)} 次
                      {num(r.activeRewardCalls) > 0 && <small className="wl-invitee-note">{`（另有历史奖励 ${text(r.activeRewardCalls)} 次）`}</small>}
                    </span>
                    <span role="cell">{formatDateTime(r.invitedAt)}</span>
                    <span role="cell" style={{ color: r.status === "granted" ? "#45a767" : "#9398a2" }}>
                      ● {referralStatusLabel(r)}
                    </span>
                  </div>
                ))}
              </ScrollTableShell>
            )}
          </div>
        </section>
      </div>
    </section>
  );
}
