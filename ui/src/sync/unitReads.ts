// The units a sync read of the shown manuscript, handed to the views that list them. Every sync
// reads the whole manuscript, and the views used to read it again as soon as the sync ended: each
// automatic check cost the page two whole reads and held two copies of every text. A read waits
// here for one taker and is then let go; only the latest read of a manuscript waits, and a read of
// a manuscript no view shows, or made while no view lists units at all, is never kept: it would
// hold every text of the manuscript until the next sync.
import { createStore } from "zustand/vanilla";

import type { SourceScope, SourceUnitEntry } from "./sourceAdapter";

export interface UnitRead {
  // The save revision the store had observed when the read was asked for: the read is of that
  // save or a later one.
  revision: number;
  scope: string;
  units: SourceUnitEntry[];
}

const reads = createStore<{ byPath: ReadonlyMap<string, UnitRead> }>(() => ({ byPath: new Map() }));
// The views listening for reads: with none, nothing would ever take one.
let takers = 0;

export function scopeKey(scope: SourceScope): string {
  return JSON.stringify([scope.includeResearch, scope.includeNonCompile, scope.excludedUnitIds]);
}

export function offerUnitRead(path: string, read: UnitRead): void {
  if (takers === 0) return;
  const byPath = new Map(reads.getState().byPath);
  byPath.set(path, read);
  reads.setState({ byPath });
}

// The waiting read of `path` made under `scope` and of `revision` or later, which is then no
// longer kept here; null when there is none.
export function takeUnitRead(path: string, scope: string, revision: number): UnitRead | null {
  const read = reads.getState().byPath.get(path);
  if (!read) return null;
  const byPath = new Map(reads.getState().byPath);
  byPath.delete(path);
  reads.setState({ byPath });
  return read.scope === scope && read.revision >= revision ? read : null;
}

export function forgetUnitReads(): void {
  if (reads.getState().byPath.size > 0) reads.setState({ byPath: new Map() });
}

export function waitingUnitReads(): ReadonlyMap<string, UnitRead> {
  return reads.getState().byPath;
}

export function subscribeUnitReads(listener: () => void): () => void {
  takers += 1;
  const off = reads.subscribe(() => listener());
  let live = true;
  return () => {
    if (!live) return;
    live = false;
    takers -= 1;
    off();
    // The last view gone (and none come in its place, as when a view follows another manuscript):
    // what waits has no one left to take it.
    if (takers === 0)
      queueMicrotask(() => {
        if (takers === 0) forgetUnitReads();
      });
  };
}
