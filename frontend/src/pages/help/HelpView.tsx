import { Check, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type CSSProperties, type FormEvent, type KeyboardEvent } from "react";
import { DeleteConfirmDialog } from "../../app/DeleteConfirmDialog";
import { ownErrorMessage } from "../../app/format";
import { PageHeader } from "../../app/PageHeader";
import type { HelpContext } from "../../app/pages";
import { SupportWechatButton, SupportWechatCard } from "../../app/SupportWechatCard";
import type { UsageSummary } from "../../gateway/records";
import { SUPPORT_EMAIL } from "../../config/buildSettings";
import { HelpFaq } from "./HelpFaq";
import {
  enterSends,
  formatMessageTime,
  HELP_POLL_MS,
  HELP_TEXTS,
  lastMessage,
  messagesOf,
  REPLY_LIMIT,
  senderOf,
  shouldMarkRead,
  supportRequestFrom,
  supportStatusLabel,
  tabFor,
  threadsFrom,
  topicOf,
  TOPICS,
  unreadOf,
  type SupportThread,
  type TopicKey,
} from "./helpRules";

/** What the logged-in frame lets this page do, each bound to the current login. */
export interface HelpOperations {
  submit: (request: { kind: "help"; description: string; contact: string }) => Promise<unknown>;
  list: () => Promise<unknown>;
  reply: (threadId: string, text: string) => Promise<unknown>;
  remove?: (threadId: string) => Promise<void>;
  /** Marks the thread read up to its last message; the frame then refetches its own list. */
  read?: (thread: SupportThread) => Promise<void>;
}

export interface HelpViewProps {
  usage: UsageSummary;
  context: HelpContext | null;
  operations: HelpOperations;
  onQuota: () => void;
  pollMs?: number;
}

type SendState = "idle" | "sending" | "sent";

const textOf = (value: unknown) => (value == null ? "" : String(value));

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const update = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}

