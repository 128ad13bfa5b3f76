import { describe, expect, it } from "vitest";

import type { ManuscriptSummary } from "../../src/linking/analysis";
import { BookCreation, countText, cueNames, cuesSentence, readSentence, syncSentence, type BookSource } from "../../src/onboarding/bookChoice";
import type { Project } from "../../src/projects/projects";

const summary = (patch: Partial<ManuscriptSummary>): ManuscriptSummary => ({ kind: "scrivener", title: "T", includedUnits: 12, skippedUnits: 0, chapters: 3, scenes: 10, ...patch });

describe("the preview's count sentences", () => {
  it.each([
    [summary({}), "Quenbrix will read 12 manuscript sections from this manuscript.", "3 chapters and 10 scenes will sync. Nothing was set aside."],
    [
      summary({ includedUnits: 1, chapters: 1, scenes: 1, skippedUnits: 2 }),
      "Quenbrix will read 1 manuscript section from this manuscript.",
      "1 chapter and 1 scene will sync. 2 set aside as notes, research, or do-not-compile text.",
    ],
    [
      summary({ kind: "final_draft", chapters: 0, scenes: 12, skippedUnits: 1 }),
      "Quenbrix will read 12 manuscript sections from this manuscript.",
      "12 scenes will sync. 1 set aside as unrecognized notes.",
    ],
    [summary({ kind: "final_draft", includedUnits: 1, chapters: 0, scenes: 0 }), "Quenbrix will read 1 manuscript section from this manuscript.", "0 scenes will sync. Nothing was set aside."],
  ])("%#", (s, read, sync) => {
    expect(readSentence(s)).toBe(read);
    expect(syncSentence(s)).toBe(sync);
  });

  it("names at most six cues", () => {
    expect(cuesSentence(1)).toBe("Quenbrix recognised 1 character cue in this manuscript.");
    expect(cueNames(["A", "B"])).toBe("A, B");
    expect(cueNames(["A", "B", "C", "D", "E", "F", "G"])).toBe("A, B, C, D, E, F, …");
    expect(countText(2, "document")).toBe("2 documents");
  });
});

// A service whose creation may make the book and then lose the answer.
function service(initial: Project[]) {
  const books = [...initial];
  let listed = [...initial];
  const failures: ("before" | "after")[] = [];
  let creates = 0;
  const source: BookSource = {
    projects: () => listed,
    refresh: async () => (listed = [...books]),
    createProject: async (name) => {
      creates += 1;
      const mode = failures.shift();
      if (mode === "before") throw new Error("HTTP 502");
      const book = { id: `p${books.length + 1}`, name };
      books.push(book);
      if (mode === "after") throw new Error("network request failed");
      return book;
    },
  };
  return { books, failures, source, creates: () => creates };
}

describe("creating a book", () => {
  it("makes the book once when the answer of a creation that did make it was lost", async () => {
    const s = service([{ id: "p1", name: "Winter" }]);
    s.failures.push("after");
    const creation = new BookCreation();
    await expect(creation.create("  Summer ", s.source)).rejects.toThrow();
    expect(await creation.create("Summer", s.source)).toEqual({ id: "p2", name: "Summer" });
    expect(s.creates()).toBe(1);
    expect(s.books.map((b) => b.name)).toEqual(["Winter", "Summer"]);
  });

  it("does not take a book that was already there, nor one of another name, for the lost one", async () => {
    const s = service([{ id: "p1", name: "Summer" }]);
    s.failures.push("before", "after");
    const creation = new BookCreation();
    await expect(creation.create("Summer", s.source)).rejects.toThrow();
    await expect(creation.create("Summer", s.source)).rejects.toThrow();
    // The second attempt made p2 and lost its answer; a third takes it and creates nothing.
    expect(await creation.create("Summer", s.source)).toEqual({ id: "p2", name: "Summer" });
    expect(s.creates()).toBe(2);
    const renamed = service([]);
    renamed.failures.push("after");
    const other = new BookCreation();
    await expect(other.create("Spring", renamed.source)).rejects.toThrow();
    expect(await other.create("Autumn", renamed.source)).toEqual({ id: "p2", name: "Autumn" });
  });

  it("does nothing for a blank name or while a creation runs", async () => {
    const s = service([]);
    const creation = new BookCreation();
    expect(await creation.create("   ", s.source)).toBeNull();
    const first = creation.create("A", s.source);
    expect(await creation.create("A", s.source)).toBeNull();
    await first;
    expect(s.creates()).toBe(1);
  });

  it("keeps looking for the lost book when the refresh itself fails", async () => {
    const s = service([]);
    s.failures.push("after");
    const creation = new BookCreation();
    await expect(creation.create("A", s.source)).rejects.toThrow();
    const refresh = s.source.refresh;
    s.source.refresh = () => Promise.reject(new Error("offline"));
    await expect(creation.create("A", s.source)).rejects.toThrow("offline");
    s.source.refresh = refresh;
    expect(await creation.create("A", s.source)).toEqual({ id: "p1", name: "A" });
    expect(s.creates()).toBe(1);
  });
});
