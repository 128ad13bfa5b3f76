import { describe, expect, it } from "vitest";

import { checkEndReaction, coverageSummary, freshnessNote, isCleanResult, notSentItems } from "../../src/dashboard/coverage";
import { usDateTime } from "../../src/model/dates";

const clock = (t: number) => `T${t}`;

describe("the coverage summary of a clean result", () => {
  const base = { is_valid: true, errors: [], warnings: [], info: [] };
  it.each([
    [
      "three unexamined rules",
      { ...base, rules_checked: 12, rules_unexamined: 3 },
      "Check finished in part",
      "3 established facts were not checked against this text, so this is not an all-clear.",
      ["12 rules checked", "3 established facts not checked", "Scope: full project"],
    ],
    [
      "one unexamined rule",
      { ...base, rules_checked: 12, rules_unexamined: 1 },
      "Check finished in part",
      "1 established fact was not checked against this text, so this is not an all-clear.",
      ["12 rules checked", "1 established fact not checked", "Scope: full project"],
    ],
    [
      "not valid without errors",
      { ...base, is_valid: false, rules_checked: 12 },
      "Check finished in part",
      "We could not confirm that every established fact was checked against this text, so this is not an all-clear.",
      ["Rules checked: unknown", "Scope: full project"],
    ],
    ["no rule count", { ...base }, "Coverage unknown", "The check ran, but how many canon rules it applied is unknown.", ["Rules checked: unknown", "Scope: full project"]],
    [
      "no rules",
      { ...base, rules_checked: 0, rules_unexamined: 0 },
      "No established facts were checked",
      "This run did not check any established facts, so this is not an all-clear.",
      ["0 rules checked", "Scope: full project"],
    ],
    [
      "every rule examined",
      { ...base, rules_checked: 7, rules_unexamined: 0, units_checked: 4 },
      "No issues found in the checks that ran",
      null,
      ["7 rules checked", "4 units checked", "Scope: full project"],
    ],
  ])("%s", (_name, result, title, detail, items) => {
    const s = coverageSummary(result, null, clock);
    expect([s.title, s.detail, s.items]).toEqual([title, detail, items]);
    expect(s.allClear).toBe(title === "No issues found in the checks that ran");
  });

  it("lists the scope, the check time, the canon version and the families", () => {
    const s = coverageSummary(
      { is_valid: true, errors: [], rules_checked: 2, checked_at: "2026-03-04T15:05:00Z", canon_version: "v9", check_families_run: ["names", "dates"], check_families_not_run: ["travel"] },
      "Chapter 2",
      clock,
    );
    expect(s.items).toEqual(["2 rules checked", "Scope: Chapter 2", `Checked at T${Date.UTC(2026, 2, 4, 15, 5)}`, "Canon version v9", "Checks run: names, dates", "Not run: travel"]);
    expect(coverageSummary({ rules_checked: 2, checked_at: "yesterday", check_families_run: [] }, null, clock).items).toEqual(["2 rules checked", "Scope: full project"]);
  });

  it("counts a result as clean only when it exists, did not fail, is not running and has no findings", () => {
    const complete = { results: {}, status: "complete" as const };
    expect(isCleanResult(complete, "current", 0)).toBe(true);
    expect(isCleanResult(complete, "current", 2)).toBe(false);
    expect(isCleanResult({ results: {}, status: "error" }, "failed", 0)).toBe(false);
    expect(isCleanResult({ results: {}, status: "validating" }, "validating", 0)).toBe(false);
    expect(isCleanResult({ results: null, status: "complete" }, "not_validated", 0)).toBe(false);
  });
});

