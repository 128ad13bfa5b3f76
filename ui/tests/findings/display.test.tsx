import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/analytics/capture", () => ({ captureEvent: vi.fn() }));

import { captureEvent } from "../../src/analytics/capture";
import { findingFromIssue, type Finding } from "../../src/client/finding";
import { currencyByFinding, currencyStats, cutQuote, findingCurrency, useFindingCurrency } from "../../src/findings/currency";
import { CanonEvidenceBlock, CopyQuoteButton, FilterBar, FindingsList, IssueCard, SummaryLine } from "../../src/findings/FindingsList";
import { classifyOpenFailure, openDescription, OpenInAppButton } from "../../src/findings/OpenInApp";
import { severityCountText } from "../../src/findings/severity";
import { createAppStore } from "../../src/store/appStore";
import { defaultFindingFilters } from "../../src/store/records";
import { useStore } from "zustand";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";

const view = mountTestRoot();
const buttons = () => [...view.host.querySelectorAll("button")];
const button = (label: RegExp | string) =>
  buttons().find((b) => (typeof label === "string" ? b.textContent?.trim() === label : label.test(b.textContent ?? ""))) as HTMLButtonElement | undefined;
const text = () => view.host.textContent ?? "";
const click = async (el: Element | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => {
    (el as HTMLElement).click();
    await flush();
  });
};

function finding(over: Partial<Record<string, unknown>> = {}, severity: "error" | "warning" | "info" = "error", unit: string | null = "Chapter 1"): Finding {
  return findingFromIssue(
    {
      rule_id: "r1",
      rule_name: "Eye colour",
      rule_type: "physical",
      message: "Anna's eyes were green.",
      conflicting_text: "blue eyes",
      start_position: 4,
      end_position: 13,
      verified: true,
      ...over,
    },
    severity,
    unit,
  );
}

describe("currency of a finding against the saved units", () => {
  const units = [
    { title: "Chapter 1", content: "Anna's blue eyes shone." },
    { title: "Chapter 2", content: "aaa" },
    { title: "Twin", content: "blue eyes" },
    { title: "Twin", content: "blue eyes" },
    { title: "Empty", content: "" },
  ];
  it.each([
    ["once in its unit", {}, "Chapter 1", "current"],
    ["gone from its unit", { conflicting_text: "grey eyes" }, "Chapter 1", "changed"],
    ["overlapping occurrences count twice", { conflicting_text: "aa" }, "Chapter 2", "unknown"],
    ["two units share the title", {}, "Twin", "unknown"],
    ["no unit of that title", {}, "Chapter 9", "unknown"],
    ["empty unit text", {}, "Empty", "unknown"],
    ["excerpt not verified", { verified: false }, "Chapter 1", "unknown"],
    ["blank excerpt", { conflicting_text: "   " }, "Chapter 1", "unknown"],
    ["span missing", { start_position: undefined }, "Chapter 1", "unknown"],
    ["no unit", {}, null, "unknown"],
  ])("%s", (_name, over, unit, expected) => {
    expect(findingCurrency(finding(over, "error", unit as string | null), units)).toBe(expected);
  });

  it("is unknown with no units loaded and pending while they load", () => {
    const f = finding();
    expect(findingCurrency(f, [])).toBe("unknown");
    expect(currencyByFinding([f], null).get(f.id)).toBe("pending");
    expect(currencyByFinding([f], units).get(f.id)).toBe("current");
  });
});

describe("currency recomputation", () => {
  it("happens when findings or units change and not on an unrelated store change", () => {
    const store = createAppStore({ storage: null });
    const findings = [finding(), finding({ rule_id: "r2" })];
    let units = [{ title: "Chapter 1", content: "Anna's blue eyes shone." }];
    function Dashboard() {
      useStore(store, (s) => s.activeTab);
      const currency = useFindingCurrency(findings, units);
      return <FindingsList findings={findings} currency={currency} noun="manuscript" />;
    }
    view.render(<Dashboard />);
    const before = currencyStats.computations;
    act(() => store.setState({ activeTab: "search" }));
    act(() => store.setState({ entitySearchQuery: "anna" }));
    expect(currencyStats.computations).toBe(before);
    units = [{ title: "Chapter 1", content: "changed" }];
    act(() => store.setState({ activeTab: "dashboard" }));
    expect(currencyStats.computations).toBe(before + 2);
  });
});