/** The page "帮助中心": questions, a support request, and the threads support keeps with the user. */
export function HelpView(props: HelpViewProps) {
  const { operations, context, pollMs = HELP_POLL_MS } = props;
  const [tab, setTab] = useState<"faq" | "contact">(() => tabFor(context));
  const [topic, setTopic] = useState<TopicKey>(() => topicOf(context?.topic) ?? "other");
  const [problem, setProblem] = useState(() => context?.problem ?? "");
  const [contact, setContact] = useState("");
  const [sendState, setSendState] = useState<SendState>("idle");
  const [formError, setFormError] = useState("");
  const [threads, setThreads] = useState<SupportThread[]>([]);
  const [loading, setLoading] = useState(true);
  const [listError, setListError] = useState("");
  const [selectedId, setSelectedId] = useState(() => context?.requestId ?? "");
  const [reply, setReply] = useState("");
  const [replying, setReplying] = useState(false);
  const [replyError, setReplyError] = useState("");
  const replyInFlight = useRef(false);
  const composing = useRef(false);
  const [deleting, setDeleting] = useState<SupportThread | null>(null);
  const [deleteRunning, setDeleteRunning] = useState(false);
  const visible = usePageVisible();
  // Each thread and tab is watched afresh: a report for another one does not count.
  const [viewReport, setViewReport] = useState({ key: "", inView: false });
  const feedbackRef = useRef<HTMLElement>(null);
  const messagesRef = useRef<HTMLDivElement>(null);
  const shownRef = useRef(true);
  const selectedRef = useRef(selectedId);
  useEffect(() => {
    selectedRef.current = selectedId;
  }, [selectedId]);

  const selected = threads.find((t) => t.id === selectedId) ?? threads[0];
  const last = lastMessage(selected);
  const lastId = textOf(last?.id);
  const shownThreadRef = useRef<string | undefined>(undefined);
  useEffect(() => {
    shownThreadRef.current = selected?.id;
  }, [selected?.id]);

  // Loads may overlap (timer, refresh, context); whichever answer arrives last is kept.
  const load = useCallback(() => {
    setLoading(true);
    operations.list().then(
      (data) => {
        if (!shownRef.current) return;
        const list = threadsFrom(data);
        setThreads(list);
        setListError("");
        if (!selectedRef.current && list[0]) setSelectedId(list[0].id);
        setLoading(false);
      },
      () => {
        if (!shownRef.current) return;
        setListError(HELP_TEXTS.listFailed);
        setLoading(false);
      },
    );
  }, [operations]);

  useEffect(() => {
    shownRef.current = true;
    const first = setTimeout(load, 0);
    const timer = setInterval(load, pollMs);
    return () => {
      shownRef.current = false;
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [load, pollMs]);

  // A new context from another page switches the tab and may bring a thread to show.
  const [seenContext, setSeenContext] = useState(context);
  const [contextScroll, setContextScroll] = useState(0);
  if (context !== seenContext) {
    setSeenContext(context);
    setTab(tabFor(context));
    if (context?.problem) setProblem(context.problem);
    const known = topicOf(context?.topic);
    if (known) setTopic(known);
    if (context?.requestId) setSelectedId(context.requestId);
    if (context?.requestId || context?.feedback) setContextScroll((n) => n + 1);
  }
  useEffect(() => {
    if (!context?.requestId && !context?.feedback) return;
    feedbackRef.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    if (contextScroll === 0) return;
    const again = setTimeout(load, 0);
    return () => clearTimeout(again);
  }, [contextScroll, context, load]);

  // The message box follows the conversation to its end.
  useEffect(() => {
    const box = messagesRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [selected?.id, lastId, tab]);

  // In view means at least a fifth of the message box shows; watched afresh for each thread and tab.
  const hasBox = tab === "contact" && selected !== undefined;
  const viewKey = `${tab}|${selected?.id ?? ""}`;
  const observable = typeof IntersectionObserver !== "undefined";
  const inView = !observable || (viewReport.key === viewKey && viewReport.inView);
  useEffect(() => {
    const box = messagesRef.current;
    if (!hasBox || !box || !observable) return;
    const observer = new IntersectionObserver(
      (entries) => {
        const entry = entries[entries.length - 1];
        if (entry) setViewReport({ key: viewKey, inView: entry.isIntersecting && entry.intersectionRatio >= 0.2 });
      },
      { threshold: [0, 0.2, 0.5, 1] },
    );
    observer.observe(box);
    return () => observer.disconnect();
  }, [hasBox, viewKey, observable]);

  const unread = unreadOf(selected);
  const { read } = operations;
  useEffect(() => {
    if (!selected || !read || !shouldMarkRead({ visible, inView, thread: selected, canRead: true })) return;
    const threadId = selected.id;
    const messageId = lastId;
    read(selected).then(
      () => {
        if (!shownRef.current || shownThreadRef.current !== threadId) return;
        // A message that arrived meanwhile stays unread.
        setThreads((list) =>
          list.map((t) => (t.id === threadId && textOf(lastMessage(t)?.id) === messageId ? { ...t, unread_count: 0 } : t)),
        );
      },
      () => undefined,
    );
    // The thread object itself changes with every load; its id, count and last message are what matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, inView, selected?.id, unread, lastId, read]);

  async function send(event: FormEvent) {
    event.preventDefault();
    if (sendState !== "idle") return;
    const request = supportRequestFrom(topic, problem, contact);
    if ("error" in request) {
      setFormError(request.error);
      return;
    }
    setFormError("");
    setSendState("sending");
    try {
      await operations.submit(request);
      if (!shownRef.current) return;
      setSendState("sent");
      load();
    } catch {
      if (!shownRef.current) return;
      setSendState("idle");
      setFormError(HELP_TEXTS.sendFailed);
    }
  }

  async function sendReply(event?: FormEvent) {
    event?.preventDefault();
    const text = reply.trim();
    if (!selected || !text || replyInFlight.current) return;
    replyInFlight.current = true;
    setReplying(true);
    setReplyError("");
    try {
      const answer = await operations.reply(selected.id, text);
      const [updated] = threadsFrom([answer]);
      if (shownRef.current && updated) {
        setThreads((list) => [updated, ...list.filter((t) => t.id !== updated.id)]);
        setSelectedId(updated.id);
        setReply("");
      }
    } catch (error) {
      if (shownRef.current) setReplyError(ownErrorMessage(error, HELP_TEXTS.replyFailed));
    } finally {
      replyInFlight.current = false;
      if (shownRef.current) setReplying(false);
    }
  }

  function onReplyKey(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key !== "Enter" || event.shiftKey) return;
    if (!enterSends(event, composing.current)) return;
    event.preventDefault();
    void sendReply();
  }

  async function confirmDelete() {
    const target = deleting;
    if (!target || !operations.remove) return;
    setDeleteRunning(true);
    try {
      await operations.remove(target.id);
      setThreads((list) => list.filter((t) => t.id !== target.id));
      if (selectedRef.current === target.id) setSelectedId("");
      setListError("");
    } catch {
      setListError(HELP_TEXTS.deleteFailed);
    } finally {
      setDeleteRunning(false);
      setDeleting(null);
    }
  }

  const anyUnread = threads.some((t) => unreadOf(t) > 0);
  const choose = (id: string) => {
    setSelectedId(id);
    setReply("");
    setReplyError("");
  };

  return (
    <section className="wl-page wl-detail-page wl-help-page" data-page="help">
      <PageHeader title="帮助中心" subtitle="遇到问题？告诉我们，我们会尽快帮你解决" remaining={props.usage.monthlyRemainingCalls} onQuota={props.onQuota} />
      <div className="wl-help-tabs" role="tablist" aria-label="帮助中心">
        <button type="button" role="tab" className="wl-help-tab" aria-selected={tab === "faq"} onClick={() => setTab("faq")}>
          常见问题
        </button>
        <button type="button" role="tab" className="wl-help-tab" aria-selected={tab === "contact"} onClick={() => setTab("contact")}>
          联系客服
          {anyUnread && <span className="wl-help-tab-dot" aria-hidden="true" />}
        </button>
      </div>
      {tab === "faq" ? (
        <div className="wl-help-grid is-faq" role="tabpanel">
          <HelpFaq onContact={() => setTab("contact")} />
          <SupportWechatCard />
        </div>
      ) : (
        <div className="wl-help-grid is-contact" role="tabpanel">
          <form className="wl-glass-card wl-help-form" onSubmit={(e) => void send(e)} noValidate>
            <h2 className="wl-help-card-title">把问题发给我们</h2>
            <p className="wl-help-card-line">留下联系方式，推荐微信，回复更及时</p>
            <div className="wl-help-topics" role="group" aria-label="问题类型">
              {TOPICS.map((t) => (
                <button
                  key={t.key}
                  type="button"
                  className={`wl-help-topic${topic === t.key ? " is-selected" : ""}`}
                  aria-pressed={topic === t.key}
                  onClick={() => setTopic(t.key)}
                >
                  {t.label}
                </button>
              ))}
            </div>
            <label className="wl-help-field">
              <span className="wl-help-field-label">问题描述</span>
              <textarea
                className="wl-field wl-help-problem"
                placeholder="请简单描述你遇到的问题"
                value={problem}
                disabled={sendState !== "idle"}
                onChange={(e) => setProblem(e.target.value)}
              />
            </label>
            <label className="wl-help-field">
              <span className="wl-help-field-label">联系方式</span>
              <input
                className="wl-field"
                placeholder="推荐填写微信号，回复更及时"
                value={contact}
                disabled={sendState !== "idle"}
                onChange={(e) => setContact(e.target.value)}
              />
            </label>
            <button type="submit" className="ds-button ds-button--primary wl-primary-button wl-help-send" disabled={sendState !== "idle"}>
              {sendState === "sending" ? "正在发送..." : sendState === "sent" ? (
                <>
                  <Check aria-hidden="true" />
                  已发送
                </>
              ) : (
                "发送给我们"
              )}
            </button>
            {sendState === "sent" ? (
              <p className="wl-form-success">我们已收到，会尽快联系你</p>
            ) : (
              formError && (
                <p className="wl-form-error" role="alert">
                  {formError}
                </p>
              )
            )}
            <div className="wl-help-form-links">
              <button type="button" className="wl-text-button" onClick={props.onQuota}>
                先查看额度和使用记录
              </button>
              <SupportWechatButton />
            </div>
            <p className="wl-help-email">
              也可以邮件联系：<span>{SUPPORT_EMAIL}</span>
            </p>
          </form>
          <section ref={feedbackRef} className="wl-glass-card wl-my-feedback" aria-labelledby="wl-my-feedback-title">
            <div className="wl-my-feedback-head">
              <div>
                <h2 id="wl-my-feedback-title" className="wl-help-card-title">
                  我的反馈 <span className="wl-my-feedback-count">{threads.length}</span>
                </h2>
                <p className="wl-help-card-line">查看处理进度，或在原工单中补充信息</p>
              </div>
              <button type="button" className="ds-button ds-button--icon wl-my-feedback-refresh" aria-label="刷新反馈记录" onClick={load}>
                <RefreshCw aria-hidden="true" />
              </button>
            </div>
            {listError && (
              <div className="wl-my-feedback-error">
                <p className="wl-form-error" role="alert">
                  {listError}
                </p>
                <button type="button" className="wl-text-button" onClick={load}>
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
                  {threads.map((thread, i) => {
                    const subject = textOf(thread.subject);
                    const count = unreadOf(thread);
                    const status = textOf(thread.status);
                    return (
                      <li key={thread.id} className="wl-feedback-row" style={{ "--i": i } as CSSProperties}>
                        <button
                          type="button"
                          className={`wl-feedback-item${thread.id === selected?.id ? " is-selected" : ""}`}
                          aria-pressed={thread.id === selected?.id}
                          disabled={replying}
                          onClick={() => choose(thread.id)}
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
                          <span className="wl-feedback-last">{textOf(lastMessage(thread)?.body)}</span>
                          <span className="wl-feedback-status" data-status={status}>
                            {supportStatusLabel(status)}
                          </span>
                        </button>
                        {operations.remove && (
                          <button
                            type="button"
                            className="wl-feedback-delete"
                            aria-label={`删除反馈：${subject}`}
                            title="删除这条反馈"
                            disabled={replying}
                            onClick={() => setDeleting(thread)}
                          >
                            <Trash2 size={15} aria-hidden="true" />
                          </button>
                        )}
                      </li>
                    );
                  })}
                </ul>
                {selected && (
                  <div className="wl-feedback-detail">
                    <div ref={messagesRef} className="wl-feedback-messages" aria-live="polite">
                      {messagesOf(selected).map((message, i) => {
                        const sender = senderOf(message.author_type);
                        return (
                          <div key={textOf(message.id) || i} className={`wl-feedback-message ${sender.style}`}>
                            <div className="wl-feedback-message-head">
                              <span className="wl-feedback-sender">{sender.name}</span>
                              <span className="wl-feedback-time">{formatMessageTime(message.created_at)}</span>
                            </div>
                            <p className="wl-feedback-message-body">
                              {textOf(message.body)}
                            </p>
                          </div>
                        );
                      })}
                    </div>
                    <form className="wl-feedback-reply" onSubmit={(e) => void sendReply(e)}>
                      <label className="wl-help-field">
                        <span className="wl-help-field-label">补充说明</span>
                        <textarea
                          className="wl-field wl-feedback-reply-text"
                          placeholder="输入消息，回车发送，Shift+回车换行"
                          maxLength={REPLY_LIMIT}
                          value={reply}
                          disabled={replying}
                          onChange={(e) => setReply(e.target.value)}
                          onKeyDown={onReplyKey}
                          onCompositionStart={() => (composing.current = true)}
                          onCompositionEnd={() => (composing.current = false)}
                        />
                      </label>
                      <div className="wl-feedback-reply-row">
                        <span className="wl-feedback-reply-hint">
                          回车发送 · Shift+回车换行 · {reply.length}/{REPLY_LIMIT}
                        </span>
                        <button
                          type="submit"
                          className="ds-button ds-button--sm ds-button--primary wl-primary-button"
                          disabled={replying || !reply.trim()}
                        >
                          {replying ? "发送中..." : "发送消息"}
                        </button>
                      </div>
                      {replyError && (
                        <p className="wl-form-error" role="alert">
                          {replyError}
                        </p>
                      )}
                    </form>
                  </div>
                )}
              </div>
            )}
          </section>
        </div>
      )}
      {deleting && (
        <DeleteConfirmDialog
          title="删除这条反馈？"
          text="删除后不再显示在你的反馈列表中。客服之后回复时，这条反馈会重新出现。"
          deleting={deleteRunning}
          onCancel={() => setDeleting(null)}
          onConfirm={() => void confirmDelete()}
        />
      )}
    </section>
  );
}
