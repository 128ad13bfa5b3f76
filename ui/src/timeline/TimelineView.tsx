// The Timeline tab: the story's events of the focused source's project on one vertical line, from
// the service's timeline or, while that fails, from the Loremark's event entities. It says plainly
// whether the order is the story's chronology or only the order the service gave.
import { useQuery } from "@tanstack/react-query";
import { memo, useId, useMemo, useState } from "react";
import { useStore } from "zustand";

import { findingsOfResult } from "../client/finding";
import type { CheckResult } from "../client/requests";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { graphemeCut } from "../components/text";
import { Icon } from "../components/icons";
import { PagedList } from "../components/PagedList";
import { StateMessage } from "../components/StateMessage";
import { OpenInAppButton } from "../findings/OpenInApp";
import { ANSWER_FRESH_MS, UnreachableNotice } from "../loremark/LoremarkView";
import { viewStateOf } from "../loremark/entities";
import { useLookup } from "../loremark/lookup";
import { checkedList, isRecord, wellFormedEntity, wellFormedTimelineEvent } from "../model/answerShapes";
import { unitChoiceLabel } from "../model/findings";
import { platformOfPath } from "../model/ids";
import { sceneTitleShown } from "../model/screenplay";
import { focusedSourcePath, validationStateOf } from "../store/appStore";
import { ALL, NO_UNIT, countLine, filterEntries, filterOptions, timelineFromAnswer, timelineFromEntities, type TimelineEntry, type TimelineFilters } from "./entries";
import { Select } from "../components/Select";
import { Skeleton } from "../components/Skeleton";
import { useAppStoreApi } from "../store/context";

export const EVENT_LIMIT = 100;
export const EVENTS_PER_PAGE = 50;
// A closed entry's description is cut to about one line in the text rather than clipped by the
// stylesheet: a clipped box is a layer of its own, and a long timeline has hundreds.
const SUMMARY_LIMIT = 90;

export function TimelineView() {
  const store = useAppStoreApi();
  const lookup = useLookup();
  const path = useStore(store, focusedSourcePath);
  const results = useStore(store, (s) => (path ? validationStateOf(s, path).results : null));
  const enabled = lookup !== null && lookup.ready;
  const timeline = useQuery({
    queryKey: ["timeline", path],
    enabled,
    staleTime: ANSWER_FRESH_MS,
    queryFn: async () => {
      const answer = await lookup!.client.getTimeline({ limit: EVENT_LIMIT });
      const events = checkedList(answer, "events", wellFormedTimelineEvent, "ui.timeline_items_left_out");
      return isRecord(answer) ? { ...answer, events } : { events };
    },
  });
  const fallback = useQuery({
    queryKey: ["timeline-events-fallback", path],
    enabled: enabled && timeline.isError,
    staleTime: ANSWER_FRESH_MS,
    queryFn: async () => ({
      entities: checkedList(await lookup!.client.getEntities({ entityTypes: ["event"], limit: EVENT_LIMIT }), "entities", wellFormedEntity, "ui.timeline_items_left_out"),
    }),
  });
  const findings = useMemo(() => findingsOfResult((results ?? null) as CheckResult | null), [results]);
  const fromTimeline = !timeline.isError;
  const source = fromTimeline ? timeline : fallback;
  const built = useMemo(
    () => (fromTimeline ? timelineFromAnswer(timeline.data, findings) : timelineFromEntities(fallback.data, findings)),
    [fromTimeline, timeline.data, fallback.data, findings],
  );
  const state = viewStateOf(lookup !== null, source, built.entries.length);
  const retry = () => {
    void timeline.refetch();
    if (timeline.isError) void fallback.refetch();
  };
  return (
    <section className="grid min-w-0 gap-3" aria-label="Timeline">
      {state === "disconnected" ? <StateMessage icon={<Icon name="clock" />} title="Connect a project to visualize your story's timeline." live={false} /> : null}
      {state === "error" ? <UnreachableNotice onRetry={retry} /> : null}
      {state === "loading" ? (
        <div className="grid gap-3" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <div key={i} className="grid grid-cols-[.75rem_1fr] items-start gap-2">
              <Skeleton className="size-3 min-h-0 rounded-full" />
              <div className="grid gap-1.5">
                <Skeleton className="h-3" />
                <Skeleton className="h-12" />
              </div>
            </div>
          ))}
        </div>
      ) : null}
      {state === "empty" ? <StateMessage icon={<Icon name="clock" />} title="No events found. Events are extracted from your Loremark as your manuscript is processed." live={false} /> : null}
      {state === "results" ? <TimelineResults path={path} entries={built.entries} ordering={built.ordering} total={built.total} fromTimeline={fromTimeline} /> : null}
    </section>
  );
}

const START: TimelineFilters = { character: ALL, location: ALL, unit: ALL };

