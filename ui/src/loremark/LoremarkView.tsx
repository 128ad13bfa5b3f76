// The Loremark tab: what the service knows of the focused source's story, searched by name and
// filtered by type, as expandable cards. Nothing here writes to the service.
import { useQuery } from "@tanstack/react-query";
import { Fragment, memo, useState } from "react";
import { useStore } from "zustand";

import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { ExpandableText } from "../components/ExpandableText";
import { Icon } from "../components/icons";
import { PagedList } from "../components/PagedList";
import { graphemeCut } from "../components/text";
import { Skeleton } from "../components/Skeleton";
import { StateMessage } from "../components/StateMessage";
import { checkedList, reportLeftOut, wellFormedEntity, wellFormedEntityDetail } from "../model/answerShapes";
import { focusedSourcePath } from "../store/appStore";
import { useTypingDebounce } from "./debounce";
import { attributeLines, ENTITY_TYPES, entityTypeInfo, groupEntities, mentionedIn, relationshipLabel, summaryLines, viewStateOf, type Entity } from "./entities";
import { useLookup, type Lookup } from "./lookup";
import { SEARCH_FIELD } from "../components/Input";
import { useAppStoreApi } from "../store/context";

export const ENTITY_LIMIT = 50;
export const ANSWER_FRESH_MS = 60000;
export const ATTRIBUTES_SHOWN = 4;
// A closed card's description is cut to about two lines in the text rather than clipped by the
// stylesheet: a clipped box is a layer of its own, and the Loremark shows many cards at once.
const SUMMARY_LIMIT = 180;
export const DETAIL_FEATURE = "entity_front_matter";
const LOG_CODE = "ui.loremark_items_left_out";
export const DETAIL_FAILED_TEXT = "Couldn't load details. Nothing was read, so this isn't a claim about your manuscript.";

// Also the timeline's notice when neither of its sources answers.
export function UnreachableNotice({ onRetry }: { onRetry: () => unknown }) {
  return (
    <StateMessage
      align="start"
      role="alert"
      icon={<Icon name="warning" />}
      title="We couldn't reach your Loremark."
      description="Nothing was read, so this isn't a claim about your manuscript. Try again in a moment."
      onRetry={onRetry}
      retryLabel="Retry"
    />
  );
}

// A view of the tabs: one column whose header stays while its list scrolls.
export const VIEW = "grid min-w-0 gap-3";

export function Placeholders({ count }: { count: number }) {
  return (
    <div className="grid gap-2" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} className="h-12" />
      ))}
    </div>
  );
}

export function LoremarkView() {
  const store = useAppStoreApi();
  const lookup = useLookup();
  const path = useStore(store, focusedSourcePath);
  const draft = useStore(store, (s) => s.entitySearchDraft);
  const query = useStore(store, (s) => s.entitySearchQuery);
  const typeFilter = useStore(store, (s) => s.entityTypeFilter);
  const typing = useTypingDebounce(
    (text) => store.getState().setEntitySearchQuery(text),
    () => store.getState().setEntitySearchDraft(store.getState().entitySearchQuery),
  );
  const list = useQuery({
    queryKey: ["entities", path, query, typeFilter],
    enabled: lookup !== null && lookup.ready,
    staleTime: ANSWER_FRESH_MS,
    queryFn: async () => {
      const answer = await lookup!.client.getEntities({
        ...(query ? { contextText: query } : {}),
        ...(typeFilter ? { entityTypes: [typeFilter] } : {}),
        limit: ENTITY_LIMIT,
      });
      return { entities: checkedList<Entity>(answer, "entities", wellFormedEntity, LOG_CODE) };
    },
  });
  if (!lookup) {
    return (
      <section className={VIEW} aria-label="Loremark">
        <StateMessage icon={<Icon name="book" />} title="Connect a project to browse characters, places, and more." live={false} />
      </section>
    );
  }
  const entities = list.data?.entities ?? [];
  const state = viewStateOf(true, list, entities.length);
  const pending = draft !== query || list.isFetching;
  return (
    <section className={VIEW} aria-label="Loremark">
      <div className="sticky top-0 z-10 grid gap-2 bg-background pb-2">
        <label className={SEARCH_FIELD}>
          <Icon name="search" />
          <input
            type="search"
            aria-label="Search Loremark"
            placeholder="Search Loremark..."
            value={draft}
            onChange={(e) => {
              store.getState().setEntitySearchDraft(e.target.value);
              typing.change(e.target.value);
            }}
          />
          {draft !== query ? <Icon name="loader" spin /> : null}
        </label>
        <div role="group" aria-label="Filter by type" className="flex flex-wrap gap-1">
          {[{ type: null, plural: "All" }, ...ENTITY_TYPES].map((t) => (
            <Button
              key={t.plural}
              size="xs"
              variant={typeFilter === t.type ? "default" : "outline"}
              aria-pressed={typeFilter === t.type}
              onClick={() => store.getState().setEntityTypeFilter(t.type)}
            >
              {t.plural}
            </Button>
          ))}
        </div>
      </div>
      {state === "error" ? <UnreachableNotice onRetry={() => list.refetch()} /> : null}
      {state === "loading" ? <Placeholders count={4} /> : null}
      {state === "empty" ? <StateMessage icon={<Icon name="book" />} title="Nothing found." live={false} /> : null}
      {state === "results" ? (
        <div className={pending ? "qb-loremark__list grid gap-3 opacity-60" : "qb-loremark__list grid gap-3"} aria-busy={pending || undefined}>
          {pending ? (
            <p role="status" className="m-0 text-sm text-muted-foreground">
              Searching…
            </p>
          ) : null}
          {groupEntities(entities).map((group) => (
            <section key={group.info?.type ?? "other"} aria-label={group.info?.plural ?? "Other"} className="grid gap-1.5">
              {group.info ? <h3 className="m-0 text-sm font-semibold text-muted-foreground">{group.info.plural}</h3> : <h3 className="sr-only">Other</h3>}
              <PagedList items={group.entities} noun="cards" pageSize={ENTITY_LIMIT} renderItem={(e) => <EntityCard key={e.id} entity={e} lookup={lookup} />} />
            </section>
          ))}
        </div>
      ) : null}
    </section>
  );
}

