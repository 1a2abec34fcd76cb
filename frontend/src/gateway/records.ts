// Gateway replies arrive in snake_case; the page works with these camelCase records, each built
// with the defaults the page relies on.

export interface DeviceSession {
  userId: string;
  deviceId: string;
  deviceToken: string;
  displayToken: string;
  accountEmail: string;
}

export interface CodeSendResult {
  expiresInSeconds: unknown;
}

export interface UsageSummary {
  todayTokens: number;
  monthTokens: number;
  monthlyFreeCalls: number;
  monthlyUsedCalls: number;
  monthlyRemainingCalls: number;
  referralBonusCalls: number;
  purchasedCreditCalls: number;
  monthlyTotalAvailableCalls: number;
  billableCalls: number;
  estimatedOverageCents: number;
  overagePriceCentsPerCall: number;
  overageEnabled: boolean;
  remainingQuotaPercent: number;
  lastError: string | null;
}

export interface QuotaDetails {
  weekUsedCalls: unknown;
  weekDailyCalls: unknown[];
  monthUsedCalls?: number;
  monthDailyCalls?: unknown[];
  yearUsedCalls?: number;
  yearMonthlyCalls?: unknown[];
}

export interface CreditGrant {
  id: unknown;
  sourceType: unknown;
  sourceId: unknown;
  amountCalls: unknown;
  remainingCalls: unknown;
  expiresAt: unknown;
  createdAt: unknown;
}

export interface InviteeTask {
  status: unknown;
  deadlineAt: unknown;
  settlesAt: unknown;
  completedCallsInWindow: unknown;
  requiredCalls: unknown;
  windowHours: unknown;
  rewardCalls: unknown;
}

export interface ReferralRecord {
  account: unknown;
  signupRewardCalls: unknown;
  activeRewardCalls: unknown;
  rechargeRewardCalls: unknown;
  invitedAt: unknown;
  status: unknown;
}

export interface ReferralInfo {
  referralCode: unknown;
  referralLink: unknown;
  invitedByUserId: unknown;
  inviteeTask: InviteeTask | null;
  lifetimeBonusCapCalls: unknown;
  rewardsUnlimited: unknown;
  invitedCount: unknown;
  earnedBonusCalls: unknown;
  records?: ReferralRecord[];
}

export interface AccountState {
  accountEmail?: string;
  usage: UsageSummary;
  quotaDetails: QuotaDetails;
  creditGrants: CreditGrant[];
  referralInfo: ReferralInfo;
}

export interface BillingPackage {
  id: unknown;
  kind: unknown;
  name: unknown;
  priceCents: unknown;
  callCredits: unknown;
  validDays: unknown;
  manualWechatQrUrl: unknown;
}

export interface ManualPaymentOrder {
  id: unknown;
  packageId: unknown;
  provider: unknown;
  status: unknown;
  reviewStatus: unknown;
  reviewReason?: unknown;
  amountCents: unknown;
  credits: unknown;
  qrImageUrl: unknown;
  expiresAt: unknown;
  paymentExpired: unknown;
  qrDisplayRemainingMs?: number;
  settlementRemainingMs?: number;
  createdAt: unknown;
  paidAt: unknown;
  confirmationMode: unknown;
  confirmationStatus: unknown;
}

export interface PaymentProofResult {
  orderId: unknown;
  status: unknown;
  reviewStatus: unknown;
  decision: unknown;
  reasons: unknown;
}

export type Reply = Record<string, unknown>;

/** A state reply that lacks one of the parts the page shows. */
export const INCOMPLETE_STATE_TEXT = "账户信息暂时不完整，请稍后重试";

