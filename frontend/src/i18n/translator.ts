import { EN } from "./tables/en";
import { JA } from "./tables/ja";
import { KO } from "./tables/ko";
import { SIMPLIFIED_TO_TRADITIONAL, TRADITIONAL_PHRASES } from "./tables/traditional";
import type { TranslationTable } from "./tables/types";

export type UiLanguage = "zh-CN" | "zh-TW" | "en" | "ja" | "ko";
export const UI_LANGUAGES: readonly UiLanguage[] = ["zh-CN", "zh-TW", "en", "ja", "ko"];
export const TRANSLATED_ATTRIBUTES = ["aria-label", "placeholder", "title", "alt", "aria-valuetext"] as const;

const TABLES: Record<"en" | "ja" | "ko", TranslationTable> = { en: EN, ja: JA, ko: KO };
const HAN = /[\u3400-\u9fff]/;
// Texts under these stay as written; attributes only honour translate="no", so a text field's
// placeholder is translated while its content never is.
const TEXT_EXCLUDED = '[translate="no"], script, style, textarea';
const ATTRIBUTE_EXCLUDED = '[translate="no"]';

let characterMap: Map<string, string> | null = null;

function traditionalCharacters(): Map<string, string> {
  if (!characterMap) {
    characterMap = new Map();
    for (let i = 0; i + 1 < SIMPLIFIED_TO_TRADITIONAL.length; i += 2) {
      characterMap.set(SIMPLIFIED_TO_TRADITIONAL[i], SIMPLIFIED_TO_TRADITIONAL[i + 1]);
    }
  }
  return characterMap;
}

export function toTraditional(text: string): string {
  const phrase = TRADITIONAL_PHRASES.get(text);
  if (phrase !== undefined) return phrase;
  const map = traditionalCharacters();
  let out = "";
  for (const ch of text) out += map.get(ch) ?? ch;
  return out;
}

export function translateWithTable(text: string, table: TranslationTable): string {
  const direct = table.strings.get(text);
  if (direct !== undefined) return direct;
  for (const [pattern, template] of table.patterns) {
    const match = pattern.exec(text);
    if (!match) continue;
    return template.replace(/\{(\d)\}/g, (_, n: string) => {
      const group = match[Number(n)];
      return group === undefined ? "" : translateWithTable(group, table);
    });
  }
  return text;
}

export function translateText(text: string, language: UiLanguage): string {
  if (language === "zh-CN" || !HAN.test(text)) return text;
  const match = /^(\s*)([\s\S]*?)(\s*)$/.exec(text);
  const lead = match?.[1] ?? "";
  const core = (match?.[2] ?? text).replace(/\s+/g, " ");
  const trail = match?.[3] ?? "";
  const translated = language === "zh-TW" ? toTraditional(core) : translateWithTable(core, TABLES[language]);
  if (translated === core) return text;
  return lead + translated + trail;
}

interface TextRecord {
  source: string;
  shown: string;
}

function excludedElement(element: Element | null, selector: string): boolean {
  return !element || element.closest(selector) !== null;
}

/**
 * Rewrites the rendered document's texts and hint attributes in place and keeps each source text,
 * so that the views can go on writing Chinese and the language can change back at any time.
 */
export class UiTranslator {
  private language: UiLanguage = "zh-CN";
  private observer: MutationObserver | null = null;
  private textRecords = new WeakMap<Text, TextRecord>();
  private attributeRecords = new WeakMap<Element, Map<string, TextRecord>>();
  private trackedTexts = new Set<WeakRef<Text>>();
  private trackedElements = new Set<WeakRef<Element>>();

  get currentLanguage(): UiLanguage {
    return this.language;
  }

  start(language: UiLanguage, root: Element): void {
    this.observer?.disconnect();
    this.observer = null;
    this.restoreOriginals();
    this.language = language;
    if (language === "zh-CN" || typeof MutationObserver === "undefined") return;
    this.translateSubtree(root);
    this.observer = new MutationObserver((mutations) => {
      for (const mutation of mutations) {
        if (mutation.type === "characterData") {
          if (mutation.target.nodeType === Node.TEXT_NODE) this.translateTextNode(mutation.target as Text);
        } else if (mutation.type === "attributes") {
          if (mutation.attributeName) this.translateAttribute(mutation.target as Element, mutation.attributeName);
        } else {
          mutation.addedNodes.forEach((node) => this.translateSubtree(node));
        }
      }
    });
    this.observer.observe(root, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
      attributeFilter: [...TRANSLATED_ATTRIBUTES],
    });
  }

  /** Ends observation and puts every source text back; used by tests and page teardown. */
  stop(): void {
    this.start("zh-CN", document.body);
  }

  private restoreOriginals(): void {
    for (const ref of this.trackedTexts) {
      const node = ref.deref();
      const record = node && this.textRecords.get(node);
      if (node && record && node.data === record.shown) node.data = record.source;
    }
    for (const ref of this.trackedElements) {
      const element = ref.deref();
      const records = element && this.attributeRecords.get(element);
      if (!element || !records) continue;
      for (const [name, record] of records) {
        if (element.getAttribute(name) === record.shown) element.setAttribute(name, record.source);
      }
    }
    this.textRecords = new WeakMap();
    this.attributeRecords = new WeakMap();
    this.trackedTexts.clear();
    this.trackedElements.clear();
  }

  private translateSubtree(node: Node): void {
    if (node.nodeType === Node.TEXT_NODE) {
      this.translateTextNode(node as Text);
      return;
    }
    const isContainer =
      node.nodeType === Node.ELEMENT_NODE ||
      node.nodeType === Node.DOCUMENT_NODE ||
      node.nodeType === Node.DOCUMENT_FRAGMENT_NODE;
    if (!isContainer) return;
    const doc = node.ownerDocument ?? (node as Document);
    const walker = doc.createTreeWalker(node, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let current: Node | null = walker.currentNode; current; current = walker.nextNode()) {
      if (current.nodeType === Node.TEXT_NODE) {
        this.translateTextNode(current as Text);
      } else if (current.nodeType === Node.ELEMENT_NODE) {
        const element = current as Element;
        for (const name of TRANSLATED_ATTRIBUTES) {
          if (element.hasAttribute(name)) this.translateAttribute(element, name);
        }
      }
    }
  }

  private translateTextNode(node: Text): void {
    if (excludedElement(node.parentElement, TEXT_EXCLUDED)) return;
    const record = this.textRecords.get(node);
    const source = record && node.data === record.shown ? record.source : node.data;
    const translated = translateText(source, this.language);
    if (translated === source && !record) return;
    if (!record) this.trackedTexts.add(new WeakRef(node));
    this.textRecords.set(node, { source, shown: translated });
    if (node.data !== translated) node.data = translated;
  }

  private translateAttribute(element: Element, name: string): void {
    if (!element.hasAttribute(name) || excludedElement(element, ATTRIBUTE_EXCLUDED)) return;
    const value = element.getAttribute(name) ?? "";
    let records = this.attributeRecords.get(element);
    const record = records?.get(name);
    const source = record && value === record.shown ? record.source : value;
    const translated = translateText(source, this.language);
    if (translated === source && !record) return;
    if (!records) {
      records = new Map();
      this.attributeRecords.set(element, records);
      this.trackedElements.add(new WeakRef(element));
    }
    records.set(name, { source, shown: translated });
    if (value !== translated) element.setAttribute(name, translated);
  }
}

export const uiTranslator = new UiTranslator();

export function startTranslator(language: UiLanguage, root: Element): void {
  uiTranslator.start(language, root);
}
