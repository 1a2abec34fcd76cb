import { ACCOUNT_ROWS } from "./account";
import { FRAME_ROWS } from "./frame";
import { HELP_ROWS } from "./help";
import { HOME_ROWS } from "./home";
import { ORDERS_ROWS } from "./orders";
import { PURCHASE_ROWS } from "./purchase";
import { QUOTA_ROWS } from "./quota";
import { SETTINGS_ROWS } from "./settings";
import type { PhraseRow } from "./types";
import { WEIXIN_ROWS } from "./weixin";

/** Every page's rows; each page keeps its own file. */
export const PHRASE_ROWS: readonly PhraseRow[] = [
  ...FRAME_ROWS,
  ...ACCOUNT_ROWS,
  ...HOME_ROWS,
  ...QUOTA_ROWS,
  ...PURCHASE_ROWS,
  ...ORDERS_ROWS,
  ...WEIXIN_ROWS,
  ...HELP_ROWS,
  ...SETTINGS_ROWS,
];

const COLUMNS = { en: 1, ja: 2, ko: 3 } as const;

/** One language's column of the rows, keyed by the source text. */
export function rowStrings(language: keyof typeof COLUMNS): Record<string, string> {
  return Object.fromEntries(PHRASE_ROWS.map((row) => [row[0], row[COLUMNS[language]]]));
}

/** The Taiwanese wording of the rows that carry one. */
export function rowTraditional(): [string, string][] {
  return PHRASE_ROWS.filter((row) => row[4] !== undefined).map((row) => [row[0], row[4]!]);
}
