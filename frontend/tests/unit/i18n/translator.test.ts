import { afterEach, describe, expect, it } from "vitest";
import { EN } from "../../../src/i18n/tables/en";
import { JA } from "../../../src/i18n/tables/ja";
import { KO } from "../../../src/i18n/tables/ko";
import { PATTERN_SOURCES } from "../../../src/i18n/tables/patterns";
import { SIMPLIFIED_TO_TRADITIONAL, TRADITIONAL_PHRASES } from "../../../src/i18n/tables/traditional";
import { PHRASE_ROWS } from "../../../src/i18n/rows";
import { toTraditional, translateText, UiTranslator } from "../../../src/i18n/translator";
import { networkErrorMessage } from "../../../src/gateway/errors";

describe("translateText", () => {
  it.each([
    ["  我的反馈  ", "en", "  My feedback  "],
    ["\n帮助中心\t", "ja", "\nヘルプセンター\t"],
    ["v1.2.3", "en", "v1.2.3"],
    ["12,345", "ko", "12,345"],
    ["1,234 次", "en", "1,234 calls"],
    ["删除反馈：联系客服", "en", "Delete feedback: Contact support"],
    ["删除反馈：某个主题", "en", "Delete feedback: 某个主题"],
    ["2025年3月7日 9:05", "en", "2025-3-7 9:05"],
    ["2025年3月7日", "en", "2025-3-7"],
    ["Wrenlow 客服", "en", "Wrenlow Support"],
    ["Wrenlow · 检查更新", "en", "Wrenlow · Check for updates"],
    ["Wrenlow v1.4.0 · 已是最新版", "en", "Wrenlow v1.4.0 · Up to date"],
    ["本月 剩余 1,200 次，共 3,000 次", "ko", "이번 달: 3,000회 중 1,200회 남음"],
    ["某个额度包 剩余 1,200 次，共 3,000 次", "ko", "某个额度包: 3,000회 중 1,200회 남음"],
    ["额度不足，仅剩 50 次", "en", "Low credits: only 50 calls left"],
    ["3 条未读消息", "en", "3 unread messages"],
    // The chart's day, month and weekday bars: the longer forms are tried before the shorter ones.
    ["3月5日使用 12 次", "en", "3/5: 12 calls used"],
    ["3月使用 1,200 次", "en", "Month 3: 1,200 calls used"],
    ["周一使用 7 次", "en", "Mon: 7 calls used"],
    ["联系客服 · 帮助中心", "en", "Contact support · Help Center"],
    ["一段表里没有的话", "en", "一段表里没有的话"],
    ["一段表里没有的话", "ja", "一段表里没有的话"],
    ["帮助   中心", "en", "帮助   中心"],
    ["帮助中心", "zh-CN", "帮助中心"],
  ] as const)("%j in %s shows %j", (text, language, shown) => {
    expect(translateText(text, language)).toBe(shown);
  });

  it("collapses inner white space before the lookup", () => {
    expect(translateText(" 额度尚可，可畅聊大部分问题 ", "en")).toBe(" Enough credits for most chats ");
    expect(translateText("Wrenlow \n  客服", "en")).toBe("Wrenlow Support");
  });

  it.each([
    ["开始连接", "開始連線"],
    ["切换 ChatGPT 账号", "切換 ChatGPT 賬號"],
    ["周一", "週一"],
    ["ChatGPT 尚未打开，请重试", "ChatGPT 尚未開啟，請重試"],
    ["还剩 5 分钟", "還剩 5 分鐘"],
  ])("zh-TW shows %j as %j", (text, shown) => {
    expect(toTraditional(text)).toBe(shown);
    expect(translateText(text, "zh-TW")).toBe(shown);
  });
});

describe("the login views' network sentences", () => {
  const timeout = Object.assign(new Error("signal timed out"), { name: "TimeoutError" });
  it.each(["验证码发送失败", "密码找回失败", "注册失败", "登录失败"])("after %j are translated whole", (prefix) => {
    for (const error of [new TypeError("Failed to fetch"), timeout]) {
      const sentence = networkErrorMessage(prefix, error);
      expect(sentence.startsWith(`${prefix}，`)).toBe(true);
      for (const language of ["en", "ko"] as const) expect(translateText(sentence, language), sentence).not.toMatch(/[\u3400-\u9fff]/);
      expect(translateText(sentence, "ja"), sentence).not.toBe(sentence);
      expect(translateText(sentence, "zh-TW"), sentence).toMatch(/，(無法連線伺服器，請檢查網路後重試|請求逾時，請稍後重試)$/);
    }
  });
});

