// Links to the web app and to the maker's site, and the spans of canon evidence they point at.
import { invoke } from "../native/bridge";
import { PUBLIC_SITE_BASE } from "../config/services";

export interface Span {
  start: number;
  end: number;
}

function validSpan(start: unknown, end: unknown): start is number {
  return typeof start === "number" && typeof end === "number" && Number.isFinite(start) && Number.isFinite(end) && start >= 0 && end > start;
}

export function quoteSpan(
  evidence:
    | {
        verified?: unknown;
        quote?: unknown;
        position?: unknown;
        end_position?: unknown;
      }
    | null
    | undefined,
): { quote: string; span: Span } | null {
  if (!evidence || evidence.verified !== true || typeof evidence.quote !== "string" || evidence.quote === "") return null;
  if (!validSpan(evidence.position, evidence.end_position)) return null;
  return { quote: evidence.quote, span: { start: evidence.position, end: evidence.end_position as number } };
}

const blank = (v: unknown): boolean => typeof v !== "string" || v.trim() === "";

export function documentLink(base: string | null | undefined, projectId: string | null | undefined, documentId: string | null | undefined, span?: Span | null): string | null {
  if (blank(base) || blank(projectId) || blank(documentId)) return null;
  try {
    const root = (base as string).replace(/\/$/, "");
    const path = `/projects/${encodeURIComponent(projectId as string)}/documents/${encodeURIComponent(documentId as string)}`;
    const url = new URL(path, root);
    if (span && validSpan(span.start, span.end)) url.searchParams.set("pos", `${span.start}-${span.end}`);
    return url.toString();
  } catch {
    return null;
  }
}

export function siteUrl(pathOrUrl: string, siteBase: string = PUBLIC_SITE_BASE): string {
  if (/^https?:\/\//i.test(pathOrUrl)) return pathOrUrl;
  const base = siteBase.replace(/\/$/, "");
  return `${base}${pathOrUrl.startsWith("/") ? "" : "/"}${pathOrUrl}`;
}

// The native shell scope lets only https links of the maker's hosts through; a refusal is silent.
export function openExternal(pathOrUrl: string): void {
  try {
    void invoke("plugin:shell|open", { path: siteUrl(pathOrUrl) }).catch(() => {});
  } catch {
    // ignored: opening a link never fails a flow
  }
}
