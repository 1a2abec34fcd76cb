import { X } from "lucide-react";
import { formatCount, type QuotaLevel } from "./format";

export function LowQuotaToast({
  level,
  remaining,
  onPurchase,
  onClose,
}: {
  level: Extract<QuotaLevel, "low" | "empty">;
  remaining: number;
  onPurchase: () => void;
  onClose: () => void;
}) {
  const empty = level === "empty";
  return (
    <div className={`wl-low-quota-toast ${empty ? "is-danger" : "is-warn"}`} role="status" aria-label="额度提醒">
      <div className="wl-low-quota-text">
        <strong className="wl-low-quota-title">{empty ? "额度已用完" : `额度不足，仅剩 ${formatCount(remaining)} 次`}</strong>
        <span className="wl-low-quota-line">{empty ? "购买额度包后即可继续使用" : "建议及时补充，避免对话中断"}</span>
      </div>
      <button type="button" className="ds-button ds-button--primary ds-button--sm wl-low-quota-buy" onClick={onPurchase}>
        购买额度包
      </button>
      <button type="button" className="ds-button ds-button--icon wl-low-quota-close" aria-label="关闭额度提醒" onClick={onClose}>
        <X size={16} />
      </button>
    </div>
  );
}