describe("tables", () => {
  it("the three tables carry the same keys and one template per pattern", () => {
    const keys = (t: typeof EN) => [...t.strings.keys()].sort();
    expect(keys(JA)).toEqual(keys(EN));
    expect(keys(KO)).toEqual(keys(EN));
    for (const table of [EN, JA, KO]) {
      expect(table.patterns.map(([p]) => p)).toEqual([...PATTERN_SOURCES]);
      table.patterns.forEach(([pattern, template]) => {
        const groups = new RegExp(`${pattern.source}|`).exec("")!.length - 1;
        for (const [, n] of template.matchAll(/\{(\d)\}/g)) expect(Number(n)).toBeLessThanOrEqual(groups);
      });
    }
  });

  it("each page's rows give every text once, with all three translations", () => {
    const seen = new Map<string, number>();
    PHRASE_ROWS.forEach(([source, en, ja, ko], i) => {
      expect(seen.get(source), `"${source}" is a key of two rows`).toBeUndefined();
      seen.set(source, i);
      expect(source).toBe(source.trim().replace(/\s+/g, " "));
      for (const translation of [en, ja, ko]) expect(translation.trim(), source).not.toBe("");
      expect(en, source).not.toMatch(/[\u3400-\u9fff]/);
      expect(ko, source).not.toMatch(/[\u3400-\u9fff]/);
    });
  });

  it("a Taiwanese wording holds no character that the conversion would still change", () => {
    const simplified = new Set<string>();
    for (let i = 0; i < SIMPLIFIED_TO_TRADITIONAL.length; i += 2) simplified.add(SIMPLIFIED_TO_TRADITIONAL[i]);
    const problems: string[] = [];
    for (const [source, wording] of TRADITIONAL_PHRASES) {
      const left = [...wording].filter((ch) => simplified.has(ch));
      if (left.length) problems.push(`${source} -> ${wording}: ${left.join("")}`);
    }
    expect(problems).toEqual([]);
  });

  it("the character conversion holds distinct pairs that never map a character to itself", () => {
    expect(SIMPLIFIED_TO_TRADITIONAL.length % 2).toBe(0);
    const seen = new Set<string>();
    for (let i = 0; i < SIMPLIFIED_TO_TRADITIONAL.length; i += 2) {
      const [from, to] = [SIMPLIFIED_TO_TRADITIONAL[i], SIMPLIFIED_TO_TRADITIONAL[i + 1]];
      expect(from).not.toBe(to);
      expect(seen.has(from)).toBe(false);
      expect(from.codePointAt(0)!).toBeLessThan(0x10000);
      seen.add(from);
    }
  });
});

describe("UiTranslator on a document", () => {
  const translator = new UiTranslator();
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  afterEach(() => {
    translator.start("zh-CN", document.body);
    document.body.innerHTML = "";
  });

  it("translates text and the five attributes, and puts the source back on zh-CN", () => {
    document.body.innerHTML = `<button aria-label="联系客服" title="帮助中心">发送消息</button><input placeholder="联系客服" alt="帮助中心" aria-valuetext="发送消息" data-x="帮助中心">`;
    translator.start("en", document.body);
    const button = document.querySelector("button")!;
    const input = document.querySelector("input")!;
    expect(button.textContent).toBe("Send message");
    expect(button.getAttribute("aria-label")).toBe("Contact support");
    expect(button.getAttribute("title")).toBe("Help Center");
    expect(input.getAttribute("placeholder")).toBe("Contact support");
    expect(input.getAttribute("alt")).toBe("Help Center");
    expect(input.getAttribute("aria-valuetext")).toBe("Send message");
    expect(input.getAttribute("data-x")).toBe("帮助中心");
    translator.start("zh-CN", document.body);
    expect(document.body.innerHTML).toBe(
      `<button aria-label="联系客服" title="帮助中心">发送消息</button><input placeholder="联系客服" alt="帮助中心" aria-valuetext="发送消息" data-x="帮助中心">`,
    );
  });

  it("leaves translate=no, scripts, styles and text areas alone, but translates a text area's placeholder", () => {
    document.body.innerHTML = `<div translate="no"><span title="帮助中心">帮助中心</span></div><textarea placeholder="联系客服">联系客服</textarea><style>/*帮助中心*/</style>`;
    translator.start("en", document.body);
    expect(document.querySelector("span")!.textContent).toBe("帮助中心");
    expect(document.querySelector("span")!.getAttribute("title")).toBe("帮助中心");
    const area = document.querySelector("textarea")!;
    expect(area.textContent).toBe("联系客服");
    expect(area.getAttribute("placeholder")).toBe("Contact support");
    expect(document.querySelector("style")!.textContent).toBe("/*帮助中心*/");
  });

  it("follows the views: added nodes, new text and changed attributes; restore keeps the view's latest text", async () => {
    document.body.innerHTML = `<p id="a">帮助中心</p>`;
    translator.start("en", document.body);
    const p = document.getElementById("a")!;
    expect(p.textContent).toBe("Help Center");
    p.firstChild!.nodeValue = "联系客服";
    const added = document.createElement("span");
    added.textContent = "发送消息";
    added.setAttribute("aria-label", "待你回复");
    document.body.appendChild(added);
    await flush();
    expect(p.textContent).toBe("Contact support");
    expect(added.textContent).toBe("Send message");
    expect(added.getAttribute("aria-label")).toBe("Awaiting your reply");
    added.setAttribute("aria-label", "微信已连接");
    await flush();
    expect(added.getAttribute("aria-label")).toBe("WeChat connected");
    translator.start("zh-CN", document.body);
    expect(p.textContent).toBe("联系客服");
    expect(added.getAttribute("aria-label")).toBe("微信已连接");
  });

  it("changing between two foreign languages translates from the source", async () => {
    document.body.innerHTML = `<p>连接与帮助</p>`;
    translator.start("en", document.body);
    translator.start("ko", document.body);
    expect(document.body.textContent).toBe("연결 및 도움말");
    translator.start("zh-TW", document.body);
    expect(document.body.textContent).toBe("連線與幫助");
  });

  it("a text the view replaces while translated is never overwritten by restore", () => {
    document.body.innerHTML = `<p>帮助中心</p>`;
    translator.start("en", document.body);
    const p = document.querySelector("p")!;
    translator.start("zh-CN", document.body);
    translator.start("ja", document.body);
    expect(p.textContent).toBe("ヘルプセンター");
    p.firstChild!.nodeValue = "Plain view text";
    translator.start("zh-CN", document.body);
    expect(p.textContent).toBe("Plain view text");
  });
});
