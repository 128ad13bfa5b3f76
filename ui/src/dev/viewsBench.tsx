// End-to-end builds only: the Loremark's typing and the cost of drawing entity cards and timeline
// events, measured inside the program's own web engine against plain lists of the same items
// drawn in the same run. bench/views_speed.py drives it.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { ENTITY_TYPES, type Entity } from "../loremark/entities";
import { LoremarkView } from "../loremark/LoremarkView";
import { LookupProvider, type LookupClient } from "../loremark/lookup";
import { createAppStore } from "../store/appStore";
import { TimelineView } from "../timeline/TimelineView";
import { StoreProvider } from "../store/context";

const ENTITIES: Entity[] = Array.from({ length: 120 }, (_, i) => ({
  id: `ent-${i}`,
  name: `Entity ${i}`,
  type: ENTITY_TYPES[i % ENTITY_TYPES.length].type,
  description: `Entity ${i} appears in the harbour scenes and is remembered by the lantern keeper.`,
  mention_count: i % 9,
  summary_attributes: { role: [{ value: "witness" }, { value: i }] },
}));

const EVENTS = Array.from({ length: 250 }, (_, i) => ({
  id: `ev-${i}`,
  name: `Event ${i}`,
  description: `Event ${i} happens at the harbour while the bells ring.`,
  timestamp_normalized: `day ${i + 1}`,
  participants: [`Person ${i % 7}`],
  location: `Place ${i % 5}`,
  excerpt_document_name: `Chapter ${(i % 12) + 1}`,
}));

function client(answers: Partial<LookupClient>, requests: unknown[] = []): LookupClient {
  return {
    getEntities: async (o) => (requests.push(o), { entities: ENTITIES }),
    getEntity: async (id) => ({ id }),
    search: async () => ({ results: [], total: 0 }),
    getTimeline: async () => ({ events: EVENTS, total: EVENTS.length, ordering_basis: "chronological" }),
    hasFeature: () => false,
    ...answers,
  };
}

function withData(el: ReactElement, key: unknown[], data: unknown, lookup: LookupClient): ReactElement {
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  queries.setQueryData(key, data);
  return (
    <QueryClientProvider client={queries}>
      <LookupProvider lookup={{ client: lookup, ready: true }}>{el}</LookupProvider>
    </QueryClientProvider>
  );
}

