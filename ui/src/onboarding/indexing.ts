// The first upload of a newly linked manuscript, as the indexing step shows it: a walk over its
// sections while the upload runs, held one short of the end until the upload has answered, then
// the service's reading of what it received.
import { createStore } from "zustand/vanilla";

import type { IngestionState, SyncedDocument } from "../checks/ports";
import { isSyncedDocument } from "../checks/runner";
import { noticeCodeForError } from "../notices/catalogue";
import type { AnalysisUnit } from "../linking/analysis";

export type IndexingStatus = "idle" | "indexing" | "pending" | "processing" | "done" | "error";

export interface IndexingState {
  status: IndexingStatus;
  completed: number;
  total: number;
  currentTitle: string | null;
  error: string | null;
  failureCode: string | null;
  ingestion: IngestionState | null;
}

export const INDEXING_FAILED_TEXT = "Quenbrix couldn't sync your manuscript. Make sure you're signed in and connected, then try again.";

const idle = (): IndexingState => ({ status: "idle", completed: 0, total: 0, currentTitle: null, error: null, failureCode: null, ingestion: null });

const hasReadableFields = (v: unknown) => !!v && typeof v === "object" && "ingestion" in v && "documentIds" in v && "content" in v;

const yieldOnce = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

export class IndexingRun {
  // Held as every side store of the interface holds its state.
  readonly state = createStore<IndexingState>(() => idle());
  #running = false;

  getState = (): IndexingState => this.state.getState();

  subscribe = (listener: () => void): (() => void) => this.state.subscribe(() => listener());

  #set(patch: Partial<IndexingState>): void {
    this.state.setState(patch);
  }

  get running(): boolean {
    return this.#running;
  }

  async run(units: readonly AnalysisUnit[], commit: () => Promise<unknown>, options: { waitUntilReady(answer: SyncedDocument): Promise<boolean> }): Promise<void> {
    if (this.#running || units.length === 0) return;
    this.#running = true;
    try {
      const total = units.length;
      this.#set({ status: "indexing", total, completed: 0, error: null, failureCode: null, ingestion: null });
      const upload = commit().then(
        (answer) => ({ ok: true as const, answer }),
        (error: unknown) => ({ ok: false as const, error }),
      );
      for (let i = 0; i < units.length; i += 1) {
        this.#set({ currentTitle: units[i].title });
        await yieldOnce();
        this.#set({ completed: Math.min(i + 1, Math.max(total - 1, 0)) });
      }
      const outcome = await upload;
      if (!outcome.ok) {
        this.#set({ failureCode: noticeCodeForError(outcome.error), error: INDEXING_FAILED_TEXT, status: "error" });
        return;
      }
      const answer = outcome.answer;
      const ingestion: IngestionState = isSyncedDocument(answer) ? answer.ingestion : "queued";
      this.#set({ completed: total, currentTitle: null, ingestion });
      if (ingestion === "pending_publish") {
        this.#set({ status: "pending" });
      } else if (ingestion === "ready") {
        this.#set({ status: "done" });
      } else {
        this.#set({ status: "processing" });
        if (hasReadableFields(answer)) {
          const ready = await options.waitUntilReady(answer as SyncedDocument).catch(() => false);
          if (ready) this.#set({ ingestion: "ready", status: "done" });
        }
      }
    } finally {
      this.#running = false;
    }
  }
}
