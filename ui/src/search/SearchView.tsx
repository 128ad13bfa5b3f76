// The Search tab: one text searched across the focused source's Loremark, rules and documents.
// A result with a verified passage opens its document in the writing application; an entity
// without one jumps to the Loremark tab with its name searched.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useId, useState } from "react";
import { useStore } from "zustand";

import { Badge } from "../components/Badge";
import { Icon, type IconName } from "../components/icons";
import { graphemeCut } from "../components/text";
import { StateMessage } from "../components/StateMessage";
import { Placeholders } from "../loremark/LoremarkView";
import { entityTypeInfo } from "../loremark/entities";
import { useTypingDebounce } from "../loremark/debounce";
import { useLookup } from "../loremark/lookup";
import { checkedList, isRecord, wellFormedSearchResult } from "../model/answerShapes";
import { platformOfPath } from "../model/ids";
import { invoke } from "../native/bridge";
import { focusedSourcePath } from "../store/appStore";
import { groupResults, isVerified, kindHeading, resultName, searchAnnouncement, searchStateOf, type SearchResult } from "./results";
import { SEARCH_FIELD } from "../components/Input";
import { useAppStoreApi } from "../store/context";

export const SEARCH_LIMIT = 100;
// About two lines, cut in the text: clipping each of a hundred rows would give each a layer.
const EXCERPT_LIMIT = 180;

