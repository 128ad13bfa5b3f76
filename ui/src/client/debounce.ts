// Holds whole-text checks back until the text settles: per partition, one timer; a text that did
// not change in substance is skipped; a change to names or story-logic words waits less.
import { ValidationError } from "./errors";
import { LRUCache } from "./lru";

export const BUILTIN_CRITICAL_KEYWORDS = [
  "before",
  "after",
  "during",
  "while",
  "then",
  "later",
  "earlier",
  "friend",
  "enemy",
  "parent",
  "child",
  "sibling",
  "married",
  "love",
  "hate",
  "can",
  "cannot",
  "must",
  "never",
  "always",
  "magic",
  "power",
  "spell",
];

export const DEFAULT_PARTITION = "__default__";

// Letters, combining marks and digits of every script count: a same-length edit in Cyrillic,
// Greek or Hebrew text, or of a Hindi vowel sign or a Thai tone mark, is a real change, and must
// not be answered with the previous text's findings.
const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{M}\p{N}]/gu;

export function similarTexts(a: string, b: string): boolean {
  if (a.trim() === b.trim()) return true;
  if (Math.abs(a.length - b.length) > 5) return false;
  const counts = new Map<string, number>();
  const words = (t: string) =>
    t
      .split(/\s+/)
      .filter((w) => w !== "")
      .map((w) => w.replace(NOT_LETTER_OR_DIGIT, ""));
  for (const w of words(a)) counts.set(w, (counts.get(w) ?? 0) + 1);
  for (const w of words(b)) counts.set(w, (counts.get(w) ?? 0) - 1);
  let difference = 0;
  for (const c of counts.values()) difference += Math.abs(c);
  if (difference >= 3) return false;
  return a.replace(NOT_LETTER_OR_DIGIT, "") === b.replace(NOT_LETTER_OR_DIGIT, "");
}

function namesOf(text: string): Set<string> {
  const names = new Set<string>();
  for (const pattern of [/\b[A-Z][a-zA-Z']+\b/g, /\b[a-z]+[A-Z][a-zA-Z']*\b/g]) {
    for (const m of text.matchAll(pattern)) names.add(m[0].replace(/'s$/i, ""));
  }
  return names;
}

export function isCriticalChange(next: string, previous: string, keywords: readonly string[] = BUILTIN_CRITICAL_KEYWORDS): boolean {
  const a = namesOf(next);
  const b = namesOf(previous);
  if (a.size !== b.size || [...a].some((n) => !b.has(n))) return true;
  const has = (t: string) => {
    const lower = t.toLowerCase();
    return keywords.some((k) => lower.includes(k.toLowerCase()));
  };
  if (has(next) !== has(previous)) return true;
  return Math.abs(next.length - previous.length) > 50;
}

export function lengthFactor(text: string): number {
  const words = text.split(/\s+/).filter((w) => w !== "").length;
  if (words > 1000) return 1.5;
  if (words > 500) return 1.2;
  if (words > 100) return 1.0;
  return 0.8;
}

export interface DebounceConfig {
  baseDebounceMs: number;
  criticalKeywords?: readonly string[];
}

export class DebounceEngine {
  readonly config: Required<DebounceConfig>;
  readonly maxPartitions: number;
  readonly previousContent: LRUCache<string>;
  readonly pendingTimers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(config: DebounceConfig, maxPartitions?: number) {
    if (maxPartitions !== undefined && !(Number.isInteger(maxPartitions) && maxPartitions >= 1)) {
      throw new ValidationError("DebouncEngine maxPartitions must be a finite integer greater than or equal to 1", "INVALID_MAX_PARTITIONS");
    }
    this.config = { baseDebounceMs: config.baseDebounceMs, criticalKeywords: config.criticalKeywords ?? BUILTIN_CRITICAL_KEYWORDS };
    this.maxPartitions = maxPartitions ?? 100;
    this.previousContent = new LRUCache<string>({ capacity: this.maxPartitions, onEvict: (key) => this.#stopTimer(key) });
  }

  #stopTimer(key: string): void {
    const t = this.pendingTimers.get(key);
    if (t !== undefined) clearTimeout(t);
    this.pendingTimers.delete(key);
  }

  #start(key: string, text: string, waitMs: number, operation: (text: string) => void): void {
    if (this.pendingTimers.size >= this.maxPartitions) {
      const oldest = this.pendingTimers.keys().next().value as string;
      this.#stopTimer(oldest);
      this.previousContent.delete(oldest);
    }
    // The text becomes the partition's previous text only once its check has succeeded
    // (`remember`): a failed check must not make the same text look already answered.
    const timer = setTimeout(() => {
      this.pendingTimers.delete(key);
      operation(text);
    }, waitMs);
    this.pendingTimers.set(key, timer);
  }

  schedule(text: string, operation: (text: string) => void, key: string = DEFAULT_PARTITION): "queued" | "skipped" {
    this.#stopTimer(key);
    const previous = this.previousContent.get(key);
    const base = this.config.baseDebounceMs;
    if (previous === undefined) {
      this.#start(key, text, base, operation);
      return "queued";
    }
    // The previous text stays the one that was checked, so a run of small edits cannot drift
    // away from the text whose findings answer them.
    if (similarTexts(text, previous)) return "skipped";
    const wait = isCriticalChange(text, previous, this.config.criticalKeywords) ? Math.min(base, 100) : Math.max(50, Math.min(base * lengthFactor(text), 1000));
    this.#start(key, text, wait, operation);
    return "queued";
  }

  // The text whose check succeeded: later texts similar to it are answered with that result.
  remember(key: string, text: string): void {
    this.previousContent.set(key, text);
  }

  // Previous texts stand for results of one canon: a new canon, an upload or a deletion makes
  // every earlier result stale, so nothing may be skipped on their strength. Timers run on.
  forgetTexts(key?: string): void {
    if (key === undefined) this.previousContent.clear();
    else this.previousContent.delete(key);
  }

  cancel(key?: string): void {
    if (key === undefined) {
      for (const k of [...this.pendingTimers.keys()]) this.#stopTimer(k);
      this.previousContent.clear();
      return;
    }
    this.#stopTimer(key);
    this.previousContent.delete(key);
  }
}