describe("the freshness note", () => {
  const v = { completedAt: null, completedPartial: false, completedSaveRevision: null, status: "idle" as const };
  const line = (n: ReturnType<typeof freshnessNote>) => (n.checked ? `${n.checked.before}${n.checked.time?.text ?? ""}${n.checked.after}` : null);

  it.each([
    ["never checked", v, 0, "Not checked yet in this session."],
    ["checked at the last save", { ...v, completedAt: "2026-03-04T15:05:00Z", completedSaveRevision: 2 }, 2, "Checked as of your last save, T1772636700000."],
    [
      "partly checked before a newer save",
      { ...v, completedAt: "2026-03-04T15:05:00Z", completedSaveRevision: 2, completedPartial: true },
      3,
      "Partly checked as of an earlier save, T1772636700000. Newer saves have not been checked.",
    ],
    ["checked without a revision or a readable time", { ...v, completedAt: "soon" }, 5, "Checked."],
  ])("%s", (_name, state, observed, text) => {
    const note = freshnessNote(state, observed, clock);
    expect(note.lead).toBe("Checks read the saved file. Save in your writing app before checking.");
    expect(line(note)).toBe(text);
  });

  it("carries the ISO time beside the shown one and says when the latest check did not finish", () => {
    const note = freshnessNote({ ...v, completedAt: "2026-03-04T15:05:00Z", completedSaveRevision: 1, status: "error" }, 1, clock);
    expect(note.checked?.time?.iso).toBe("2026-03-04T15:05:00Z");
    expect(note.failed).toBe(true);
  });

  // The engine's own characters, never normalised: ICU's data puts a narrow no-break space before
  // the day period, which some engines' formatters turn back into a plain one.
  it("shows the time in US English with a medium date and a short time", () => {
    const utc = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short", timeZone: "UTC" });
    const gap = /3:05(.)PM$/u.exec(utc.format(Date.UTC(2026, 2, 4, 15, 5)))?.[1];
    expect(["\u202f", " "]).toContain(gap);
    expect(usDateTime(Date.UTC(2026, 2, 4, 15, 5), utc)).toBe(`Mar 4, 2026, 3:05${gap}PM`);
    expect(usDateTime(Date.UTC(2026, 11, 31, 0, 0), utc)).toBe(`Dec 31, 2026, 12:00${gap}AM`);
  });
});

describe("what a check's end announces and where the focus goes", () => {
  it.each([
    ["validating", "complete", 0, true, "Validation complete. No issues found.", "results"],
    ["validating", "complete", 1, true, "Validation complete. 1 issue found.", "results"],
    ["validating", "complete", 4, false, "Validation complete. 4 issues found.", null],
    ["validating", "error", 0, true, null, "error"],
    ["pending_ingestion", "error", 0, true, null, "error"],
    ["validating", "error", 0, false, null, null],
    ["validating", "pending_ingestion", 0, true, null, null],
    ["complete", "complete", 2, true, null, null],
    ["idle", "error", 0, true, null, null],
    [null, "complete", 2, true, null, null],
  ] as const)("%s -> %s with %i findings, focus free %s", (previous, next, findings, free, announcement, focus) => {
    expect(checkEndReaction(previous, next, findings, free)).toEqual({ announcement, focus });
  });
});

describe("the items that were not sent", () => {
  it("is unknown before any sync, empty when nothing was left out, and lists set-aside then unreadable items", () => {
    expect(notSentItems(undefined)).toBeNull();
    expect(notSentItems({ observedSaveRevision: 3 })).toBeNull();
    expect(notSentItems({ setAside: [], unreadable: [] })).toEqual([]);
    expect(
      notSentItems({
        setAside: [
          { external_id: "a", title: "Notes", reason: "research" },
          { external_id: "b", title: "", reason: "mystery" },
        ],
        unreadable: [{ external_id: "c", code: "permission_denied" }],
      }),
    ).toEqual([
      { name: "Notes", state: "skipped", reason: "In the Research folder, so it was not sent." },
      { name: "Untitled", state: "skipped", reason: undefined },
      { name: "Unnamed item", state: "unreadable", reason: "The file could not be opened (permission denied)." },
    ]);
  });
});