describe("issue card", () => {
  beforeEach(() => vi.mocked(captureEvent).mockClear());

  it("starts closed, opens on its header and reports each opening", async () => {
    const f = finding();
    view.render(<IssueCard finding={f} currency="current" noun="manuscript" />);
    expect(text()).not.toContain("blue eyes");
    const header = view.host.querySelector(".qb-issue-card__header") as HTMLButtonElement;
    expect(header.getAttribute("aria-expanded")).toBe("false");
    await click(header);
    expect(view.host.querySelector("blockquote[data-excerpt]")?.textContent).toBe("blue eyes");
    await click(header);
    await click(header);
    expect(captureEvent).toHaveBeenCalledTimes(2);
    expect(captureEvent).toHaveBeenCalledWith("companion.issue_viewed", { finding_id: f.id, severity: "error" });
  });

  it.each([
    ["changed", "manuscript", "This part of your manuscript has changed since this check. Check again."],
    ["changed", "script", "This part of your script has changed since this check. Check again."],
    ["unknown", "manuscript", "We can't match this to one place in your manuscript right now."],
  ] as const)("a verified excerpt whose currency is %s in a %s says so", async (currency, noun, expected) => {
    view.render(<IssueCard finding={finding()} currency={currency} noun={noun} />);
    await click(view.host.querySelector(".qb-issue-card__header") ?? undefined);
    expect(text()).toContain(expected);
    expect(view.host.querySelector("blockquote[data-excerpt]")).toBeNull();
  });

  it("offers the full excerpt beyond 240 characters", async () => {
    const long = "word ".repeat(60);
    view.render(<IssueCard finding={finding({ conflicting_text: long })} currency="current" noun="manuscript" />);
    await click(view.host.querySelector(".qb-issue-card__header") ?? undefined);
    await click(button("Show the full excerpt"));
    expect(view.host.querySelector("blockquote[data-excerpt]")?.textContent).toContain(long);
  });

  it("holds the excerpt back while pending and marks an unverified one", async () => {
    view.render(<IssueCard finding={finding()} currency="pending" noun="manuscript" />);
    await click(view.host.querySelector(".qb-issue-card__header") ?? undefined);
    expect(text()).not.toContain("blue eyes");
    expect(text()).not.toContain("Excerpt not verified");
    view.render(<IssueCard finding={finding({ verified: false })} currency="unknown" noun="manuscript" />);
    expect(text()).toContain("Excerpt not verified against the manuscript");
  });

  it("cuts the header message by grapheme clusters", () => {
    const family = "\u{1F468}\u200D\u{1F469}\u200D\u{1F467}";
    const accented = "e\u0301";
    const message = "a".repeat(118) + family + accented + "tail";
    view.render(<IssueCard finding={finding({ message })} currency="current" noun="manuscript" />);
    expect(view.host.querySelector(".qb-issue-card__message")?.textContent).toBe("a".repeat(118) + family + accented + "…");
  });

  it("offers belief buttons for a point-of-view finding and the app link otherwise", async () => {
    const calls: unknown[][] = [];
    const onClassify = (...args: unknown[]) => void calls.push(args);
    const pov = finding({ pov_character_id: "c7" });
    view.render(<IssueCard finding={pov} currency="current" noun="manuscript" onClassify={onClassify} projectId="p1" />);
    await click(view.host.querySelector(".qb-issue-card__header") ?? undefined);
    expect(view.host.querySelector('[role="group"][aria-label="Classify this finding"]')).toBeTruthy();
    await click(view.host.querySelector('[aria-label="Record belief: the character believes it\'s false"]') ?? undefined);
    await click(button("Not a real issue"));
    await click(button("Loremark changed (retcon)"));
    expect(calls.map((c) => [c[1], c[2]])).toEqual([
      ["belief", { beliefStatus: "believes_false" }],
      ["false_positive", undefined],
      ["canon_update", undefined],
    ]);
    expect(button("Record a belief or update Loremark in the app")).toBeUndefined();

    view.render(<IssueCard finding={finding()} currency="current" noun="manuscript" onClassify={onClassify} projectId="p1" />);
    expect(button("Record a belief or update Loremark in the app")).toBeTruthy();
    expect(button("True")).toBeUndefined();
    view.render(<IssueCard finding={finding()} currency="current" noun="manuscript" />);
    expect(button("Not a real issue")).toBeUndefined();
  });
});

