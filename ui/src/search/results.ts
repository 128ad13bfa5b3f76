// The search view's results: their kinds and headings, the readable name of an attribute rule,
// the view state and what the live region says.

export interface SearchResult {
  id: string;
  type?: string;
  name?: string;
  excerpt?: string | null;
  verified?: boolean;
  excerpt_verified?: boolean;
  document_id?: string | null;
  metadata?: { entityType?: string; rule_type?: string } | null;
}

const HEADINGS: Record<string, string> = { entity: "Loremark", rule: "Rules", document: "Documents" };

export function kindHeading(kind: string): string {
  return Object.hasOwn(HEADINGS, kind) ? HEADINGS[kind] : kind;
}

// One group per kind in the order the kinds first appear; each keeps the service's order.
export function groupResults(results: readonly SearchResult[]): { kind: string; results: SearchResult[] }[] {
  const groups = new Map<string, SearchResult[]>();
  for (const r of results) {
    const kind = String(r.type ?? "");
    if (!groups.has(kind)) groups.set(kind, []);
    groups.get(kind)!.push(r);
  }
  return [...groups].map(([kind, list]) => ({ kind, results: list }));
}

const ATTRIBUTE_NAME = /^(.+?): ([a-z0-9]+(?:_[a-z0-9]+)*)$/;

// An attribute rule is named "<subject>: <words_joined_by_underscores>"; the words read as a phrase.
export function resultName(result: Pick<SearchResult, "type" | "name" | "metadata">): string {
  const name = result.name ?? "";
  if (result.type !== "rule" || result.metadata?.rule_type !== "attribute") return name;
  const m = ATTRIBUTE_NAME.exec(name);
  if (!m) return name;
  const words = m[2].replace(/_/g, " ");
  return `${m[1]}: ${words.charAt(0).toUpperCase()}${words.slice(1)}`;
}

export const isVerified = (r: SearchResult) => r.verified === true || r.excerpt_verified === true;

export type SearchState = "idle" | "disconnected" | "error" | "loading" | "empty" | "results";

export function searchStateOf(searched: string, connected: boolean, query: { isError: boolean; isLoading: boolean; isSuccess: boolean }, total: number): SearchState {
  if (!searched) return "idle";
  if (!connected) return "disconnected";
  if (query.isError) return "error";
  if (query.isLoading) return "loading";
  if (query.isSuccess) return total === 0 ? "empty" : "results";
  return "idle";
}

export function searchAnnouncement(state: SearchState, total: number): string {
  switch (state) {
    case "loading":
      return "Searching...";
    case "error":
      return "Search failed.";
    case "disconnected":
      return "Not connected. Could not search.";
    case "empty":
      return "No results.";
    case "results":
      return `${total} ${total === 1 ? "result" : "results"}.`;
    default:
      return "";
  }
}
