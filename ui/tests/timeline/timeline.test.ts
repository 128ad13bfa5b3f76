import { describe, expect, it } from "vitest";

import { findingFromIssue } from "../../src/client/finding";
import { dateSortKey, isTimeReference, parseIsoTime } from "../../src/model/dates";
import { countLine, filterEntries, filterOptions, timelineFromAnswer, timelineFromEntities, ALL, NO_UNIT } from "../../src/timeline/entries";

describe("the time-reference grammar", () => {
  it.each([
    ["day 3", true],
    ["Day 3, evening", true],
    ["  day 12, MIDNIGHT ", true],
    ["day 3, teatime", false],
    ["day three", false],
    ["2 weeks later", true],
    ["1 hour earlier", true],
    ["10 years Later", true],
    ["2 fortnights later", false],
    ["sometime later", false],
    ["the next day", true],
    ["The following dawn", true],
    ["the previous night", true],
    ["the next week", false],
    ["2024-02-29", true],
    ["2023-02-30", false],
    ["2023-13-01", false],
    ["2024-02-29T14:30", true],
    ["2024-02-29T14:30:15.250+02:00", true],
    ["2024-02-29T14:30Z", true],
    ["2024-02-29T25:30", false],
    ["2024-2-29", false],
    ["March 3, 2024", false],
    ["", false],
  ])("%j is a time reference: %s", (text, yes) => expect(isTimeReference(text)).toBe(yes));

  it("reads dates, times and zones the same in every engine", () => {
    expect(parseIsoTime("2024-02-29")).toBe(Date.UTC(2024, 1, 29));
    expect(parseIsoTime("2024-02-29T14:30:15.250Z")).toBe(Date.UTC(2024, 1, 29, 14, 30, 15, 250));
    expect(parseIsoTime("2024-02-29T14:30+0230")).toBe(Date.UTC(2024, 1, 29, 12, 0));
    expect(parseIsoTime("2024-02-29T14:30-05:00")).toBe(Date.UTC(2024, 1, 29, 19, 30));
    expect(parseIsoTime("2024-02-29T14:30")).toBe(new Date(2024, 1, 29, 14, 30).getTime());
    expect(parseIsoTime("1900-02-29")).toBeNull();
    expect(parseIsoTime("Thu, 29 Feb 2024 14:30:00 GMT")).toBeNull();
  });

  it.each([
    ["1888", Date.UTC(1888, 0, 1)],
    ["in the winter of 1901, late", Date.UTC(1901, 0, 1)],
    ["19012", null],
    ["year 0999 then 3000", null],
    ["1999-12-31", Date.UTC(1999, 11, 31)],
    ["1999-02-30 or so", Date.UTC(1999, 0, 1)],
    ["long ago", null],
  ])("the sort key of %j", (date, key) => expect(dateSortKey(date)).toBe(key));
});

const event = (over: Record<string, unknown>) => ({ id: "e", name: "E", ...over });

describe("the timeline's entries from the service's timeline", () => {
  it("labels an event by its absolute, relative or recognised normalized time, in that order", () => {
    const t = timelineFromAnswer(
      {
        ordering_basis: "chronological",
        total: 5,
        events: [
          event({ id: "1", timestamp_absolute: " 1888-05-01 ", timestamp_relative: "later", timestamp_normalized: "day 1" }),
          event({ id: "2", timestamp_relative: "the morning after", timestamp_normalized: "day 1" }),
          event({ id: "3", timestamp_normalized: " day 3, evening " }),
          event({ id: "4", timestamp_normalized: "sometime later" }),
          event({ id: "5", timestamp_normalized: "2023-02-30" }),
        ],
      },
      [],
    );
    expect(t.entries.map((e) => e.date)).toEqual(["1888-05-01", "the morning after", "day 3, evening", null, null]);
    expect(t.ordering).toBe("chronological");
    expect(timelineFromAnswer({ ordering_basis: "source_position", events: [] }, []).ordering).toBe("source");
  });

  it("keeps the passage only when verified and marks the event a finding of the last check concerns", () => {
    const finding = findingFromIssue({ rule_id: "r-2", rule_name: "Dates", message: "The wedding is on two days." }, "error");
    const other = findingFromIssue({ rule_id: "r-9", rule_name: "Eyes", message: "Eyes" }, "warning");
    const [verified, unverified] = timelineFromAnswer(
      {
        events: [
          event({ excerpt: "the bells", excerpt_verified: true, excerpt_document_id: "d1", excerpt_document_name: "Ch 1", start_offset: 4, end_offset: 13, finding_rule_ids: ["r-1", "r-2"] }),
          event({ excerpt: "the bells", excerpt_verified: false, excerpt_document_id: "d2", document_id: "d3", finding_rule_ids: null }),
        ],
      },
      [other, finding],
    ).entries;
    expect(verified).toMatchObject({ excerpt: "the bells", excerptDocumentId: "d1", documentId: "d1", sourceUnit: "Ch 1", startOffset: 4, endOffset: 13, hasConflict: true });
    expect(verified.finding?.message).toBe("The wedding is on two days.");
    expect(unverified).toMatchObject({ excerpt: null, excerptDocumentId: null, documentId: "d3", sourceUnit: null, hasConflict: false, finding: null });
  });

  it("begins the count line with the stored total only when the service holds more than it sent", () => {
    const events = Array.from({ length: 100 }, (_, i) => event({ id: String(i), timestamp_absolute: i < 40 ? "1900" : null }));
    const t = timelineFromAnswer({ total: 250, events }, []);
    expect(countLine(t, true, 100, t.entries)).toBe("Showing 100 of 250 stored events. 40 of 100 shown carry a stated time reference.");
    expect(countLine({ total: 100 }, true, 100, t.entries.slice(0, 1))).toBe("1 of 1 shown carries a stated time reference.");
    expect(countLine({ total: null }, false, 100, [])).toBe("0 of 0 shown carry a stated time reference.");
  });
});