function isObject(value: unknown): value is Reply {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function toNumber(value: unknown): number {
  if (value === undefined || value === null) return 0;
  const n = Number(value);
  return Number.isNaN(n) ? 0 : n;
}

export function maskDeviceToken(token: string): string {
  const trimmed = token.trim();
  if (trimmed.length < 12) return "••••";
  return `${trimmed.slice(0, 6)}...${trimmed.slice(-4)}`;
}

export function toUsageSummary(raw: unknown): UsageSummary {
  const u = isObject(raw) ? raw : {};
  const lastError = u.last_error;
  return {
    todayTokens: toNumber(u.today_tokens),
    monthTokens: toNumber(u.month_tokens),
    monthlyFreeCalls: toNumber(u.monthly_free_calls),
    monthlyUsedCalls: toNumber(u.monthly_used_calls),
    monthlyRemainingCalls: toNumber(u.monthly_remaining_calls),
    referralBonusCalls: toNumber(u.referral_bonus_calls),
    purchasedCreditCalls: toNumber(u.purchased_credit_calls),
    monthlyTotalAvailableCalls: toNumber(u.monthly_total_available_calls),
    billableCalls: toNumber(u.billable_calls),
    estimatedOverageCents: toNumber(u.estimated_overage_cents),
    overagePriceCentsPerCall: toNumber(u.overage_price_cents_per_call),
    overageEnabled: Boolean(u.overage_enabled),
    remainingQuotaPercent: toNumber(u.remaining_quota_percent),
    lastError: lastError === undefined || lastError === null ? null : String(lastError),
  };
}

export function toQuotaDetails(raw: Reply): QuotaDetails {
  if (!Array.isArray(raw.week_daily_calls)) throw new Error(INCOMPLETE_STATE_TEXT);
  const details: QuotaDetails = {
    weekUsedCalls: raw.week_used_calls,
    weekDailyCalls: raw.week_daily_calls.slice(0, 7),
  };
  if (Array.isArray(raw.month_daily_calls) && typeof raw.month_used_calls === "number") {
    details.monthUsedCalls = raw.month_used_calls;
    details.monthDailyCalls = raw.month_daily_calls.slice(0, 31);
  }
  if (Array.isArray(raw.year_monthly_calls) && typeof raw.year_used_calls === "number") {
    details.yearUsedCalls = raw.year_used_calls;
    details.yearMonthlyCalls = raw.year_monthly_calls.slice(0, 12);
  }
  return details;
}

export function toCreditGrant(raw: Reply): CreditGrant {
  return {
    id: raw.id,
    sourceType: raw.source_type,
    sourceId: raw.source_id,
    amountCalls: raw.amount_calls,
    remainingCalls: raw.remaining_calls,
    expiresAt: raw.expires_at,
    createdAt: raw.created_at,
  };
}

function toInviteeTask(raw: Reply): InviteeTask {
  return {
    status: raw.status,
    deadlineAt: raw.deadline_at,
    settlesAt: raw.settles_at,
    completedCallsInWindow: raw.completed_calls_in_window,
    requiredCalls: raw.required_calls,
    windowHours: raw.window_hours,
    rewardCalls: raw.reward_calls,
  };
}

function toReferralRecord(raw: Reply): ReferralRecord {
  const recharge = raw.recharge_reward_calls;
  return {
    account: raw.account,
    signupRewardCalls: raw.signup_reward_calls,
    activeRewardCalls: raw.active_reward_calls,
    rechargeRewardCalls: recharge === undefined || recharge === null ? 0 : recharge,
    invitedAt: raw.invited_at,
    status: raw.status,
  };
}

export function toReferralInfo(raw: Reply): ReferralInfo {
  const info: ReferralInfo = {
    referralCode: raw.referral_code,
    referralLink: raw.referral_link,
    invitedByUserId: raw.invited_by_user_id,
    inviteeTask: isObject(raw.invitee_task) ? toInviteeTask(raw.invitee_task) : null,
    lifetimeBonusCapCalls: raw.lifetime_bonus_cap_calls ?? raw.monthly_bonus_cap_calls ?? 2000,
    rewardsUnlimited: raw.rewards_unlimited,
    invitedCount: raw.invited_count,
    earnedBonusCalls: raw.earned_bonus_calls,
  };
  if (Array.isArray(raw.records)) {
    info.records = raw.records.map((r) => toReferralRecord(isObject(r) ? r : {}));
  }
  return info;
}

export function toAccountState(raw: Reply): AccountState {
  const usage = raw.usage;
  const quota = raw.quota;
  const credits = raw.credits;
  const referral = raw.referral;
  if (!isObject(usage) || !isObject(quota) || !isObject(credits) || !Array.isArray(credits.data) || !isObject(referral)) {
    throw new Error(INCOMPLETE_STATE_TEXT);
  }
  const state: AccountState = {
    usage: toUsageSummary(usage),
    quotaDetails: toQuotaDetails(quota),
    creditGrants: credits.data.map((g) => toCreditGrant(isObject(g) ? g : {})),
    referralInfo: toReferralInfo(referral),
  };
  const email = typeof raw.account_email === "string" ? raw.account_email.trim() : "";
  if (email) state.accountEmail = email;
  return state;
}

export function toBillingPackage(raw: Reply): BillingPackage {
  return {
    id: raw.id,
    kind: raw.kind ?? "credit_package",
    name: raw.name,
    priceCents: raw.price_cents,
    callCredits: raw.call_credits,
    validDays: raw.valid_days,
    manualWechatQrUrl: raw.manual_wechat_qr_url,
  };
}

/**
 * The order fields every call shares; the remaining-time fields are the caller's, and so is the
 * review reason, which the reads carry and the creation does not.
 */
export function toManualPaymentOrderBase(raw: Reply): ManualPaymentOrder {
  return {
    id: raw.id,
    packageId: raw.package_id,
    provider: raw.provider,
    status: raw.status,
    reviewStatus: raw.review_status,
    amountCents: raw.amount_cents,
    credits: raw.credits,
    qrImageUrl: raw.qr_image_url,
    expiresAt: raw.expires_at,
    paymentExpired: raw.payment_expired,
    createdAt: raw.created_at,
    paidAt: raw.paid_at,
    confirmationMode: raw.confirmation_mode ?? "proof",
    confirmationStatus: raw.confirmation_status ?? "waiting_payment",
  };
}

export function toPaymentProofResult(raw: Reply): PaymentProofResult {
  return {
    orderId: raw.order_id,
    status: raw.status,
    reviewStatus: raw.review_status,
    decision: raw.decision,
    reasons: raw.reasons,
  };
}

export function asObject(value: unknown): Reply {
  return isObject(value) ? value : {};
}