// Drawn once per entity: a further page of the group leaves the cards already shown alone.
const EntityCard = memo(function EntityCard({ entity, lookup }: { entity: Entity; lookup: Lookup }) {
  const [open, setOpen] = useState(false);
  const [detail, setDetail] = useState<{ state: "idle" | "loading" | "failed" } | { state: "loaded"; entity: Entity }>({ state: "idle" });
  const [allAttributes, setAllAttributes] = useState(false);
  const info = entityTypeInfo(entity.type);
  const fetchDetail = () => {
    setDetail({ state: "loading" });
    lookup.client.getEntity(entity.id).then(
      (e) => {
        // A detail of the wrong shape is left out: the card shows what the list gave.
        if (!wellFormedEntityDetail(e)) reportLeftOut(LOG_CODE, 1);
        setDetail({ state: "loaded", entity: wellFormedEntityDetail(e) ? { ...entity, ...(e as Entity), id: entity.id } : entity });
      },
      () => setDetail({ state: "failed" }),
    );
  };
  const toggle = () => {
    const opening = !open;
    setOpen(opening);
    if (opening && detail.state === "idle" && lookup.client.hasFeature(DETAIL_FEATURE)) fetchDetail();
  };
  const shown = detail.state === "loaded" ? detail.entity : entity;
  // Only an open card shows them; most of a long list is closed.
  const attributes = open ? attributeLines(shown) : [];
  const visibleAttributes = allAttributes ? attributes : attributes.slice(0, ATTRIBUTES_SHOWN);
  const mentions = open ? mentionedIn(shown) : [];
  return (
    // The list item is the card, and its closed lines stand in one paragraph: the Loremark may
    // draw many cards at once.
    <>
      <button
        type="button"
        className={`qb-entity-card__header${info ? ` qb-entity-card__header--${info.type}` : ""} qb-chevron-toggle${open ? " qb-chevron-toggle--open" : ""}`}
        aria-expanded={open}
        onClick={toggle}
      >
        <span className="qb-entity-card__name">{entity.name}</span>
        {/* The outlined badge, drawn by the row's own rule: the badge's dozen utilities and data
            attributes would be matched again for every card. */}
        {info ? <span className="qb-badge">{info.label}</span> : null}
        {typeof entity.mention_count === "number" ? ` ${entity.mention_count}×` : null}
      </button>
      {!open ? (
        closedLines(entity)
      ) : detail.state === "loading" ? (
        <div aria-hidden="true">
          <Skeleton className="h-3 min-h-0" />
          <Skeleton className="h-3 min-h-0" />
        </div>
      ) : detail.state === "failed" ? (
        <div role="alert" className="qb-entity-card__body">
          <p>{DETAIL_FAILED_TEXT}</p>
          <Button size="sm" variant="outline" onClick={fetchDetail}>
            Retry
          </Button>
        </div>
      ) : (
        <div className="qb-entity-card__body">
          {shown.aliases?.length ? <p>aka {shown.aliases.join(", ")}</p> : null}
          {shown.description ? (
            <p>
              <ExpandableText text={shown.description} limit={200} expandLabel="Show the full description" />
            </p>
          ) : null}
          {attributes.length ? (
            <ul className="qb-entity-card__attributes m-0 grid list-none gap-0.5 p-0">
              {visibleAttributes.map((a) => (
                <li key={a.name}>
                  {a.name}: {a.value}
                  {a.from ? <em> from {a.from}</em> : null}
                </li>
              ))}
            </ul>
          ) : null}
          {attributes.length > ATTRIBUTES_SHOWN ? (
            <Button size="xs" variant="ghost" onClick={() => setAllAttributes((a) => !a)}>
              {allAttributes ? "Show fewer" : `+${attributes.length - ATTRIBUTES_SHOWN} more`}
            </Button>
          ) : null}
          {shown.relationships?.length ? (
            <div className="mt-1 flex items-start gap-1.5">
              <Icon name="link" className="mt-0.5 text-muted-foreground" />
              <span className="sr-only">Relationships:</span>
              <ul className="m-0 grid list-none gap-0.5 p-0">
                {shown.relationships.map((r, i) => {
                  const l = relationshipLabel(r);
                  return (
                    <li key={i}>
                      <strong>{l.label}</strong> {l.target}
                    </li>
                  );
                })}
              </ul>
            </div>
          ) : null}
          {mentions.length ? (
            <div className="qb-entity-card__mentions-in mt-1 flex flex-wrap items-center gap-1">
              <Icon name="document" /> Mentioned in{" "}
              {mentions.map((m) => (
                <Badge key={m} variant="secondary">
                  {m}
                </Badge>
              ))}
            </div>
          ) : null}
        </div>
      )}
    </>
  );
});

// A plain call, not a component of its own: one fewer for React to keep per card.
function closedLines(entity: Entity) {
  const lines = [...(entity.description ? [graphemeCut(entity.description, SUMMARY_LIMIT)] : []), ...summaryLines(entity.summary_attributes).map((l) => `${l.name}: ${l.text}`)];
  if (lines.length === 0) return null;
  return (
    <p className="qb-entity-card__line">
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 ? <br /> : null}
          {line}
        </Fragment>
      ))}
    </p>
  );
}
