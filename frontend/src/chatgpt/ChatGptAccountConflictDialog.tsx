import { useEffect, useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { ConflictAnswer } from "./accountChoice";

/** Asked once, when an own ChatGPT login is found and no choice is stored. */
export function ChatGptAccountConflictDialog({ onAnswer }: { onAnswer: (answer: ConflictAnswer) => void }) {
  const own = useRef<HTMLButtonElement>(null);
  const wrenlow = useRef<HTMLButtonElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    own.current?.focus();
    return () => {
      if (previous && previous.isConnected) previous.focus?.();
    };
  }, []);

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      onAnswer("cancel");
      return;
    }
    if (event.key !== "Tab") return;
    const ring = [own.current, wrenlow.current, cancel.current];
    const at = ring.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? ring.length - 1 : 1) + ring.length) % ring.length;
    event.preventDefault();
    ring[at === -1 ? 0 : next]?.focus();
  }

  return createPortal(
    <div className="wl-account-overlay">
      <div
        className="wl-account-dialog ds-glass ds-pop"
        role="dialog"
        aria-modal="true"
        aria-labelledby="wl-account-dialog-title"
        aria-describedby="wl-account-dialog-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="wl-account-dialog-title" className="wl-account-dialog-title">
          选择 ChatGPT 使用的账号
        </h2>
        <p id="wl-account-dialog-text" className="wl-account-dialog-text">
          检测到你已登录自己的 ChatGPT 账号。你可以继续使用，或改用 Wrenlow 额度。
        </p>
        <div className="wl-account-dialog-actions">
          <button ref={own} type="button" className="ds-button ds-button--primary" onClick={() => onAnswer("own")}>
            使用自己的 ChatGPT 账号
          </button>
          <button ref={wrenlow} type="button" className="ds-button ds-button--glass" onClick={() => onAnswer("wrenlow")}>
            使用 Wrenlow 额度
          </button>
          <button ref={cancel} type="button" className="wl-text-button" onClick={() => onAnswer("cancel")}>
            取消
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