// Five draws, each committed and laid out, in milliseconds per draw (the engine's clock is coarse);
// `after` runs inside the measured time.
function drawTime(make: () => ReactElement, after?: (host: HTMLElement) => void): number {
  const DRAWS = 5;
  const hosts = Array.from({ length: DRAWS }, () => {
    const host = document.createElement("div");
    document.body.append(host);
    return { host, root: createRoot(host) };
  });
  const start = performance.now();
  for (const { host, root } of hosts) {
    flushSync(() => root.render(make()));
    after?.(host);
    void host.offsetHeight;
  }
  const took = (performance.now() - start) / DRAWS;
  for (const { host, root } of hosts) {
    flushSync(() => root.unmount());
    host.remove();
  }
  return took;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The plain lists show the same texts as the views, one list item each.
function PlainList({ items }: { items: { id: string; name: string; texts: string[] }[] }) {
  return (
    <ul>
      {items.map((x) => (
        <li key={x.id}>
          <strong>{x.name}</strong> {x.texts.join(" ")}
        </li>
      ))}
    </ul>
  );
}

const cardTexts = ENTITIES.map((e) => ({
  id: e.id,
  name: e.name ?? "",
  texts: [ENTITY_TYPES.find((t) => t.type === e.type)?.label ?? "", `${e.mention_count}×`, e.description ?? "", `role: witness, ${e.id.slice(4)}`],
}));
const eventTexts = EVENTS.map((e) => ({ id: e.id, name: e.name, texts: [e.timestamp_normalized, e.excerpt_document_name, e.description] }));

// Presses "Show more" until every event is drawn, so all 250 stand against the plain list's 250.
function showAll(host: HTMLElement): void {
  for (;;) {
    const more = [...host.querySelectorAll("button")].find((b) => b.textContent?.startsWith("Show more"));
    if (!more) return;
    flushSync(() => more.click());
  }
}

export function renderRatios(rounds = 15): Record<string, number> {
  const store = createAppStore({ storage: null, writes: false });
  const lookup = client({});
  const cards = () =>
    withData(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      ["entities", null, "", null],
      { entities: ENTITIES },
      lookup,
    );
  const events = () =>
    withData(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      ["timeline", null],
      { events: EVENTS, total: EVENTS.length, ordering_basis: "chronological" },
      lookup,
    );
  const plainCards = () => <PlainList items={cardTexts} />;
  const plainEvents = () => <PlainList items={eventTexts} />;
  // The views' own cost apart from their rows: the same views with one row of each kind.
  const fewCards = () =>
    withData(
      <StoreProvider store={store}>
        <LoremarkView />
      </StoreProvider>,
      ["entities", null, "", null],
      { entities: ENTITIES.slice(0, 6) },
      lookup,
    );
  const fewEvents = () =>
    withData(
      <StoreProvider store={store}>
        <TimelineView />
      </StoreProvider>,
      ["timeline", null],
      { events: EVENTS.slice(0, 2), total: 2, ordering_basis: "chronological" },
      lookup,
    );
  const t = { cards: [] as number[], plainCards: [] as number[], events: [] as number[], plainEvents: [] as number[], fewCards: [] as number[], fewEvents: [] as number[] };
  // Alternated, after one warm-up of each, so the engine's state is shared alike.
  for (let i = -1; i < rounds; i += 1) {
    const row = [drawTime(cards), drawTime(plainCards), drawTime(events, showAll), drawTime(plainEvents), drawTime(fewCards), drawTime(fewEvents)];
    if (i < 0) continue;
    t.fewCards.push(row[4]);
    t.fewEvents.push(row[5]);
    t.cards.push(row[0]);
    t.plainCards.push(row[1]);
    t.events.push(row[2]);
    t.plainEvents.push(row[3]);
  }
  const drawnCards = drawCount(cards, ".qb-entity-card__header");
  const drawnEvents = drawCount(events, ".qb-event", showAll);
  return {
    cardsMs: median(t.cards),
    plainCardsMs: median(t.plainCards),
    eventsMs: median(t.events),
    plainEventsMs: median(t.plainEvents),
    fewCardsMs: median(t.fewCards),
    fewEventsMs: median(t.fewEvents),
    cardsRatio: median(t.cards) / median(t.plainCards),
    eventsRatio: median(t.events) / median(t.plainEvents),
    drawnCards,
    drawnEvents,
  };
}

function drawCount(make: () => ReactElement, selector: string, after?: (host: HTMLElement) => void): number {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(make()));
  after?.(host);
  const n = host.querySelectorAll(selector).length;
  flushSync(() => root.unmount());
  host.remove();
  return n;
}

// Types the text into the Loremark's search box a key every `gapMs`, as a quick writer does, and
// answers how many list requests carried any part of it once the pause has passed.
export async function typingRequests(text: string, gapMs = 40): Promise<{ requests: number; full: number }> {
  const store = createAppStore({ storage: null, writes: false });
  const requests: { contextText?: string }[] = [];
  const lookup = client({}, requests);
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  flushSync(() =>
    root.render(
      withData(
        <StoreProvider store={store}>
          <LoremarkView />
        </StoreProvider>,
        ["entities", null, "", null],
        { entities: ENTITIES },
        lookup,
      ),
    ),
  );
  const input = host.querySelector('input[aria-label="Search Loremark"]') as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  for (let i = 1; i <= text.length; i += 1) {
    setter.call(input, text.slice(0, i));
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((r) => setTimeout(r, gapMs));
  }
  await new Promise((r) => setTimeout(r, 800));
  const typed = requests.filter((r) => r.contextText);
  root.unmount();
  host.remove();
  return { requests: typed.length, full: typed.filter((r) => r.contextText === text).length };
}
