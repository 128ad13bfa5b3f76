import { describe, expect, it } from "vitest";

import { groupResults, kindHeading, resultName, searchAnnouncement, searchStateOf } from "../../src/search/results";

describe("a search result's name", () => {
  it.each([
    ["rule", "attribute", "Mara: eye_color", "Mara: Eye color"],
    ["rule", "attribute", "Captain Vos: rank_2_badge", "Captain Vos: Rank 2 badge"],
    ["rule", "attribute", "Mara: hair", "Mara: Hair"],
    ["rule", "relationship", "Mara: eye_color", "Mara: eye_color"],
    ["entity", "attribute", "Mara: eye_color", "Mara: eye_color"],
    ["rule", "attribute", "Mara: Eye_Color", "Mara: Eye_Color"],
    ["rule", "attribute", "Mara: eye color", "Mara: eye color"],
    ["rule", "attribute", "eye_color", "eye_color"],
  ])("a %s of type %s named %j reads %j", (type, ruleType, name, shown) => expect(resultName({ type, name, metadata: { rule_type: ruleType } })).toBe(shown));
});

describe("the search view's groups and states", () => {
  it("groups by kind in order of first appearance, keeping the service's order, under the kinds' headings", () => {
    const groups = groupResults([
      { id: "1", type: "rule" },
      { id: "2", type: "entity" },
      { id: "3", type: "rule" },
      { id: "4", type: "scene" },
    ]);
    expect(groups.map((g) => [kindHeading(g.kind), g.results.map((r) => r.id)])).toEqual([
      ["Rules", ["1", "3"]],
      ["Loremark", ["2"]],
      ["scene", ["4"]],
    ]);
    expect(kindHeading("document")).toBe("Documents");
  });

  const q = (over: Partial<{ isError: boolean; isLoading: boolean; isSuccess: boolean }>) => ({ isError: false, isLoading: false, isSuccess: false, ...over });
  it.each([
    ["", true, q({ isSuccess: true }), 3, "idle", ""],
    ["ada", false, q({}), 0, "disconnected", "Not connected. Could not search."],
    ["ada", true, q({ isError: true }), 0, "error", "Search failed."],
    ["ada", true, q({ isLoading: true }), 0, "loading", "Searching..."],
    ["ada", true, q({ isSuccess: true }), 0, "empty", "No results."],
    ["ada", true, q({ isSuccess: true }), 1, "results", "1 result."],
    ["ada", true, q({ isSuccess: true }), 12, "results", "12 results."],
  ] as const)("%j connected %s", (searched, connected, query, total, state, said) => {
    const s = searchStateOf(searched, connected, query, total);
    expect([s, searchAnnouncement(s, total)]).toEqual([state, said]);
  });
});
