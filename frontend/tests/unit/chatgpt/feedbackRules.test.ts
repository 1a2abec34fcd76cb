import { describe, expect, it } from "vitest";
import { supportRequestFrom } from "../../../src/pages/home/feedbackRules";

describe("the failure panel's support request", () => {
  it.each<[string, string, string, string, ReturnType<typeof supportRequestFrom>]>([
    ["a blank description comes first", "  ", "", "", { problem: "请填写问题描述" }],
    ["then a blank contact", "装不上", " \t", "", { problem: "请填写联系方式" }],
    ["trimmed, without a diagnostic", "  装不上 ", " wx_me ", "", { kind: "install", description: "装不上", contact: "wx_me" }],
    [
      "the diagnostic follows a blank line and its heading",
      "装不上",
      "wx_me",
      "curl download exceeded max_bytes",
      { kind: "install", description: "装不上\n\n[Wrenlow 自动诊断]\ncurl download exceeded max_bytes", contact: "wx_me" },
    ],
  ])("%s", (_name, description, contact, diagnostic, expected) => {
    expect(supportRequestFrom("install", description, contact, diagnostic)).toEqual(expected);
  });
});