const entity = (id: string, attributes: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({ id, name: `Event ${id}`, type: "event", attributes, ...extra });

describe("the timeline's fallback from the Loremark's events", () => {
  it("orders dated entities by their dates and puts the undated last, under the story's chronology", () => {
    const t = timelineFromEntities(
      {
        entities: [
          entity("none", {}),
          entity("phrase", { when: "the winter of 1901" }),
          entity("year", { year: 1888 }),
          entity("iso", { date: " 1895-06-01 " }),
          entity("blank", { date: "  ", occurs_at: "1901" }),
        ],
      },
      [],
    );
    expect(t.entries.map((e) => e.id)).toEqual(["year", "iso", "phrase", "blank", "none"]);
    expect(t.entries.map((e) => e.date)).toEqual(["1888", "1895-06-01", "the winter of 1901", "1901", null]);
    expect(t.ordering).toBe("chronological");
  });

  it("keeps the service's order under the source order when no entity carries a date", () => {
    const t = timelineFromEntities({ entities: [entity("b", { date: "long ago" }), entity("a", {})] }, []);
    expect([t.entries.map((e) => e.id), t.ordering]).toEqual([["b", "a"], "source"]);
  });

  it("reads participants, place, unit and the finding from the entity", () => {
    const finding = findingFromIssue({ rule_id: "r", rule_name: "n", message: "Clash", source_attestation: { entity_id: "x" } }, "error");
    const [e] = timelineFromEntities({ entities: [entity("x", { participants: [" Ada ", "", 3, "Bo"], location: " Bath " }, { attestations: [{ document_id: "d7" }] })] }, [finding]).entries;
    expect(e).toMatchObject({ participants: ["Ada", "Bo"], location: "Bath", sourceUnit: "d7", documentId: "d7", entityId: "x", hasConflict: true });
  });
});

describe("the timeline's filters", () => {
  const t = timelineFromAnswer(
    {
      events: [
        event({ id: "1", participants: ["Ada", "Bo"], location: "Bath", excerpt_document_name: "Ch 2" }),
        event({ id: "2", participants: ["Bo"], location: "York", excerpt_document_name: "Ch 1" }),
        event({ id: "3", participants: [], location: null }),
      ],
    },
    [],
  );
  it("offers distinct sorted names and places, units in order of appearance and the unplaced", () => {
    expect(filterOptions(t.entries)).toEqual({ characters: ["Ada", "Bo"], locations: ["Bath", "York"], units: ["Ch 2", "Ch 1", NO_UNIT] });
  });
  it.each([
    [{ character: "Bo", location: ALL, unit: ALL }, ["1", "2"]],
    [{ character: "Bo", location: "York", unit: ALL }, ["2"]],
    [{ character: ALL, location: ALL, unit: NO_UNIT }, ["3"]],
    [{ character: "Ada", location: ALL, unit: "Ch 1" }, []],
  ])("%j keeps %j", (filters, ids) => expect(filterEntries(t.entries, filters).map((e) => e.id)).toEqual(ids));
});
