import { useCallback, useEffect, useRef, useState } from "react";
import { text } from "../../app/format";
import type { HelpOperations } from "./HelpView";
import { HELP_TEXTS, lastMessage, threadsFrom, type SupportThread } from "./helpRules";
import { useShownRef } from "./useShownRef";

/**
 * The threads support keeps with the user: loaded now and every pollMs, and the one shown, which is
 * the first when none is chosen.
 */
export function useSupportThreads(operations: HelpOperations, pollMs: number, firstSelected: string) {
  const [threads, setThreads] = useState<SupportThread[]>([]);
  const [loading, setLoading] = useState(true);
  const [listError, setListError] = useState("");
  const [selectedId, setSelectedId] = useState(firstSelected);
  const shown = useShownRef();
  const selectedRef = useRef(selectedId);
  useEffect(() => {
    selectedRef.current = selectedId;
  }, [selectedId]);

  // Loads may overlap (timer, refresh, context); whichever answer arrives last is kept.
  const load = useCallback(() => {
    setLoading(true);
    operations.list().then(
      (data) => {
        if (!shown.current) return;
        const list = threadsFrom(data);
        setThreads(list);
        setListError("");
        if (!selectedRef.current && list[0]) setSelectedId(list[0].id);
        setLoading(false);
      },
      () => {
        if (!shown.current) return;
        setListError(HELP_TEXTS.listFailed);
        setLoading(false);
      },
    );
  }, [operations, shown]);

  useEffect(() => {
    const first = setTimeout(load, 0);
    const timer = setInterval(load, pollMs);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [load, pollMs]);

  // A message that arrived while the thread was being marked read stays unread.
  const markedRead = useCallback((threadId: string, messageId: string) => {
    setThreads((list) =>
      list.map((t) => (t.id === threadId && text(lastMessage(t)?.id) === messageId ? { ...t, unread_count: 0 } : t)),
    );
  }, []);

  /** A thread with the user's new message goes to the top and stays shown. */
  const replied = (updated: SupportThread) => {
    setThreads((list) => [updated, ...list.filter((t) => t.id !== updated.id)]);
    setSelectedId(updated.id);
  };

  const removed = (threadId: string) => {
    setThreads((list) => list.filter((t) => t.id !== threadId));
    if (selectedRef.current === threadId) setSelectedId("");
    setListError("");
  };

  return {
    threads,
    loading,
    listError,
    selected: threads.find((t) => t.id === selectedId) ?? threads[0],
    load,
    select: setSelectedId,
    markedRead,
    replied,
    removed,
    removeFailed: () => setListError(HELP_TEXTS.deleteFailed),
  };
}
