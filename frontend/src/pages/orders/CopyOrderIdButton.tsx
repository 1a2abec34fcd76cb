import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { copyText, copyWithSelection } from "../../app/copyText";

export const COPY_ID_RESET_MS = 1_600;

/** The system clipboard, else the selection copy when the clipboard is missing or refuses. */
export async function copyOrderId(id: string): Promise<boolean> {
  return (await copyText(id)) || copyWithSelection(id);
}

export function CopyOrderIdButton({ orderId, copy = copyOrderId }: { orderId: string; copy?: (id: string) => Promise<boolean> }) {
  const [state, setState] = useState<"idle" | "success" | "error">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  function onClick() {
    void copy(orderId).then((ok) => {
      setState(ok ? "success" : "error");
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setState("idle"), COPY_ID_RESET_MS);
    });
  }

  const label = state === "success" ? "订单号已复制" : state === "error" ? "复制失败" : "复制订单号";
  const title = state === "error" ? "复制失败，请手动选择" : state === "success" ? "订单号已复制" : "复制订单号";
  return (
    <button type="button" className={`wl-order-copy is-${state}`} aria-label={label} title={title} onClick={onClick}>
      {state === "success" ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
      <span>{state === "success" ? "已复制" : state === "error" ? "复制失败" : "复制"}</span>
    </button>
  );
}
