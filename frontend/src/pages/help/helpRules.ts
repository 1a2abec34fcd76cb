// The help page's rules: topics, thread status labels, senders, message times, the request text,
// when a thread counts as read and which key presses send a reply.
import type { HelpContext } from "../../app/pages";

export const TOPICS = [
  { key: "install", label: "安装 ChatGPT" },
  { key: "update", label: "更新 ChatGPT" },
  { key: "quota", label: "额度或购买" },
  { key: "other", label: "其他问题" },
] as const;

export type TopicKey = (typeof TOPICS)[number]["key"];

export function topicOf(value: string | undefined): TopicKey | undefined {
  return TOPICS.find((t) => t.key === value)?.key;
}

export const topicLabel = (key: TopicKey): string => TOPICS.find((t) => t.key === key)!.label;

export interface SupportMessage {
  id?: unknown;
  author_type?: unknown;
  body?: unknown;
  created_at?: unknown;
}

export interface SupportThread {
  id: string;
  subject?: unknown;
  status?: unknown;
  unread_count?: unknown;
  updated_at?: unknown;
  messages?: unknown;
}

export const REPLY_LIMIT = 2000;
export const HELP_POLL_MS = 45_000;

export const HELP_TEXTS = {
  noProblem: "请填写问题描述",
  noContact: "请填写联系方式",
  sendFailed: "发送失败，请检查网络后重试",
  listFailed: "暂时无法读取反馈记录，请稍后重试",
  deleteFailed: "删除失败，请检查网络后重试",
  replyFailed: "补充信息发送失败，请稍后重试",
} as const;

const STATUS_LABELS: Record<string, string> = {
  open: "待处理",
  viewed: "待处理",
  in_progress: "处理中",
  waiting_user: "待你回复",
  resolved: "已解决",
  closed: "已解决",
};

/** The label of a thread's status; a status outside the table has none. */
export function supportStatusLabel(status: unknown): string {
  return typeof status === "string" && Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : "";
}

export function senderOf(authorType: unknown): { name: string; style: "from-support" | "from-system" | "from-user" } {
  if (authorType === "admin") return { name: "Wrenlow 客服", style: "from-support" };
  if (authorType === "system") return { name: "订单信息", style: "from-system" };
  return { name: "我", style: "from-user" };
}

const two = (n: number) => String(n).padStart(2, "0");

/** Today's time as "09:05", any other day as "2026/03/05"; a text that is no date as it came. */
export function formatMessageTime(value: unknown, now: Date = new Date()): string {
  const shown = value == null ? "" : String(value);
  const date = typeof value === "string" || typeof value === "number" ? new Date(value) : null;
  if (!date || Number.isNaN(date.getTime())) return shown;
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  if (today) return `${two(date.getHours())}:${two(date.getMinutes())}`;
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())}`;
}

export function messagesOf(thread: SupportThread | undefined): SupportMessage[] {
  return Array.isArray(thread?.messages) ? (thread.messages as SupportMessage[]) : [];
}

export function lastMessage(thread: SupportThread | undefined): SupportMessage | undefined {
  const messages = messagesOf(thread);
  return messages[messages.length - 1];
}

export function unreadOf(thread: SupportThread | undefined): number {
  const n = thread?.unread_count;
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

/** The request the form sends, or the sentence that stops it. */
export function supportRequestFrom(
  topic: TopicKey,
  problem: string,
  contact: string,
): { kind: "help"; description: string; contact: string } | { error: string } {
  if (!problem.trim()) return { error: HELP_TEXTS.noProblem };
  if (!contact.trim()) return { error: HELP_TEXTS.noContact };
  return { kind: "help", description: `问题类型：${topicLabel(topic)}\n${problem.trim()}`, contact: contact.trim() };
}

export type HelpTab = "faq" | "contact";

/** The tab a context opens: the contact tab when it brings a thread, a problem or the feedback list. */
export function tabFor(context: HelpContext | null | undefined): HelpTab {
  return context?.requestId || context?.problem || context?.feedback ? "contact" : "faq";
}

/** Whether the selected thread may be marked read now. */
export function shouldMarkRead(options: {
  visible: boolean;
  inView: boolean;
  thread: SupportThread | undefined;
  canRead: boolean;
}): boolean {
  const { visible, inView, thread, canRead } = options;
  return visible && inView && canRead && unreadOf(thread) > 0 && lastMessage(thread) !== undefined;
}

/** Enter sends, except with Shift or while an input method composes (its key code is 229 then). */
export function enterSends(
  event: { key: string; shiftKey: boolean; keyCode?: number; nativeEvent?: { isComposing?: boolean } },
  composing: boolean,
): boolean {
  if (event.key !== "Enter" || event.shiftKey) return false;
  return !(composing || event.nativeEvent?.isComposing || event.keyCode === 229);
}

/** A thread as the gateway sent it, kept only when it has an id. */
export function threadsFrom(data: unknown): SupportThread[] {
  if (!Array.isArray(data)) return [];
  return data.filter((t) => t && typeof t === "object" && t.id != null).map((t) => ({ ...t, id: String(t.id) }));
}
