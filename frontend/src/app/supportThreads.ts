export interface SupportThreadSummary {
  id?: unknown;
  unread_count?: unknown;
}

export function unreadCount(threads: unknown): number {
  if (!Array.isArray(threads)) return 0;
  let total = 0;
  for (const thread of threads) {
    const n = (thread as SupportThreadSummary | null)?.unread_count;
    if (typeof n === "number" && Number.isFinite(n) && n > 0) total += n;
  }
  return total;
}

export function firstUnreadThreadId(threads: unknown): string | undefined {
  if (!Array.isArray(threads)) return undefined;
  const thread = threads.find((t) => typeof t?.unread_count === "number" && t.unread_count > 0);
  return thread?.id === undefined || thread?.id === null ? undefined : String(thread.id);
}

export const SUPPORT_POLL_MS = 45_000;
