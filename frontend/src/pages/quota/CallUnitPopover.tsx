import { CircleHelp } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

const POPOVER_WIDTH = 340;

/** Where the popover opens for a button's box, in viewport pixels: under it, kept 16 px inside the window. */
export function popoverPosition(button: { bottom: number; left: number }, windowWidth: number): { top: number; left: number } {
  return { top: button.bottom + 8, left: Math.max(16, Math.min(button.left, windowWidth - POPOVER_WIDTH - 16)) };
}

/** What one call is; the help page's first question answers with the same text. */
export function CallUnitExplanation() {
  return (
    <>
      <p>ChatGPT 每向模型发送一次请求，就扣除相应次数的额度。</p>
      <ul>
        <li>普通对话每次请求扣 1 次。</li>
        <li>一条消息如果需要多步处理（例如查资料、读写文件、运行命令），ChatGPT 会连续发送多次请求，会扣多次。</li>
        <li>选择更强的模型、更高的推理强度，或生成、修改图片时，每次请求会扣更多次数。</li>
        <li>没有成功返回结果的请求不扣额度。</li>
      </ul>
    </>
  );
}

export function CallUnitPopover() {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);
  const open = position !== null;

  function toggle() {
    const rect = buttonRef.current?.getBoundingClientRect();
    if (open || !rect) {
      setPosition(null);
      return;
    }
    setPosition(popoverPosition(rect, window.innerWidth));
  }

  useEffect(() => {
    if (!open) return;
    const close = () => setPosition(null);
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node;
      if (buttonRef.current?.contains(target) || popoverRef.current?.contains(target)) return;
      close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    window.addEventListener("resize", close);
    document.addEventListener("scroll", close, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("resize", close);
      document.removeEventListener("scroll", close, true);
    };
  }, [open]);

  return (
    <>
      <button ref={buttonRef} type="button" className="wl-call-unit-button" aria-expanded={open} onClick={toggle}>
        <CircleHelp size={14} aria-hidden="true" />
        “一次”怎么算？
      </button>
      {position &&
        createPortal(
          <div
            ref={popoverRef}
            className="wl-call-unit-popover ds-pop"
            role="dialog"
            aria-label="“一次”怎么算"
            style={{ top: `${position.top}px`, left: `${position.left}px` }}
          >
            <CallUnitExplanation />
          </div>,
          document.body,
        )}
    </>
  );
}