describe("findings list", () => {
  const many = (units: number, per = 1) => Array.from({ length: units * per }, (_, i) => finding({ rule_id: `r${i}` }, "warning", `Scene ${Math.floor(i / per) + 1}`));

  it("pages five unit groups at a time", async () => {
    view.render(<FindingsList findings={many(7)} currency={new Map()} noun="manuscript" />);
    expect(view.host.querySelectorAll(".qb-unit-group__header")).toHaveLength(5);
    await click(button("Show more — 5 of 7 scene groups shown"));
    expect(view.host.querySelectorAll(".qb-unit-group__header")).toHaveLength(7);
    expect(button(/Show more/)).toBeUndefined();
  });

  it("pages fifty findings inside a group and toggles the group", async () => {
    view.render(<FindingsList findings={many(1, 60)} currency={new Map()} noun="manuscript" />);
    expect(view.host.querySelectorAll(".qb-issue-card")).toHaveLength(50);
    await click(button("Show more — 50 of 60 findings shown"));
    expect(view.host.querySelectorAll(".qb-issue-card")).toHaveLength(60);
    await click(view.host.querySelector(".qb-unit-group__header") ?? undefined);
    expect(view.host.querySelectorAll(".qb-issue-card")).toHaveLength(0);
  });

  it("heads the groups of one parent once, and numbers scenes of a script", () => {
    const parents = new Map([
      ["Scene 1", "Part One"],
      ["Scene 2", "Part One"],
    ]);
    view.render(<FindingsList findings={many(3)} currency={new Map()} noun="manuscript" unitParents={parents} />);
    expect([...view.host.querySelectorAll(".qb-unit-parent")].map((h) => h.textContent)).toEqual(["Part One"]);
    expect(view.host.querySelectorAll(".qb-unit-group--indented")).toHaveLength(2);
    view.render(<FindingsList findings={many(1)} currency={new Map()} noun="script" sceneNumbers={new Map([["Scene 1", "12"]])} roles={new Map()} />);
    expect(view.host.querySelector(".qb-unit-group__header")?.textContent).toContain("12. SCENE 1");
  });

  it("says so when nothing matches", () => {
    view.render(<FindingsList findings={[]} currency={new Map()} noun="manuscript" />);
    expect(text()).toContain("No issues match the selected filters.");
  });
});

