import { useEffect, type RefObject } from "react";
import { text } from "../../app/format";
import { formatMessageTime, lastMessage, messagesOf, senderOf, type SupportThread } from "./helpRules";
import { ReplyComposer } from "./ReplyComposer";
import type { ReplyComposer as Composer } from "./useReplyComposer";

/** The shown thread's conversation and the box to add to it. */
export function ThreadDetail(props: { thread: SupportThread; boxRef: RefObject<HTMLDivElement | null>; composer: Composer }) {
  const { thread, boxRef } = props;
  const lastId = text(lastMessage(thread)?.id);

  // The message box follows the conversation to its end.
  useEffect(() => {
    const element = boxRef.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [boxRef, thread.id, lastId]);

  return (
    <div className="wl-feedback-detail">
      <div ref={boxRef} className="wl-feedback-messages" aria-live="polite">
        {messagesOf(thread).map((message, i) => {
          const sender = senderOf(message.author_type);
          return (
            <div key={text(message.id) || i} className={`wl-feedback-message ${sender.style}`}>
              <div className="wl-feedback-message-head">
                <span className="wl-feedback-sender">{sender.name}</span>
                <span className="wl-feedback-time">{formatMessageTime(message.created_at)}</span>
              </div>
              <p className="wl-feedback-message-body">{text(message.body)}</p>
            </div>
          );
        })}
      </div>
      <ReplyComposer composer={props.composer} />
    </div>
  );
}
