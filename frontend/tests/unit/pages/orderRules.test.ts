import { describe, expect, it } from "vitest";
import { toBillingPackage, toManualPaymentOrderBase, type ManualPaymentOrder } from "../../../src/gateway/records";
import {
  allDeletableSelected,
  isDeletable,
  isResumable,
  needsSupport,
  orderDisplayName,
  orderStatusView,
  resumeLabel,
  toggledSelectAll,
} from "../../../src/pages/orders/orderRules";

const NOW = Date.parse("2026-05-10T12:00:00Z");
const MIN = 60_000;
const at = (offset: number) => new Date(NOW + offset).toISOString();

function order(fields: Record<string, unknown>): ManualPaymentOrder {
  const raw: Record<string, unknown> = { id: "o1", status: "pending_payment", confirmation_mode: "proof", expires_at: at(10 * MIN), ...fields };
  return { ...toManualPaymentOrderBase(raw), reviewReason: raw.review_reason };
}

const auto = (fields: Record<string, unknown> = {}) => order({ confirmation_mode: "receipt_auto", ...fields });

describe("order status in words", () => {
  it.each([
    ["cancelled, before a freeze", order({ status: "cancelled", review_status: "frozen" }), "已取消", "muted", "额度已收回，如有疑问请联系客服"],
    ["cancelled with a reason", order({ status: "cancelled", review_reason: "重复付款" }), "已取消", "muted", "重复付款"],
    ["frozen with a reason", order({ status: "paid", review_status: "frozen", review_reason: "核实中" }), "已冻结", "warn", "核实中"],
    ["frozen", order({ review_status: "frozen" }), "已冻结", "warn", "正在核实，额度暂时冻结"],
    ["suspended", order({ status: "confirming", review_status: "suspended" }), "审核未通过", "warn", "请联系客服处理"],
    ["automatic in manual review", auto({ confirmation_status: "manual_review", payment_expired: true }), "待人工核对", "warn", "检测到时间或金额冲突，后台正在核对"],
    ["automatic observing", auto({ confirmation_status: "observing" }), "收款线索已记录", "pending", "后台正在核对收款记录"],
    ["automatic expired", auto({ payment_expired: true }), "已超时", "muted", "如果已在时限内付款，系统仍会等待迟到的检测结果，请勿重复付款"],
    ["automatic pending, past its expiry", auto({ expires_at: at(-4 * MIN) }), "待支付", "pending", undefined],
    // The automatic rules hold for pending automatic orders only.
    ["automatic, paid although marked expired", auto({ status: "paid", payment_expired: true }), "已到账", "ok", undefined],
    ["automatic, paid while observed", auto({ status: "paid", confirmation_status: "observing" }), "已到账", "ok", undefined],
    ["proof pending, marked expired", order({ payment_expired: true, confirmation_status: "manual_review" }), "待支付", "pending", "完成付款后上传账单截图"],
    ["paid", order({ status: "paid" }), "已到账", "ok", undefined],
    ["confirming", order({ status: "confirming" }), "确认中", "pending", "正在确认付款信息"],
    ["reupload required", order({ status: "reupload_required" }), "需重新上传", "warn", "请重新上传完整的微信账单详情截图"],
    ["historical payment matched", order({ status: "historical_payment_matched" }), "已匹配到之前的付款", "muted", undefined],
    ["refunded", order({ status: "refunded" }), "已退款", "muted", undefined],
    ["expired", order({ status: "expired" }), "已过期", "muted", undefined],
    ["proof pending, past its expiry", order({ expires_at: at(-1) }), "未支付", "muted", undefined],
    ["proof pending", order({}), "待支付", "pending", "完成付款后上传账单截图"],
    ["an unknown status still running", order({ status: "new_kind" }), "待支付", "pending", "完成付款后上传账单截图"],
  ])("%s", (_name, o, label, tone, note) => {
    expect(orderStatusView(o, NOW)).toEqual(note === undefined ? { label, tone } : { label, tone, note });
  });
});

describe("what each order offers", () => {
  it.each([
    // name, order, deletable, resumable, needs support, resume label
    ["automatic pending 4 minutes past expiry", auto({ expires_at: at(-4 * MIN) }), false, true, false, "查看进度"],
    ["automatic pending 6 minutes past expiry", auto({ expires_at: at(-6 * MIN) }), true, true, false, "查看进度"],
    ["automatic order already paid", auto({ status: "paid", expires_at: at(-1 * MIN) }), true, false, false, "查看进度"],
    ["proof confirming", order({ status: "confirming" }), false, false, false, "继续支付"],
    ["proof confirming, suspended", order({ status: "confirming", review_status: "suspended" }), true, false, true, "继续支付"],
    ["proof pending past expiry", order({ expires_at: at(-1) }), true, false, false, "继续支付"],
    ["proof pending", order({}), true, true, false, "继续支付"],
    ["reupload required", order({ status: "reupload_required" }), true, true, false, "重新上传"],
    ["reupload required but suspended", order({ status: "reupload_required", review_status: "suspended" }), true, false, true, "重新上传"],
    ["frozen and paid", order({ status: "paid", review_status: "frozen" }), true, false, true, "继续支付"],
  ])("%s", (_name, o, deletable, resumable, support, label) => {
    expect([isDeletable(o, NOW), isResumable(o, NOW), needsSupport(o, NOW), resumeLabel(o)]).toEqual([deletable, resumable, support, label]);
  });

  it("nothing is deletable where deletion is not offered", () => {
    expect(isDeletable(order({ status: "paid" }), NOW, false)).toBe(false);
  });

  it("an order is named by its package, else by its credits", () => {
    const packages = [toBillingPackage({ id: "standard_3000", name: "x" })];
    expect(orderDisplayName(order({ package_id: "standard_3000" }), packages)).toBe("标准包");
    expect(orderDisplayName(order({ package_id: "gone", credits: 12000 }), packages)).toBe("12,000 次额度");
  });

  it("select all picks every deletable order, and clears when all are picked", () => {
    expect([...toggledSelectAll(new Set(["a"]), ["a", "b"])]).toEqual(["a", "b"]);
    expect([...toggledSelectAll(new Set(["a", "b", "x"]), ["a", "b"])]).toEqual([]);
    expect(allDeletableSelected(new Set(), [])).toBe(false);
    expect([...toggledSelectAll(new Set(), [])]).toEqual([]);
  });
});
