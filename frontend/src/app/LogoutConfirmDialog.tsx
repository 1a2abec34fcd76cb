import { useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useFocusOnOpen } from "./dialogFocus";

/** The modal question before a logout; focus stays inside it while it is open. */
export function LogoutConfirmDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  useFocusOnOpen(cancelRef);

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      onCancel();
    } else if (event.key === "Tab") {
      const first = cancelRef.current;
      const last = confirmRef.current;
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last?.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first?.focus();
      }
    }
  }

  return createPortal(
    <div className="wl-confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        className="wl-confirm-dialog ds-glass ds-pop"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="wl-logout-title"
        aria-describedby="wl-logout-text"
        onKeyDown={onKeyDown}
      >
        <h2 id="wl-logout-title" className="wl-confirm-title">
          确定退出登录吗？
        </h2>
        <p id="wl-logout-text" className="wl-confirm-text">
          退出后需要重新登录才能继续使用，微信连接也会同时断开。
        </p>
        <div className="wl-confirm-actions">
          <button ref={cancelRef} type="button" className="ds-button ds-button--glass" onClick={onCancel}>
            取消
          </button>
          <button ref={confirmRef} type="button" className="ds-button ds-button--primary wl-confirm-danger" onClick={onConfirm}>
            退出登录
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
