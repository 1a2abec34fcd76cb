import { describe, expect, it } from "vitest";
import { errorText, formatCount, quotaLevel } from "../../../src/app/format";
import { trackVisibility } from "../../../src/app/visibility";
import { reminderVisible } from "../../../src/app/MainShell";
import { PreferenceStore, readLanguage, readLowQuotaReminder, readReduceMotion } from "../../../src/app/preferences";
import { firstUnreadThreadId, unreadCount } from "../../../src/app/supportThreads";
import { LlmApiError } from "../../../src/gateway/errors";
import { FakeShell, MemoryStorage } from "../../fakes/fakeShell";

// The names the preferences are stored under: a page of another version reads the same ones.
const THEME_KEY = "wrenlow_windows_theme_v1";
const REDUCE_MOTION_KEY = "wrenlow_windows_reduce_motion_v1";
const LANGUAGE_KEY = "wrenlow_ui_language_v1";
const LOW_QUOTA_REMINDER_KEY = "wrenlow_low_quota_reminder_v1";

describe("quota level and counts", () => {
  it.each([
    [1000, "enough"],
    [999, "moderate"],
    [100, "moderate"],
    [99, "low"],
    [1, "low"],
    [0.5, "low"],
    [0, "empty"],
    [-3, "empty"],
  ])("%d remaining calls are %s", (remaining, level) => {
    expect(quotaLevel(remaining)).toBe(level);
  });

  it.each([
    [1234567, "1,234,567"],
    [999.6, "1,000"],
    [-5, "0"],
    [50, "50"],
  ])("formatCount(%d) is %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("low-quota reminder", () => {
  const base = { switchOn: true, dismissed: null, page: "home", homeMode: "ready" } as const;
  it.each([
    [{ level: "low" }, true],
    [{ level: "empty" }, true],
    [{ level: "moderate" }, false],
    [{ level: "low", dismissed: "low" }, false],
    [{ level: "empty", dismissed: "low" }, true],
    [{ level: "low", page: "purchase" }, false],
    [{ level: "low", homeMode: "compact" }, false],
    [{ level: "low", switchOn: false }, false],
  ] as const)("%j shows: %s", (change, shown) => {
    expect(reminderVisible({ ...base, ...change })).toBe(shown);
  });
});

describe("unread badge", () => {
  it("adds the threads' unread counts, a missing count adding nothing", () => {
    const threads = [{ id: "a", unread_count: 2 }, { id: "b" }, { id: "c", unread_count: 3 }];
    expect(unreadCount(threads)).toBe(5);
    expect(firstUnreadThreadId(threads)).toBe("a");
    expect(unreadCount("not a list")).toBe(0);
    expect(firstUnreadThreadId([{ id: "x", unread_count: 0 }])).toBeUndefined();
  });
});

describe("errorText", () => {
  it.each([
    ["a gateway refusal", new LlmApiError("余额不足", 402), "余额不足"],
    ["an error without a message", new Error(""), "兜底"],
    ["a DOMException", new DOMException("操作已取消", "AbortError"), "操作已取消"],
    ["an error object of another realm", { name: "Error", message: "另一窗口里的错误" }, "另一窗口里的错误"],
    ["an object whose message is no text", { message: 7 }, "兜底"],
    ["an empty object", {}, "兜底"],
    ["a command's plain-text rejection", "微信连接停止失败", "微信连接停止失败"],
    ["an empty rejection", "", "兜底"],
    ["undefined", undefined, "兜底"],
    ["null", null, "兜底"],
    ["a number", 42, "兜底"],
  ])("%s", (_name, error, text) => {
    expect(errorText(error, "兜底")).toBe(text);
  });
});

describe("preferences", () => {
  function storageWith(entries: Record<string, string>) {
    const storage = new MemoryStorage();
    for (const [k, v] of Object.entries(entries)) storage.setItem(k, v);
    return storage;
  }

  it.each([
    [{}, false, "zh-CN", true],
    [{ [REDUCE_MOTION_KEY]: "on", [LANGUAGE_KEY]: "ja", [LOW_QUOTA_REMINDER_KEY]: "off" }, true, "ja", false],
    [{ [REDUCE_MOTION_KEY]: "ON", [LANGUAGE_KEY]: "fr", [LOW_QUOTA_REMINDER_KEY]: "" }, false, "zh-CN", true],
    [{ [LANGUAGE_KEY]: "zh-tw" }, false, "zh-CN", true],
  ])("stored %j reads reduce=%s language=%s reminder=%s", (entries, reduce, language, reminder) => {
    const storage = storageWith(entries);
    expect([readReduceMotion(storage), readLanguage(storage), readLowQuotaReminder(storage)]).toEqual([reduce, language, reminder]);
  });

  it("start applies light theme, motion and language, drops the old theme key and asks the window for light", () => {
    const storage = storageWith({ [THEME_KEY]: "dark", [REDUCE_MOTION_KEY]: "on", [LANGUAGE_KEY]: "en" });
    const shell = new FakeShell(true);
    document.documentElement.setAttribute("data-theme", "dark");
    document.body.innerHTML = "<p>帮助中心</p>";
    const store = new PreferenceStore(storage, document);
    store.applyAtStart(shell);
    const root = document.documentElement;
    expect([root.getAttribute("data-theme"), root.getAttribute("data-motion"), root.getAttribute("lang")]).toEqual(["light", "reduce", "en"]);
    expect(storage.items.has(THEME_KEY)).toBe(false);
    expect(document.body.textContent).toBe("Help Center");
    expect(shell.callsOf("plugin:window|set_theme")).toEqual([{ label: "main", value: "light" }]);

    const seen: string[] = [];
    const unsubscribe = store.subscribe((s) => seen.push(`${s.language}/${s.reduceMotion}`));
    store.setLanguage("zh-CN");
    store.setReduceMotion(false);
    unsubscribe();
    store.setLanguage("ko");
    expect(seen).toEqual(["zh-CN/true", "zh-CN/false"]);
    expect(storage.getItem(REDUCE_MOTION_KEY)).toBe("off");
    expect(root.getAttribute("data-motion")).toBe("full");
    store.setLanguage("zh-CN");
    expect(document.body.textContent).toBe("帮助中心");
  });

  it("the root element follows the page's visibility", () => {
    let state: DocumentVisibilityState = "visible";
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    const root = document.documentElement;
    trackVisibility(document);
    expect(root.getAttribute("data-visibility")).toBe("visible");
    state = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(root.getAttribute("data-visibility")).toBe("hidden");
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(root.getAttribute("data-visibility")).toBe("visible");
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it("storage that refuses every access leaves the defaults", () => {
    const storage = new MemoryStorage();
    storage.refuse = true;
    const store = new PreferenceStore(storage, document);
    expect(store.current).toEqual({ reduceMotion: false, language: "zh-CN" });
    expect(() => store.setReduceMotion(true)).not.toThrow();
  });
});
