/**
 * One fixed text of the interface with its translations: source, English, Japanese, Korean, and,
 * only where the Taiwanese wording differs from the character conversion, Traditional Chinese.
 */
export type PhraseRow = readonly [source: string, en: string, ja: string, ko: string, zhTW?: string];
