// Cutting long texts for display: by grapheme cluster, so an emoji or an accented letter built
// from several code points is never split; by code point where the engine cannot segment.
export const ELLIPSIS = "…";

export function graphemes(text: string): string[] {
  const Segmenter = (Intl as { Segmenter?: typeof Intl.Segmenter }).Segmenter;
  if (typeof Segmenter === "function") {
    return Array.from(new Segmenter(undefined, { granularity: "grapheme" }).segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

export function graphemeCut(text: string, limit: number): string {
  // A text no longer in code units than the limit has no more clusters either: nothing to segment.
  if (text.length <= limit) return text;
  const parts = graphemes(text);
  if (parts.length <= limit) return text;
  return `${parts.slice(0, limit).join("").trimEnd()}${ELLIPSIS}`;
}