function TimelineResults(props: { path: string | null; entries: TimelineEntry[]; ordering: string; total: number | null; fromTimeline: boolean }) {
  const { path, entries, ordering, total, fromTimeline } = props;
  const [filters, setFilters] = useState<TimelineFilters>(START);
  const platform = platformOfPath(path);
  // A script's scenes are listed by their headings as the script shows them, in capitals; the
  // choice itself stays the stored title the entries carry.
  const script = platform === "final_draft";
  const options = useMemo(() => filterOptions(entries, script), [entries, script]);
  const shown = useMemo(() => filterEntries(entries, filters, script), [entries, filters, script]);
  const chronological = ordering === "chronological";
  const unitShown = (unit: string) => (unit === NO_UNIT ? unit : sceneTitleShown(unit, script));
  const choices = [
    { key: "character" as const, label: "Character", values: options.characters, shownAs: (v: string) => v },
    { key: "location" as const, label: "Location", values: options.locations, shownAs: (v: string) => v },
    { key: "unit" as const, label: unitChoiceLabel(platform), values: options.units, shownAs: unitShown },
  ].filter((c) => c.values.length >= 2);
  return (
    <>
      <header className="grid gap-1">
        <h2 className="m-0 flex items-center gap-1 text-base font-semibold">
          <Icon name={chronological ? "clock" : "numbered-list"} /> {chronological ? "Story chronology" : "Source order"}
        </h2>
        <p className="m-0 text-sm text-muted-foreground">
          {chronological
            ? "Ordered by the dates established in your Loremark."
            : "Shown in the order Quenbrix returned these events — they carry no in-world dates, so Quenbrix won't imply when they happen."}
        </p>
        <p className="m-0 text-sm text-muted-foreground">{countLine({ total }, fromTimeline, entries.length, shown)}</p>
      </header>
      {choices.length ? (
        <div className="flex flex-wrap gap-3">
          {choices.map((c) => (
            <FilterChoice key={c.key} label={c.label} values={c.values} shownAs={c.shownAs} value={filters[c.key]} onChange={(v) => setFilters((f) => ({ ...f, [c.key]: v }))} />
          ))}
        </div>
      ) : null}
      {shown.length === 0 ? (
        <p className="m-0 text-sm text-muted-foreground">No events match the selected filters.</p>
      ) : (
        <PagedList className="qb-timeline__line" items={shown} noun="events" pageSize={EVENTS_PER_PAGE} renderItem={(e) => <EventEntry key={e.id} entry={e} path={path} script={script} />} />
      )}
    </>
  );
}

function FilterChoice(props: { label: string; values: string[]; shownAs: (v: string) => string; value: string; onChange: (v: string) => void }) {
  const { label, values, shownAs, value, onChange } = props;
  const id = useId();
  return (
    <span className="flex min-w-0 items-center gap-1.5 text-sm">
      <label htmlFor={id}>{label}</label>
      <Select id={id} className="max-w-48" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value={ALL}>All</option>
        {values.map((v) => (
          <option key={v} value={v}>
            {shownAs(v)}
          </option>
        ))}
      </Select>
    </span>
  );
}

// Drawn once per entry: a further page of the list leaves the entries already shown alone.
const EventEntry = memo(function EventEntry({ entry, path, script }: { entry: TimelineEntry; path: string | null; script: boolean }) {
  const store = useAppStoreApi();
  const [open, setOpen] = useState(false);
  const documentId = (entry.finding?.provenance as { document_id?: string } | null)?.document_id ?? entry.excerptDocumentId;
  return (
    // The button is the card, and the dot on the line and the unit's document icon are drawn by
    // the stylesheet: a long timeline lays out hundreds of these entries at once.
    <>
      <button type="button" className={entry.hasConflict ? "qb-event qb-event--conflict" : "qb-event"} data-event={entry.id} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {entry.date ? <span className="qb-event__date">{entry.date}</span> : null}
        <span className="qb-event__name">{entry.name}</span>
        {entry.hasConflict ? (
          <Badge variant="destructive">
            <Icon name="warning" /> Conflict
          </Badge>
        ) : null}
        {entry.sourceUnit ? <span className="qb-event__unit">{sceneTitleShown(entry.sourceUnit, script)}</span> : null}
        {!open && entry.description ? graphemeCut(entry.description, SUMMARY_LIMIT) : null}
      </button>
      {open ? (
        <div className="qb-event__body">
          {entry.description ? <p>{entry.description}</p> : null}
          {entry.finding ? <p className="qb-event__finding">{entry.finding.message}</p> : null}
          {documentId && path ? <OpenInAppButton platform={platformOfPath(path)} projectPath={path} documentId={documentId} /> : null}
          {entry.entityId && entry.name ? (
            <Button size="sm" variant="outline" onClick={() => store.getState().openEntityFromSearch(entry.name)}>
              <Icon name="search" /> Find in Loremark
            </Button>
          ) : null}
        </div>
      ) : null}
    </>
  );
});
