// The texts of the preview's counts and the creation of a new book that never makes two: a
// creation whose answer was lost may still have made the book, so the next attempt looks for it
// among the books that were not there before the first one.
import type { ManuscriptSummary } from "../linking/analysis";
import type { Project } from "../projects/projects";

export function countText(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function readSentence(summary: ManuscriptSummary): string {
  return `Quenbrix will read ${countText(summary.includedUnits, "manuscript section")} from this manuscript.`;
}

export function syncSentence(summary: ManuscriptSummary): string {
  const scrivener = summary.kind === "scrivener";
  const syncs = scrivener ? `${countText(summary.chapters, "chapter")} and ${countText(summary.scenes, "scene")} will sync. ` : `${countText(summary.scenes, "scene")} will sync. `;
  const aside = summary.skippedUnits > 0 ? `${summary.skippedUnits} set aside${scrivener ? " as notes, research, or do-not-compile text" : " as unrecognized notes"}.` : "Nothing was set aside.";
  return syncs + aside;
}

export function cuesSentence(count: number): string {
  return `Quenbrix recognised ${countText(count, "character cue")} in this manuscript.`;
}

export function cueNames(names: readonly string[]): string {
  return names.slice(0, 6).join(", ") + (names.length > 6 ? ", …" : "");
}

export interface BookSource {
  projects(): readonly Project[];
  refresh(): Promise<readonly Project[]>;
  createProject(name: string): Promise<Project>;
}

export class BookCreation {
  #known: Set<string> | null = null;
  #running = false;

  get running(): boolean {
    return this.#running;
  }

  // The book's id, or null when nothing was done (empty name, a creation already running).
  // A failure rejects and keeps what is needed to find the book the failed attempt may have made.
  async create(rawName: string, source: BookSource): Promise<Project | null> {
    const name = rawName.trim();
    if (this.#running || name === "") return null;
    this.#running = true;
    try {
      if (this.#known !== null) {
        const known = this.#known;
        const listed = await source.refresh();
        const found = listed.find((p) => !known.has(p.id) && p.name === name);
        if (found) {
          this.#known = null;
          return found;
        }
        this.#known = new Set(listed.map((p) => p.id));
      } else {
        this.#known = new Set(source.projects().map((p) => p.id));
      }
      const made = await source.createProject(name);
      this.#known = null;
      return made;
    } finally {
      this.#running = false;
    }
  }
}
