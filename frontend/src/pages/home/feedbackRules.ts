export const DIAGNOSTIC_HEADING = "[Wrenlow 自动诊断]";

/** The failure panel's request, or the first missing field's sentence. */
export function supportRequestFrom<K extends string>(
  kind: K,
  description: string,
  contact: string,
  diagnostic: string,
): { kind: K; description: string; contact: string } | { problem: string } {
  const said = description.trim();
  const reach = contact.trim();
  if (!said) return { problem: "请填写问题描述" };
  if (!reach) return { problem: "请填写联系方式" };
  return { kind, description: diagnostic ? `${said}\n\n${DIAGNOSTIC_HEADING}\n${diagnostic}` : said, contact: reach };
}
