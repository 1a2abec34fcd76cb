import { useEffect, useRef, useState, type RefObject } from "react";
import { text } from "../../app/format";
import { lastMessage, shouldMarkRead, unreadOf, type HelpTab, type SupportThread } from "./helpRules";
import { useShownRef } from "./useShownRef";

function usePageVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const update = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);
  return visible;
}

/**
 * Marks the shown thread read once the user can see it: the window is visible and at least a fifth
 * of its message box shows, watched afresh for each thread and tab.
 */
export function useReadMarking(options: {
  box: RefObject<HTMLDivElement | null>;
  tab: HelpTab;
  selected: SupportThread | undefined;
  read: ((thread: SupportThread) => Promise<void>) | undefined;
  markedRead: (threadId: string, messageId: string) => void;
}) {
  const { box, tab, selected, read, markedRead } = options;
  const visible = usePageVisible();
  const shown = useShownRef();
  // Each thread and tab is watched afresh: a report for another one does not count.
  const [viewReport, setViewReport] = useState({ key: "", inView: false });
  const hasBox = tab === "contact" && selected !== undefined;
  const viewKey = `${tab}|${selected?.id ?? ""}`;
  const observable = typeof IntersectionObserver !== "undefined";
  const inView = !observable || (viewReport.key === viewKey && viewReport.inView);
  useEffect(() => {
    const element = box.current;
    if (!hasBox || !element || !observable) return;
    const observer = new IntersectionObserver(
      (entries) => {
        const entry = entries[entries.length - 1];
        if (entry) setViewReport({ key: viewKey, inView: entry.isIntersecting && entry.intersectionRatio >= 0.2 });
      },
      { threshold: [0, 0.2, 0.5, 1] },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [box, hasBox, viewKey, observable]);

  const shownThreadRef = useRef<string | undefined>(undefined);
  useEffect(() => {
    shownThreadRef.current = selected?.id;
  }, [selected?.id]);

  const unread = unreadOf(selected);
  const lastId = text(lastMessage(selected)?.id);
  useEffect(() => {
    if (!selected || !read || !shouldMarkRead({ visible, inView, thread: selected, canRead: true })) return;
    const threadId = selected.id;
    const messageId = lastId;
    read(selected).then(
      () => {
        if (shown.current && shownThreadRef.current === threadId) markedRead(threadId, messageId);
      },
      () => undefined,
    );
    // The thread object itself changes with every load; its id, count and last message are what matter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, inView, selected?.id, unread, lastId, read]);
}