describe("summary and filters", () => {
  const list = [finding({ rule_id: "a" }), finding({ rule_id: "b" }, "warning"), finding({ rule_id: "c" }, "warning"), finding({ rule_id: "d", rule_type: "timeline" }, "warning", "Chapter 2")];

  it("counts each severity and the rules checked", () => {
    view.render(<SummaryLine result={{ rules_checked: 12 }} findings={list} />);
    expect([...view.host.querySelectorAll("[data-summary]")].map((b) => [b.getAttribute("data-variant"), b.textContent])).toEqual([
      ["destructive", "1 most serious"],
      ["warning", "3 worth a look"],
    ]);
    expect(text()).toContain("12 rules checked");
    view.render(<SummaryLine result={{}} findings={[]} />);
    expect(text()).toBe("Rules checked: unknown");
    expect(severityCountText("bogus", 3)).toBe("");
  });

  it("counts all findings, offers freshness only while stale and reports each change", async () => {
    const changes: unknown[] = [];
    const render = (stale: boolean) =>
      view.render(<FilterBar filters={{ ...defaultFindingFilters(), severity: "warning" }} onChange={(p) => changes.push(p)} findings={list} platform="final_draft" stale={stale} />);
    render(false);
    expect(buttons().map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([
      ["All (4)", "false"],
      ["Most serious (1)", "false"],
      ["Worth a look (3)", "true"],
      ["For reference (0)", "false"],
    ]);
    expect(text()).toContain("Scene");
    expect(view.host.querySelector('[aria-label="Filter by freshness"]')).toBeNull();
    const selects = view.host.querySelectorAll("select");
    expect([...selects[0].options].map((o) => o.value)).toEqual(["all", "physical", "timeline"]);
    expect([...selects[1].options].map((o) => o.textContent)).toEqual(["All", "CHAPTER 1", "CHAPTER 2"]);
    expect([...selects[1].options].map((o) => o.value)).toEqual(["all", "Chapter 1", "Chapter 2"]);
    await click(button("Most serious (1)"));
    render(true);
    await click(button("Out of date"));
    expect(changes).toEqual([{ severity: "error" }, { freshness: "stale" }]);
  });
});

describe("canon evidence and the quote block", () => {
  const evidence = { quote: "Her eyes were green as moss.", verified: true, position: 10, end_position: 38, document_id: "d1", document_name: "Anna", entity_name: "Anna" };

  it.each([
    [{ ...evidence, supporting_rule_ids: ["a", "b", "c", "d"] }, "+4 more rules agree"],
    [{ ...evidence, supporting_rule_ids: ["a"] }, "+1 more rule agree"],
  ])("notes agreeing rules", (ev, note) => {
    view.render(<CanonEvidenceBlock evidence={ev} projectId="p1" />);
    expect(view.host.querySelector("figure")).toBeTruthy();
    expect(text()).toContain("Established in your Loremark for Anna");
    expect(text()).toContain(note);
  });

  it("shows an unverified quote as the document name and View only", () => {
    view.render(<CanonEvidenceBlock evidence={{ ...evidence, verified: false }} projectId="p1" />);
    expect(view.host.querySelector("figure")).toBeNull();
    expect(text()).toBe("Anna View");
    view.render(<CanonEvidenceBlock evidence={{ verified: false }} projectId="p1" />);
    expect(text()).toBe("");
  });

  const withoutSegmenter = () => null;
  it.each([
    ["whole words within the limit", "word ".repeat(60), 240, undefined, "word ".repeat(48).trimEnd() + "…"],
    ["a first segment longer than the limit", "x".repeat(300), 240, undefined, "x".repeat(240) + "…"],
    ["the last white space without segmentation", "abc def ghi", 9, withoutSegmenter, "abc def…"],
    ["no white space without segmentation", "\u{1F600}".repeat(5), 5, withoutSegmenter, "\u{1F600}\u{1F600}…"],
    ["short text stays whole", "short", 240, undefined, "short"],
  ])("cuts a long quote at %s", (_n, quote, limit, segment, expected) => {
    expect(cutQuote(quote, limit, segment).text).toBe(expected);
  });

  it("never splits a word with combining marks", () => {
    const word = "cafe\u0301 ";
    expect(cutQuote(word.repeat(50), 240).text).toBe(word.repeat(40).trimEnd() + "…");
  });
});

describe("copy quote", () => {
  const units = [{ title: "Chapter 1", content: "Anna's blue eyes shone." }];
  const render = (unitsNow: typeof units, writeText: (t: string) => Promise<void>) =>
    view.render(<CopyQuoteButton finding={finding()} units={unitsNow} currency="current" clipboard={() => ({ writeText })} />);

  it("copies a current passage and reports a refused clipboard", async () => {
    const written: string[] = [];
    render(units, async (t) => void written.push(t));
    await click(button("Copy quote"));
    expect(written).toEqual(["blue eyes"]);
    expect(view.host.querySelector('[role="status"]')?.textContent).toBe("Quote copied.");
    render(units, () => Promise.reject(new Error("denied")));
    await click(button("Copy quote"));
    expect(text()).toContain("Couldn't copy. Select the passage above and copy it manually.");
  });

  it("rechecks the units at the click and is absent unless current", async () => {
    const written: string[] = [];
    render([{ title: "Chapter 1", content: "changed" }], async (t) => void written.push(t));
    await click(button("Copy quote"));
    expect(written).toEqual([]);
    expect(text()).toContain("This passage has changed since it was checked.");
    view.render(<CopyQuoteButton finding={finding()} units={units} currency="unknown" />);
    expect(button("Copy quote")).toBeUndefined();
  });
});

describe("open in the writing application", () => {
  it.each([
    ["scrivener", { resolving: true, failure: "other", uuid: null }, "Finding this document…"],
    ["scrivener", { resolving: false, failure: "unreachable", uuid: "u" }, "We can't reach this project right now. Check that its drive is connected, then try again."],
    ["final_draft", { resolving: false, failure: "network", uuid: null }, "Scrivener can't open projects from a network location. Copy the project to this computer to use this link."],
    ["scrivener", { resolving: false, failure: "missing", uuid: "u" }, "We can't find this project at its saved location. Remove it and add it again from its new location."],
    ["final_draft", { resolving: false, failure: "missing", uuid: null }, "We can't find this script at its saved location. Remove it and add it again from its new location."],
    ["scrivener", { resolving: false, failure: "other", uuid: "u" }, "We couldn't open Scrivener. Open your project and find the document there."],
    ["final_draft", { resolving: false, failure: "other", uuid: null }, "Couldn't open the script. Open it in your writing app and select the scene manually."],
    ["scrivener", { resolving: false, failure: null, uuid: null }, "We can't tell which document this is. Open your project in Scrivener and find it there."],
    ["scrivener", { resolving: false, failure: null, uuid: "u" }, "Opens this document in Scrivener. Find the passage yourself once it opens."],
    ["final_draft", { resolving: true, failure: null, uuid: null }, "Opens the script in your default app. Select the scene manually."],
  ] as const)("%s %j reads its line", (platform, state, expected) => expect(openDescription(platform, state)).toBe(expected));

  it.each([
    ["open failed: source not found", "missing"],
    ["source unreachable after 2 s", "unreachable"],
    ["unsupported network path", "network"],
    ["boom", "other"],
  ])("classifies %j as %s", (error, kind) => expect(classifyOpenFailure(error)).toBe(kind));

  it("resolves the binder id, opens with it and shows a failure until the next try", async () => {
    let fail = true;
    const calls = fakeNative({
      resolve_external_id: "UUID-1",
      open_in_native_app: () => {
        if (fail) throw "source unreachable";
        return null;
      },
    });
    view.render(<OpenInAppButton platform="scrivener" projectPath="/m/Novel.scriv" documentId="d1" />);
    await act(flush);
    const open = button(/Open document/);
    expect(open?.disabled).toBe(false);
    await click(open);
    expect(calls.at(-1)).toEqual({ cmd: "open_in_native_app", args: { bundlePath: "/m/Novel.scriv", uuid: "UUID-1" } });
    expect(text()).toContain("We can't reach this project right now.");
    fail = false;
    await click(button(/Open document/));
    expect(text()).toContain("Opens this document in Scrivener.");
  });

  it("disables a Scrivener link without an id and opens a script by path only", async () => {
    const calls = fakeNative({ resolve_external_id: () => Promise.reject("no"), open_in_native_app: null });
    view.render(<OpenInAppButton platform="scrivener" projectPath="/m/Novel.scriv" documentId="d1" />);
    await act(flush);
    expect(button(/Open document/)?.disabled).toBe(true);
    expect(text()).toContain("We can't tell which document this is.");
    view.render(<OpenInAppButton platform="final_draft" projectPath="/m/Play.fdx" documentId={null} />);
    await click(button(/Open script/));
    expect(calls.at(-1)).toEqual({ cmd: "open_in_native_app", args: { bundlePath: "/m/Play.fdx", uuid: "" } });
  });
});
