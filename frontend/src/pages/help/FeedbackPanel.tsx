import { RefreshCw, Trash2 } from "lucide-react";
import type { CSSProperties, ReactNode, RefObject } from "react";
import { text } from "../../app/format";
import { formatMessageTime, lastMessage, supportStatusLabel, unreadOf, type SupportThread } from "./helpRules";

export interface FeedbackPanelProps {
  ref: RefObject<HTMLElement | null>;
  threads: SupportThread[];
  loading: boolean;
  listError: string;
  refresh: () => void;
  selectedId: string | undefined;
  /** While a reply is in flight the shown thread stays shown. */
  locked: boolean;
  choose: (threadId: string) => void;
  /** Absent where threads cannot be deleted. */
  askDelete?: (thread: SupportThread) => void;
  /** The shown thread's conversation. */
  children: ReactNode;
}

function ThreadRow(props: { thread: SupportThread; index: number } & Pick<FeedbackPanelProps, "selectedId" | "locked" | "choose" | "askDelete">) {
  const { thread, selectedId, locked, askDelete } = props;
  const subject = text(thread.subject);
  const count = unreadOf(thread);
  const status = text(thread.status);
  const isSelected = thread.id === selectedId;
  return (
    <li className="wl-feedback-row" style={{ "--i": props.index } as CSSProperties}>
      <button
        type="button"
        className={`wl-feedback-item${isSelected ? " is-selected" : ""}`}
        aria-pressed={isSelected}
        disabled={locked}
        onClick={() => props.choose(thread.id)}
      >
        <span className="wl-feedback-subject" title={subject}>
          {subject}
        </span>
        {count > 0 && (
          <span className="wl-feedback-unread" aria-label={`${count} 条未读消息`}>
            {count}
          </span>
        )}
        <span className="wl-feedback-time">{formatMessageTime(thread.updated_at)}</span>
        <span className="wl-feedback-last">{text(lastMessage(thread)?.body)}</span>
        <span className="wl-feedback-status" data-status={status}>
          {supportStatusLabel(status)}
        </span>
      </button>
      {askDelete && (
        <button
          type="button"
          className="wl-feedback-delete"
          aria-label={`删除反馈：${subject}`}
          title="删除这条反馈"
          disabled={locked}
          onClick={() => askDelete(thread)}
        >
          <Trash2 size={15} aria-hidden="true" />
        </button>
      )}
    </li>
  );
}

/** The card "我的反馈": the user's threads, each with its progress, and the shown one's conversation. */
export function FeedbackPanel(props: FeedbackPanelProps) {
  const { ref, threads, loading, listError, refresh, selectedId, locked, choose, askDelete, children } = props;
  return (
    <section ref={ref} className="wl-glass-card wl-my-feedback" aria-labelledby="wl-my-feedback-title">
      <div className="wl-my-feedback-head">
        <div>
          <h2 id="wl-my-feedback-title" className="wl-help-card-title">
            我的反馈 <span className="wl-my-feedback-count">{threads.length}</span>
          </h2>
          <p className="wl-help-card-line">查看处理进度，或在原工单中补充信息</p>
        </div>
        <button type="button" className="ds-button ds-button--icon wl-my-feedback-refresh" aria-label="刷新反馈记录" onClick={refresh}>
          <RefreshCw aria-hidden="true" />
        </button>
      </div>
      {listError && (
        <div className="wl-my-feedback-error">
          <p className="wl-form-error" role="alert">
            {listError}
          </p>
          <button type="button" className="wl-text-button" onClick={refresh}>
            重试
          </button>
        </div>
      )}
      {threads.length === 0 ? (
        loading ? (
          <p className="wl-my-feedback-empty">正在读取反馈记录...</p>
        ) : (
          !listError && <p className="wl-my-feedback-empty">提交反馈后，可以在这里跟踪处理进度和客服回复。</p>
        )
      ) : (
        <div className="wl-my-feedback-body">
          <ul className="wl-feedback-list" aria-label="反馈记录">
            {threads.map((thread, i) => (
              <ThreadRow
                key={thread.id}
                thread={thread}
                index={i}
                selectedId={selectedId}
                locked={locked}
                choose={choose}
                askDelete={askDelete}
              />
            ))}
          </ul>
          {children}
        </div>
      )}
    </section>
  );
}
