import { Trash2 } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useFocusOnOpen } from "./dialogFocus";

/** The question before something is deleted, over a dimmed backdrop; nothing cancels it while it deletes. */
export function DeleteConfirmDialog(props: {
  title: string;
  text: string;
  deleting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { title, text, deleting, onCancel, onConfirm } = props;
  const cancelRef = useRef<HTMLButtonElement>(null);

  useFocusOnOpen(cancelRef);

  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape" && !deleting) {
      event.preventDefault();
      onCancel();
    }
  }

  return createPortal(
    <div className="wl-confirm-backdrop" onMouseDown={(e) => e.target === e.currentTarget && !deleting && onCancel()}>
      <div
        className="wl-confirm-dialog ds-glass ds-pop"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="wl-delete-title"
        aria-describedby="wl-delete-text"
        onKeyDown={onKeyDown}
      >
        <span className="wl-confirm-icon" aria-hidden="true">
          <Trash2 />
        </span>
        <h2 id="wl-delete-title" className="wl-confirm-title">
          {title}
        </h2>
        <p id="wl-delete-text" className="wl-confirm-text">
          {text}
        </p>
        <div className="wl-confirm-actions">
          <button ref={cancelRef} type="button" className="ds-button ds-button--glass" disabled={deleting} onClick={onCancel}>
            取消
          </button>
          <button type="button" className="ds-button ds-button--primary wl-confirm-danger" disabled={deleting} onClick={onConfirm}>
            {deleting ? "正在删除…" : "删除"}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
