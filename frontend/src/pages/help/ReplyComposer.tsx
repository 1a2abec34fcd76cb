import { HelpField } from "./HelpField";
import { REPLY_LIMIT } from "./helpRules";
import type { ReplyComposer as Composer } from "./useReplyComposer";

/** The box "补充说明" under a thread's messages. */
export function ReplyComposer({ composer }: { composer: Composer }) {
  const { text, sending } = composer;
  return (
    <form className="wl-feedback-reply" onSubmit={(e) => void composer.send(e)}>
      <HelpField label="补充说明">
        <textarea
          className="wl-field wl-feedback-reply-text"
          placeholder="输入消息，回车发送，Shift+回车换行"
          maxLength={REPLY_LIMIT}
          value={text}
          disabled={sending}
          onChange={(e) => composer.setText(e.target.value)}
          onKeyDown={composer.onKey}
          onCompositionStart={composer.compositionStart}
          onCompositionEnd={composer.compositionEnd}
        />
      </HelpField>
      <div className="wl-feedback-reply-row">
        <span className="wl-feedback-reply-hint">
          回车发送 · Shift+回车换行 · {text.length}/{REPLY_LIMIT}
        </span>
        <button type="submit" className="ds-button ds-button--sm ds-button--primary wl-primary-button" disabled={sending || !text.trim()}>
          {sending ? "发送中..." : "发送消息"}
        </button>
      </div>
      {composer.error && (
        <p className="wl-form-error" role="alert">
          {composer.error}
        </p>
      )}
    </form>
  );
}
