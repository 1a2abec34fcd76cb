import { useEffect, useRef, useState } from "react";
import { usePagePace } from "../../app/appServices";
import { DeleteConfirmDialog } from "../../app/DeleteConfirmDialog";
import { PageHeader } from "../../app/PageHeader";
import type { HelpContext } from "../../app/pages";
import { SupportWechatCard } from "../../app/SupportWechatCard";
import type { UsageSummary } from "../../gateway/records";
import { FeedbackPanel } from "./FeedbackPanel";
import { HelpFaq } from "./HelpFaq";
import { HELP_POLL_MS, tabFor, unreadOf, type HelpTab, type SupportThread } from "./helpRules";
import { SupportRequestForm } from "./SupportRequestForm";
import { ThreadDetail } from "./ThreadDetail";
import { useReadMarking } from "./useReadMarking";
import { useReplyComposer } from "./useReplyComposer";
import { useSupportRequest } from "./useSupportRequest";
import { useSupportThreads } from "./useSupportThreads";
import { useThreadDeletion } from "./useThreadDeletion";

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
}

/** The page "帮助中心": questions, a support request, and the threads support keeps with the user. */
export function HelpView(props: HelpViewProps) {
  const { operations, context } = props;
  const pollMs = usePagePace().helpPollMs ?? HELP_POLL_MS;
  const [tab, setTab] = useState<HelpTab>(() => tabFor(context));
  const threads = useSupportThreads(operations, pollMs, context?.requestId ?? "");
  const { selected, load } = threads;
  const form = useSupportRequest(context, operations, load);
  const composer = useReplyComposer(selected, operations, threads.replied);
  const deletion = useThreadDeletion(operations, threads);
  const feedbackRef = useRef<HTMLElement>(null);
  const messagesRef = useRef<HTMLDivElement>(null);
  useReadMarking({ box: messagesRef, tab, selected, read: operations.read, markedRead: threads.markedRead });

  // A new context from another page switches the tab and may bring a thread to show.
  const [seenContext, setSeenContext] = useState(context);
  const [contextScroll, setContextScroll] = useState(0);
  if (context !== seenContext) {
    setSeenContext(context);
    setTab(tabFor(context));
    form.takeContext(context);
    if (context?.requestId) threads.select(context.requestId);
    if (context?.requestId || context?.feedback) setContextScroll((n) => n + 1);
  }
  useEffect(() => {
    if (!context?.requestId && !context?.feedback) return;
    feedbackRef.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    if (contextScroll === 0) return;
    const again = setTimeout(load, 0);
    return () => clearTimeout(again);
  }, [contextScroll, context, load]);

  const anyUnread = threads.threads.some((t) => unreadOf(t) > 0);
  const choose = (id: string) => {
    threads.select(id);
    composer.clear();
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
          <SupportRequestForm form={form} onQuota={props.onQuota} />
          <FeedbackPanel
            ref={feedbackRef}
            threads={threads.threads}
            loading={threads.loading}
            listError={threads.listError}
            refresh={load}
            selectedId={selected?.id}
            locked={composer.sending}
            choose={choose}
            askDelete={deletion.ask}
          >
            {selected && <ThreadDetail thread={selected} boxRef={messagesRef} composer={composer} />}
          </FeedbackPanel>
        </div>
      )}
      {deletion.asked && (
        <DeleteConfirmDialog
          title="删除这条反馈？"
          text="删除后不再显示在你的反馈列表中。客服之后回复时，这条反馈会重新出现。"
          deleting={deletion.running}
          onCancel={deletion.cancel}
          onConfirm={() => void deletion.confirm()}
        />
      )}
    </section>
  );
}
