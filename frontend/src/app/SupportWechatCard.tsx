import { MessageCircle, X } from "lucide-react";
import { useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { SUPPORT_WECHAT_NAME } from "../config/buildSettings";
import { useSupportWechatCode } from "./appServices";
import { useFocusOnOpen } from "./dialogFocus";

/**
 * The support contact's WeChat code with how to add it; compact beside a failure panel. Without a
 * configured code the card shows no image and no scanning steps: a stand-in code could be taken
 * for something to pay.
 */
export function SupportWechatCard({ compact = false }: { compact?: boolean }) {
  const code = useSupportWechatCode();
  return (
    <section className={`wl-wechat-support-card${compact ? " is-compact" : ""}`} aria-label="微信联系客服">
      <div className="wl-wechat-support-head">
        <span className="wl-icon-tile is-ok" aria-hidden="true">
          <MessageCircle />
        </span>
        <div>
          <h3 className="wl-wechat-support-title">微信联系客服</h3>
          <p className="wl-wechat-support-line">遇到问题，也可以直接找我们</p>
        </div>
      </div>
      {code && <img className="wl-wechat-support-qr" src={code} alt="微信联系客服" />}
      <div className="wl-wechat-support-name">{SUPPORT_WECHAT_NAME}</div>
      {code && (
        <>
          <p className="wl-wechat-support-line">打开微信扫一扫，添加好友</p>
          <p className="wl-wechat-support-line">请备注「Wrenlow」</p>
        </>
      )}
      <p className="wl-wechat-support-small">安装使用 · 额度咨询 · 问题反馈</p>
    </section>
  );
}

function SupportWechatDialog({ onClose }: { onClose: () => void }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useFocusOnOpen(closeRef);
  function onKeyDown(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      onClose();
    } else if (event.key === "Tab") {
      // The close button is the dialog's only control.
      event.preventDefault();
      closeRef.current?.focus();
    }
  }
  return createPortal(
    <div className="wl-wechat-support-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="wl-wechat-support-dialog ds-pop" role="dialog" aria-modal="true" aria-label="微信联系客服" onKeyDown={onKeyDown}>
        <button ref={closeRef} type="button" className="wl-wechat-support-close" aria-label="关闭微信二维码" onClick={onClose}>
          <X size={18} aria-hidden="true" />
        </button>
        <SupportWechatCard />
      </div>
    </div>,
    document.body,
  );
}

/** A button that opens the support card in a modal dialog. */
export function SupportWechatButton() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="ds-button ds-button--sm wl-secondary-button wl-wechat-support-button" onClick={() => setOpen(true)}>
        <MessageCircle aria-hidden="true" />
        微信联系客服
      </button>
      {open && <SupportWechatDialog onClose={() => setOpen(false)} />}
    </>
  );
}
