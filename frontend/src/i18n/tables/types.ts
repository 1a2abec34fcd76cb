import { PATTERN_SOURCES } from "./patterns";

export interface TranslationTable {
  strings: ReadonlyMap<string, string>;
  patterns: ReadonlyArray<readonly [RegExp, string]>;
}

export function makeTable(strings: Record<string, string>, templates: readonly string[]): TranslationTable {
  if (templates.length !== PATTERN_SOURCES.length) {
    throw new Error(`translation table needs ${PATTERN_SOURCES.length} templates, got ${templates.length}`);
  }
  return {
    strings: new Map(Object.entries(strings)),
    patterns: PATTERN_SOURCES.map((pattern, i) => [pattern, templates[i]] as const),
  };
}
