import { RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { BillingPackage, ManualPaymentOrder, UsageSummary } from "../../gateway/records";
import { formatCount, formatDateTime, formatYuan, num, text } from "../../app/format";
import { usePagePace } from "../../app/appServices";
import { DeleteConfirmDialog } from "../../app/DeleteConfirmDialog";
import { PageHeader } from "../../app/PageHeader";
import type { Navigate } from "../../app/pages";
import { ScrollTableShell } from "../../app/ScrollTableShell";
import { useNow } from "../../app/useNow";
import { CopyOrderIdButton } from "./CopyOrderIdButton";
import {
  allDeletableSelected,
  isDeletable,
  isResumable,
  needsSupport,
  orderDisplayName,
  orderStatusView,
  ORDERS_POLL_MS,
  resumeLabel,
  toggledSelectAll,
} from "./orderRules";

export interface OrdersOperations {
  getOrders: () => Promise<ManualPaymentOrder[]>;
  deleteOrders: (ids: string[]) => Promise<void>;
  resume: (order: ManualPaymentOrder) => Promise<void>;
}

export interface OrdersViewProps {
  usage: UsageSummary;
  packages: BillingPackage[];
  navigate: Navigate;
  operations: OrdersOperations;
  deletionOffered?: boolean;
}

const TONE_CLASS = { ok: "is-ok", pending: "is-accent", warn: "is-warn", muted: "is-muted" } as const;

export function OrdersView({ usage, packages, navigate, operations, deletionOffered = true }: OrdersViewProps) {
  const pollMs = usePagePace().ordersPollMs ?? ORDERS_POLL_MS;
  const { getOrders, deleteOrders, resume } = operations;
  const now = useNow(1_000);
  const [orders, setOrders] = useState<ManualPaymentOrder[]>([]);
  const [load, setLoad] = useState<"loading" | "ready" | "error">("loading");
  const [opening, setOpening] = useState("");
  const [openError, setOpenError] = useState("");
  const [managing, setManaging] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [asking, setAsking] = useState<string[] | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [deleteError, setDeleteError] = useState("");
  const alive = useRef(true);

  const reload = useCallback(() => {
    setLoad((previous) => (previous === "ready" ? previous : "loading"));
    getOrders().then(
      (list) => {
        if (!alive.current) return;
        setOrders(list);
        setLoad("ready");
      },
      () => {
        if (alive.current) setLoad("error");
      },
    );
  }, [getOrders]);

  useEffect(() => {
    alive.current = true;
    const first = setTimeout(reload, 0);
    const timer = setInterval(reload, pollMs);
    return () => {
      alive.current = false;
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [reload, pollMs]);

  const rows = orders.map((order) => {
    const id = text(order.id);
    return {
      order,
      id,
      name: orderDisplayName(order, packages),
      status: orderStatusView(order, now),
      deletable: isDeletable(order, now, deletionOffered),
      resumable: isResumable(order, now),
      support: needsSupport(order, now),
    };
  });
  const deletableIds = rows.filter((r) => r.deletable).map((r) => r.id);
  const allSelected = allDeletableSelected(selected, deletableIds);
  // "完成" shows only while something is deletable; with nothing left to delete, managing mode
  // ends with it rather than leaving a toolbar that cannot be closed.
  if (managing && deletableIds.length === 0) {
    setManaging(false);
    setSelected(new Set());
  }

  async function onResume(order: ManualPaymentOrder) {
    setOpening(text(order.id));
    setOpenError("");
    try {
      await resume(order);
    } catch {
      if (!alive.current) return;
      setOpenError("暂时无法打开这笔订单，请稍后重试");
      setOpening("");
    }
  }

  async function onConfirmDelete() {
    if (!asking) return;
    const ids = asking;
    setDeleting(true);
    setDeleteError("");
    try {
      await deleteOrders(ids);
      if (!alive.current) return;
      const gone = new Set(ids);
      setOrders((list) => list.filter((o) => !gone.has(text(o.id))));
      setSelected((s) => new Set([...s].filter((id) => !gone.has(id))));
      if (orders.length === ids.length) setManaging(false);
    } catch {
      if (alive.current) setDeleteError("删除失败，请检查网络后重试");
    } finally {
      if (alive.current) {
        setAsking(null);
        setDeleting(false);
      }
    }
  }

  function toggle(id: string) {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  }

  function contact(row: (typeof rows)[number]) {
    const problem = [`订单号：${row.id}`, `套餐：${row.name}`, `金额：¥${formatYuan(row.order.amountCents)}`, "问题："].join("\n");
    navigate("help", { topic: "quota", problem });
  }

  return (
    <section className="wl-page wl-detail-page wl-orders-page" data-page="orders">
      <PageHeader title="我的订单" subtitle="查看充值订单和到账情况" remaining={usage.monthlyRemainingCalls} onQuota={() => navigate("quota")} />
      <div className={`wl-orders-card wl-glass-card${managing ? " is-managing" : ""}`}>
        <div className="wl-orders-head">
          <h2 className="wl-orders-title">
            充值记录
            {orders.length > 0 && <span className="wl-orders-count">{orders.length}</span>}
          </h2>
          <div className="wl-orders-tools">
            {deletionOffered && deletableIds.length > 0 && (
              <button
                type="button"
                className="ds-button ds-button--sm ds-button--glass"
                onClick={() => {
                  if (managing) setSelected(new Set());
                  setManaging(!managing);
                }}
              >
                {managing ? "完成" : "管理"}
              </button>
            )}
            <button type="button" className="ds-button ds-button--icon" aria-label="刷新订单" title="刷新订单" onClick={reload}>
              <RefreshCw size={16} aria-hidden="true" />
            </button>
          </div>
        </div>
        {load === "loading" && orders.length === 0 && (
          <p className="wl-orders-status" role="status">
            正在读取订单...
          </p>
        )}
        {openError && (
          <p className="wl-form-error" role="alert">
            {openError}
          </p>
        )}
        {deleteError && (
          <p className="wl-form-error" role="alert">
            {deleteError}
          </p>
        )}
        {load === "error" && (
          <p className="wl-form-error wl-orders-error" role="alert">
            暂时无法读取订单，请稍后重试
            <button type="button" className="wl-text-button" onClick={reload}>
              重试
            </button>
          </p>
        )}
        {load === "ready" && orders.length === 0 && (
          <div className="wl-orders-empty">
            <p>还没有充值订单</p>
            <button type="button" className="ds-button ds-button--primary" onClick={() => navigate("purchase")}>
              去购买额度包
            </button>
          </div>
        )}
        {orders.length > 0 && (
          <div className="wl-table wl-orders-table" role="table" aria-label="充值记录">
            <div className="wl-table-head wl-order-row" role="row">
              {managing && (
                <span role="columnheader" className="wl-order-select">
                  <input
                    type="checkbox"
                    aria-label="全选订单"
                    checked={allSelected}
                    onChange={() => setSelected(toggledSelectAll(selected, deletableIds))}
                  />
                </span>
              )}
              <span role="columnheader">订单</span>
              <span role="columnheader">下单时间</span>
              <span role="columnheader">金额</span>
              <span role="columnheader">状态</span>
              <span role="columnheader" />
            </div>
            <ScrollTableShell className="wl-orders-rows">
              {rows.map((row) => (
                <div key={row.id} role="row" className={`wl-order-row${selected.has(row.id) ? " is-selected" : ""}`}>
                  {managing && (
                    <span role="cell" className="wl-order-select">
                      <input
                        type="checkbox"
                        aria-label={`选择订单 ${row.id}`}
                        disabled={!row.deletable}
                        checked={selected.has(row.id)}
                        onChange={() => toggle(row.id)}
                      />
                    </span>
                  )}
                  <span role="cell" className="wl-order-main">
                    <span className="wl-order-name">
                      <strong>{row.name}</strong>
                      <span>{`${formatCount(num(row.order.credits))} 次`}</span>
                    </span>
                    <span className="wl-order-id">
                      订单号
                      <code title={row.id}>{row.id}</code>
                      <CopyOrderIdButton orderId={row.id} />
                    </span>
                  </span>
                  <span role="cell">{formatDateTime(row.order.createdAt)}</span>
                  <span role="cell">{`¥${formatYuan(row.order.amountCents)}`}</span>
                  <span role="cell" className={`wl-order-status ${TONE_CLASS[row.status.tone]}`}>
                    <strong className="wl-order-status-label">{row.status.label}</strong>
                    {row.status.note && <small>{row.status.note}</small>}
                  </span>
                  <span role="cell" className="wl-order-actions">
                    {row.resumable && (
                      <button type="button" className="wl-text-button" disabled={opening !== ""} onClick={() => void onResume(row.order)}>
                        {opening === row.id ? "正在打开…" : resumeLabel(row.order)}
                      </button>
                    )}
                    {row.support && (
                      <button type="button" className="wl-text-button" onClick={() => contact(row)}>
                        联系客服
                      </button>
                    )}
                    {row.deletable && !managing && (
                      <button
                        type="button"
                        className="ds-button ds-button--icon wl-order-delete"
                        aria-label={`删除订单 ${row.id}`}
                        title="删除订单"
                        onClick={() => setAsking([row.id])}
                      >
                        <Trash2 size={15} aria-hidden="true" />
                      </button>
                    )}
                  </span>
                </div>
              ))}
            </ScrollTableShell>
          </div>
        )}
        {managing && (
          <div className="wl-orders-bulk" role="toolbar" aria-label="批量管理订单">
            <span>
              已选 <strong>{selected.size}</strong> 笔
            </span>
            <button type="button" className="ds-button ds-button--sm ds-button--glass" onClick={() => setSelected(toggledSelectAll(selected, deletableIds))}>
              {allSelected ? "取消全选" : "全选"}
            </button>
            <button
              type="button"
              className="ds-button ds-button--sm wl-confirm-danger wl-orders-delete-selected"
              disabled={selected.size === 0}
              onClick={() => setAsking([...selected])}
            >
              <Trash2 aria-hidden="true" />
              删除所选
            </button>
          </div>
        )}
      </div>
      {asking && (
        <DeleteConfirmDialog
          title={asking.length > 1 ? `删除选中的 ${asking.length} 笔订单？` : "删除这笔订单？"}
          text="删除后不再显示在订单列表中，已到账的额度不受影响。"
          deleting={deleting}
          onCancel={() => setAsking(null)}
          onConfirm={() => void onConfirmDelete()}
        />
      )}
    </section>
  );
}
