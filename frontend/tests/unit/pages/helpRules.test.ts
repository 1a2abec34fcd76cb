import { describe, expect, it } from "vitest";
import {
  enterSends,
  formatMessageTime,
  senderOf,
  shouldMarkRead,
  supportRequestFrom,
  supportStatusLabel,
  tabFor,
  threadsFrom,
} from "../../../src/pages/help/helpRules";

describe("support thread labels", () => {
  it.each([
    ["open", "待处理"],
    ["viewed", "待处理"],
    ["in_progress", "处理中"],
    ["waiting_user", "待你回复"],
    ["resolved", "已解决"],
    ["closed", "已解决"],
    ["escalated", ""],
    ["toString", ""],
    [undefined, ""],
    [3, ""],
  ])("status %j reads %j", (status, label) => {
    expect(supportStatusLabel(status)).toBe(label);
  });

  it.each([
    ["admin", "Wrenlow 客服", "from-support"],
    ["system", "订单信息", "from-system"],
    ["user", "我", "from-user"],
    [undefined, "我", "from-user"],
  ])("author %j is %j", (author, name, style) => {
    expect(senderOf(author)).toEqual({ name, style });
  });
});

describe("formatMessageTime", () => {
  const now = new Date(2026, 2, 5, 18, 30);
  it.each([
    [new Date(2026, 2, 5, 9, 5).toISOString(), "09:05"],
    [new Date(2026, 2, 5, 0, 0).toISOString(), "00:00"],
    [new Date(2026, 2, 4, 23, 59).toISOString(), "2026/03/04"],
    [new Date(2025, 2, 5, 9, 5).toISOString(), "2025/03/05"],
    ["不是时间", "不是时间"],
    ["", ""],
    [null, ""],
  ])("%j shows %j", (value, shown) => {
    expect(formatMessageTime(value, now)).toBe(shown);
  });
});

describe("the support request", () => {
  it.each([
    ["  ", "wx-1", { error: "请填写问题描述" }],
    ["打不开", " \n", { error: "请填写联系方式" }],
    ["  打不开\n第二行 ", " wx-1 ", { kind: "help", description: "问题类型：额度或购买\n打不开\n第二行", contact: "wx-1" }],
  ] as const)("problem %j, contact %j", (problem, contact, request) => {
    expect(supportRequestFrom("quota", problem, contact)).toEqual(request);
  });

  it.each([
    [null, "faq"],
    [{ topic: "other" }, "faq"],
    [{ topic: "quota", problem: "订单号：1" }, "contact"],
    [{ topic: "quota", feedback: true }, "contact"],
    [{ topic: "quota", requestId: "sr_1" }, "contact"],
  ])("context %j opens the %s tab", (context, tab) => {
    expect(tabFor(context)).toBe(tab);
  });
});

describe("marking read and the Enter key", () => {
  const thread = { id: "t", unread_count: 2, messages: [{ id: "m1" }] };
  it.each([
    [{ visible: true, inView: true, thread, canRead: true }, true],
    [{ visible: false, inView: true, thread, canRead: true }, false],
    [{ visible: true, inView: false, thread, canRead: true }, false],
    [{ visible: true, inView: true, thread, canRead: false }, false],
    [{ visible: true, inView: true, thread: { ...thread, unread_count: 0 }, canRead: true }, false],
    [{ visible: true, inView: true, thread: { ...thread, messages: [] }, canRead: true }, false],
    [{ visible: true, inView: true, thread: undefined, canRead: true }, false],
  ])("%j -> %j", (options, mark) => {
    expect(shouldMarkRead(options)).toBe(mark);
  });

  it.each([
    [{ key: "Enter", shiftKey: false }, false, true],
    [{ key: "Enter", shiftKey: true }, false, false],
    [{ key: "Enter", shiftKey: false }, true, false],
    [{ key: "Enter", shiftKey: false, nativeEvent: { isComposing: true } }, false, false],
    [{ key: "Enter", shiftKey: false, keyCode: 229 }, false, false],
    [{ key: "a", shiftKey: false }, false, false],
  ])("%j composing=%j sends: %j", (event, composing, sends) => {
    expect(enterSends(event, composing)).toBe(sends);
  });

  it("threads without an id are dropped and ids become text", () => {
    expect(threadsFrom([{ id: 7, subject: "a" }, { subject: "b" }, null]).map((t) => t.id)).toEqual(["7"]);
    expect(threadsFrom({ data: [] })).toEqual([]);
  });
});
