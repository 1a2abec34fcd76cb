import type { BillingPackage, ManualPaymentOrder } from "../../gateway/records";
import { formatCount, num, text } from "../../app/format";
import { packageDisplayName } from "../purchase/purchaseRules";

export type OrderTone = "ok" | "pending" | "warn" | "muted";

export interface OrderStatusView {
  label: string;
  tone: OrderTone;
  note?: string;
}

/** A pending automatic payment may still be detected this long after the order expired. */
export const LATE_DETECTION_MS = 300_000;
export const ORDERS_POLL_MS = 5_000;

function expiresAt(order: ManualPaymentOrder): number {
  return Date.parse(text(order.expiresAt));
}

export function isAutomaticPending(order: ManualPaymentOrder): boolean {
  return order.confirmationMode === "receipt_auto" && order.status === "pending_payment";
}

export function orderStatusView(order: ManualPaymentOrder, now: number): OrderStatusView {
  const reason = text(order.reviewReason);
  const automatic = isAutomaticPending(order);
  if (order.status === "cancelled") return { label: "已取消", tone: "muted", note: reason || "额度已收回，如有疑问请联系客服" };
  if (order.reviewStatus === "frozen") return { label: "已冻结", tone: "warn", note: reason || "正在核实，额度暂时冻结" };
  if (order.reviewStatus === "suspended") return { label: "审核未通过", tone: "warn", note: reason || "请联系客服处理" };
  if (automatic && order.confirmationStatus === "manual_review") {
    return { label: "待人工核对", tone: "warn", note: "检测到时间或金额冲突，后台正在核对" };
  }
  if (automatic && order.confirmationStatus === "observing") return { label: "收款线索已记录", tone: "pending", note: "后台正在核对收款记录" };
  if (automatic && order.paymentExpired === true) {
    return { label: "已超时", tone: "muted", note: "如果已在时限内付款，系统仍会等待迟到的检测结果，请勿重复付款" };
  }
  if (automatic) return { label: "待支付", tone: "pending" };
  switch (order.status) {
    case "paid":
      return { label: "已到账", tone: "ok" };
    case "confirming":
      return { label: "确认中", tone: "pending", note: "正在确认付款信息" };
    case "reupload_required":
      return { label: "需重新上传", tone: "warn", note: "请重新上传完整的微信账单详情截图" };
    case "historical_payment_matched":
      return { label: "已匹配到之前的付款", tone: "muted" };
    case "refunded":
      return { label: "已退款", tone: "muted" };
    case "expired":
      return { label: "已过期", tone: "muted" };
  }
  if (expiresAt(order) < now) return { label: "未支付", tone: "muted" };
  return { label: "待支付", tone: "pending", note: "完成付款后上传账单截图" };
}

export function isDeletable(order: ManualPaymentOrder, now: number, deletionOffered = true): boolean {
  if (!deletionOffered) return false;
  if (order.status === "confirming" && order.reviewStatus !== "suspended") return false;
  return !(isAutomaticPending(order) && expiresAt(order) + LATE_DETECTION_MS > now);
}

export function isResumable(order: ManualPaymentOrder, now: number): boolean {
  if (order.reviewStatus === "suspended") return false;
  if (order.status === "reupload_required" || isAutomaticPending(order)) return true;
  return order.status === "pending_payment" && !(expiresAt(order) < now);
}

export function needsSupport(order: ManualPaymentOrder, now: number): boolean {
  return orderStatusView(order, now).tone === "warn" && !isResumable(order, now);
}

export function resumeLabel(order: ManualPaymentOrder): string {
  if (order.status === "reupload_required") return "重新上传";
  if (order.confirmationMode === "receipt_auto") return "查看进度";
  return "继续支付";
}

export function orderDisplayName(order: ManualPaymentOrder, packages: readonly BillingPackage[]): string {
  const pkg = packages.find((p) => p.id === order.packageId);
  return pkg ? packageDisplayName(pkg) : `${formatCount(num(order.credits))} 次额度`;
}

/** "全选" selects every deletable order, or clears the selection when all of them are selected already. */
export function toggledSelectAll(selected: ReadonlySet<string>, deletableIds: readonly string[]): Set<string> {
  const all = deletableIds.length > 0 && deletableIds.every((id) => selected.has(id));
  return all ? new Set() : new Set(deletableIds);
}

export function allDeletableSelected(selected: ReadonlySet<string>, deletableIds: readonly string[]): boolean {
  return deletableIds.length > 0 && deletableIds.every((id) => selected.has(id));
}