export function SearchView() {
  const store = useAppStoreApi();
  const lookup = useLookup();
  const path = useStore(store, focusedSourcePath);
  const [field, setField] = useState("");
  const [searched, setSearched] = useState("");
  const typing = useTypingDebounce(setSearched);
  const listId = useId();
  const query = useQuery({
    queryKey: ["canon-search", path, searched],
    enabled: lookup !== null && lookup.ready && searched !== "",
    queryFn: async () => {
      const answer = await lookup!.client.search({ query: searched, limit: SEARCH_LIMIT });
      const results = checkedList<SearchResult>(answer, "results", wellFormedSearchResult, "ui.search_items_left_out");
      return { results, total: isRecord(answer) ? answer.total : undefined };
    },
  });
  const results = query.data?.results ?? [];
  const total = typeof query.data?.total === "number" && Number.isFinite(query.data.total) ? query.data.total : results.length;
  const state = searchStateOf(searched, lookup !== null, query, total);
  return (
    <section className="grid min-w-0 gap-3" aria-label="Search">
      <label className={SEARCH_FIELD}>
        <Icon name="search" />
        <input
          type="search"
          aria-label="Search Loremark"
          placeholder="Search your Loremark..."
          aria-controls={state === "results" ? listId : undefined}
          value={field}
          onChange={(e) => {
            const text = e.target.value;
            setField(text);
            if (text.trim() === "") typing.change("", true);
            else typing.change(text);
          }}
        />
      </label>
      <p className="sr-only" role="status" aria-live="polite" aria-atomic="true">
        {searchAnnouncement(state, total)}
      </p>
      {state === "loading" ? <Placeholders count={4} /> : null}
      {state === "error" ? (
        <StateMessage title="We couldn't reach your Loremark." description="Something slipped past. Try again in a moment." onRetry={() => query.refetch()} retryLabel="Retry" live={false} />
      ) : null}
      {state === "idle" ? <StateMessage icon={<Icon name="search" />} title="Find any character, place, or rule in your Loremark." live={false} /> : null}
      {state === "disconnected" ? <StateMessage title="Not connected — could not search. Connect a project to search your Loremark." live={false} /> : null}
      {state === "empty" ? <StateMessage title="Nothing in this Loremark matches. Try a different name or spelling." live={false} /> : null}
      {state === "results" ? (
        <div id={listId} className="grid gap-3">
          <p className="m-0 text-sm text-muted-foreground">
            {total} {total === 1 ? "result" : "results"}
          </p>
          {groupResults(results).map((g) => (
            <section key={g.kind} aria-label={kindHeading(g.kind)} className="grid gap-1.5">
              <h3 className="m-0 text-sm font-semibold text-muted-foreground">{kindHeading(g.kind)}</h3>
              <ul className="m-0 grid list-none gap-1 p-0">
                {g.results.map((r, i) => (
                  <li key={`${r.id}-${i}`}>
                    <ResultRow result={r} path={path} />
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      ) : null}
    </section>
  );
}

const ROW = "flex w-full min-w-0 flex-wrap items-center gap-1 rounded-lg border border-border bg-card p-2 text-sm text-foreground";

function iconOf(r: SearchResult): IconName {
  if (r.type === "entity") return entityTypeInfo(r.metadata?.entityType)?.icon ?? "package";
  if (r.type === "rule") return "scale";
  if (r.type === "document") return "document";
  return "package";
}

// The binder id of a result's document, asked once per path and document; an answer for another
// pair than the current one is dropped, and a failure counts as none.
function useResolvedDocument(path: string | null, documentId: string | null): string | null {
  const [answer, setAnswer] = useState<{ key: string; uuid: string | null } | null>(null);
  const key = path && documentId ? JSON.stringify([path, documentId]) : null;
  useEffect(() => {
    if (!key) return;
    let current = true;
    const [projectPath, id] = JSON.parse(key) as [string, string];
    invoke("resolve_external_id", { projectPath, documentId: id }).then(
      (v) => current && setAnswer({ key, uuid: typeof v === "string" ? v : null }),
      () => current && setAnswer({ key, uuid: null }),
    );
    return () => {
      current = false;
    };
  }, [key]);
  return answer && answer.key === key ? answer.uuid : null;
}

function ResultRow({ result, path }: { result: SearchResult; path: string | null }) {
  const store = useAppStoreApi();
  const verified = isVerified(result);
  const uuid = useResolvedDocument(verified ? path : null, verified ? (result.document_id ?? null) : null);
  const [opening, setOpening] = useState(false);
  const [failed, setFailed] = useState(false);
  const finalDraft = platformOfPath(path) === "final_draft";
  const openable = uuid !== null && path !== null;
  const info = result.type === "entity" ? entityTypeInfo(result.metadata?.entityType) : undefined;
  const name = resultName(result);
  const badge = result.type === "entity" ? (info?.label ?? null) : (result.type ?? null);
  const body = (
    <>
      <Icon name={iconOf(result)} />
      <span className="qb-search__name min-w-0 truncate font-semibold">{name}</span>
      {badge ? <Badge variant="outline">{badge}</Badge> : null}
      {result.excerpt ? (
        <span className="basis-full text-[.8125rem] break-words text-muted-foreground">
          {verified ? graphemeCut(result.excerpt, EXCERPT_LIMIT) : "Excerpt not verified against the manuscript"}
        </span>
      ) : null}
      {openable ? <Icon name="external-link" /> : null}
    </>
  );
  if (!openable && result.type !== "entity") return <div className={`qb-search__row ${ROW}`}>{body}</div>;
  const click = () => {
    if (opening) return;
    if (!openable) {
      store.getState().openEntityFromSearch(result.name ?? "");
      return;
    }
    setOpening(true);
    setFailed(false);
    invoke("open_in_native_app", { bundlePath: path, uuid: finalDraft ? "" : uuid })
      .catch(() => setFailed(true))
      .finally(() => setOpening(false));
  };
  // The action leads the row's name and the row's own text follows it, so a name spoken or
  // typed by what the row shows (voice control) still finds the row.
  const action = openable ? `${finalDraft ? "Open script" : "Open document"}: ` : "Find in Loremark: ";
  return (
    <div>
      <button type="button" className={`qb-search__row ${ROW} cursor-pointer text-start hover:bg-accent`} onClick={click}>
        <span className="sr-only">{action}</span>
        {body}
      </button>
      {failed ? (
        <p role="alert" className="m-0 mt-1 text-[.8125rem] text-destructive">
          Couldn't open {finalDraft ? "Final Draft" : "Scrivener"}. Open the project and select the scene manually.
        </p>
      ) : null}
    </div>
  );
}
