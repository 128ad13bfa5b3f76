// Whether a finding's quoted passage still stands, once, in its unit of the saved file, and the
// word-boundary cut of long quotes.
import { useMemo } from "react";

import type { Finding } from "../client/finding";
import { ELLIPSIS } from "../components/text";

export type Currency = "current" | "changed" | "unknown" | "pending";

export interface CurrencyUnit {
  title: string;
  content?: string | null;
}

// Read by the render benchmark: a store change that touches neither findings nor units must not
// add to it.
export const currencyStats = { computations: 0 };

function occurrences(haystack: string, needle: string): number {
  let count = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + 1)) {
    count += 1;
    if (count > 1) return count;
  }
  return count;
}

export function findingCurrency(finding: Pick<Finding, "excerpt" | "excerptVerified" | "sourceUnit">, units: readonly CurrencyUnit[] | null | undefined): Exclude<Currency, "pending"> {
  currencyStats.computations += 1;
  const excerpt = finding.excerpt ?? "";
  if (!finding.excerptVerified || excerpt.trim() === "" || !finding.sourceUnit || !units || units.length === 0) return "unknown";
  const matching = units.filter((u) => u.title === finding.sourceUnit);
  if (matching.length !== 1) return "unknown";
  const body = matching[0].content ?? "";
  if (body === "") return "unknown";
  const n = occurrences(body, excerpt);
  return n === 0 ? "changed" : n === 1 ? "current" : "unknown";
}

export function currencyByFinding(findings: readonly Finding[], units: readonly CurrencyUnit[] | null): Map<string, Currency> {
  const out = new Map<string, Currency>();
  for (const f of findings) out.set(f.id, units === null ? "pending" : findingCurrency(f, units));
  return out;
}

export const QUOTE_LIMIT = 240;

function wordSegments(text: string): string[] | null {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (typeof Segmenter !== "function") return null;
  return Array.from(new Segmenter(undefined, { granularity: "word" }).segment(text), (s) => s.segment);
}

// The longest run of whole code points from the start that fits the limit.
function headWithin(text: string, limit: number): string {
  let out = "";
  for (const ch of text) {
    if (out.length + ch.length > limit) break;
    out += ch;
  }
  return out;
}

// Length counts UTF-16 units, as the limit is a display width budget rather than a grapheme
// count; the cut itself never falls inside a word segment.
export function cutQuote(text: string, limit = QUOTE_LIMIT, segment: (t: string) => string[] | null = wordSegments): { text: string; cut: boolean } {
  if (text.length <= limit) return { text, cut: false };
  const parts = segment(text);
  let kept: string;
  if (parts) {
    kept = "";
    for (const p of parts) {
      if (kept.length + p.length > limit) break;
      kept += p;
    }
    if (kept === "") kept = headWithin(parts[0], limit);
  } else {
    const head = text.slice(0, limit + 1);
    const space = head.search(/\s\S*$/);
    kept = space > 0 ? head.slice(0, space) : headWithin(text, limit);
  }
  return { text: `${kept.trimEnd()}${ELLIPSIS}`, cut: true };
}

// Recomputed only when the findings or the units change, never on other store changes.
export function useFindingCurrency(findings: readonly Finding[], units: readonly CurrencyUnit[] | null): Map<string, Currency> {
  return useMemo(() => currencyByFinding(findings, units), [findings, units]);
}
