import { describe, expect, it } from "vitest";

import {
  filterFindings,
  findingRoles,
  findingRuleTypes,
  findingUnitOptions,
  groupFindingsByRole,
  groupFindingsByUnit,
  groupUnitGroupsByParent,
  sceneLabel,
  sceneNumbersByTitle,
  unitChoiceLabel,
  unitParentsByTitle,
  type Finding,
} from "../../src/model/findings";

const f = (id: string, sourceUnit: string | null, extra: Partial<Finding> = {}): Finding => ({ id, sourceUnit, severity: "warning", ...extra });
const keys = (groups: { key: string }[]) => groups.map((g) => g.key);

describe("unit groups", () => {
  it("keep first-seen order with the unattributed group last", () => {
    const groups = groupFindingsByUnit([f("1", "B"), f("2", null), f("3", "A"), f("4", "B")]);
    expect(groups.map((g) => [g.key, g.label, g.findings.map((x) => x.id)])).toEqual([
      ["B", "B", ["1", "4"]],
      ["A", "A", ["3"]],
      ["__unattributed__", "Source location unavailable", ["2"]],
    ]);
    expect(findingUnitOptions([f("1", null), f("2", "A")])).toEqual([
      { key: "A", label: "A" },
      { key: "__unattributed__", label: "Source location unavailable" },
    ]);
  });

  it("unitChoiceLabel names scenes for screenplays", () => {
    expect([unitChoiceLabel("final_draft"), unitChoiceLabel("scrivener")]).toEqual(["Scene", "Chapter / scene"]);
  });
});

describe("filterFindings", () => {
  const all = { severity: "all", type: "all", unit: "all", freshness: "all" };
  const list = [
    f("1", "A", { severity: "error", canonContext: { ruleType: "timeline" } }),
    f("2", null, { severity: "warning", canonContext: { ruleType: "relation" } }),
    f("3", "B", { severity: "error", canonContext: { ruleType: "relation" } }),
  ];
  it.each([
    [{ ...all, freshness: "current" }, true, []],
    [{ ...all, freshness: "stale" }, false, []],
    [{ ...all, freshness: "stale" }, true, ["1", "2", "3"]],
    [{ ...all, severity: "error" }, false, ["1", "3"]],
    [{ ...all, type: "relation", severity: "error" }, false, ["3"]],
    [{ ...all, unit: "__unattributed__" }, false, ["2"]],
  ])("%j on stale=%s", (filters, stale, ids) => {
    expect(filterFindings(list, filters, stale).map((x) => x.id)).toEqual(ids);
  });

  it("rule types are distinct and sorted", () => {
    expect(findingRuleTypes([...list, f("4", "A")])).toEqual(["relation", "timeline"]);
  });
});

describe("scene numbers", () => {
  it.each([
    [["12", " 12 "], "12. INT. KITCHEN - DAY"],
    [["12", "14"], "INT. KITCHEN - DAY"],
    [["12", "  "], "INT. KITCHEN - DAY"],
    [[null, ""], "INT. KITCHEN - DAY"],
  ])("units numbered %j are labelled %j", (numbers, label) => {
    const map = sceneNumbersByTitle(numbers.map((n) => ({ title: "INT. KITCHEN - DAY", sceneNumber: n })));
    expect(sceneLabel("INT. KITCHEN - DAY", map.get("INT. KITCHEN - DAY"))).toBe(label);
  });
});

describe("roles of screenplay findings", () => {
  const scene = {
    title: "INT. KITCHEN",
    paragraphs: [
      { role: "Dialogue", text: "I never lie." },
      { role: "Parenthetical", text: "(I never lie.)" },
      { role: "Action", text: "Anna opens the door. Anna opens the door again." },
      { role: "Action", text: "Anna opens the door." },
    ],
  };
  const findings = [
    f("mixed", "INT. KITCHEN", { excerpt: " I never lie. ", excerptVerified: true }),
    f("action", "INT. KITCHEN", { excerpt: "opens the door", excerptVerified: true }),
    f("unverified", "INT. KITCHEN", { excerpt: "opens the door", excerptVerified: false }),
    f("blank", "INT. KITCHEN", { excerpt: "   ", excerptVerified: true }),
    f("none", null, { excerpt: "x", excerptVerified: true }),
    f("missing", "INT. KITCHEN", { excerpt: "not there", excerptVerified: true }),
  ];

  it("one distinct role or none", () => {
    const roles = findingRoles(findings, [scene]);
    expect(Object.fromEntries(roles)).toEqual({ mixed: undefined, action: "Action", unverified: undefined, blank: undefined, none: undefined, missing: undefined });
    const groups = groupFindingsByRole(findings, roles);
    expect(groups.map((g) => [g.key, g.label, g.findings.length])).toEqual([
      ["Action", "Action", 1],
      ["__no_role__", null, 5],
    ]);
  });

  it("a title borne by two scenes gives no role", () => {
    expect(findingRoles([findings[1]], [scene, { ...scene, paragraphs: [] }]).get("action")).toBeUndefined();
  });
});

describe("binder parents", () => {
  it("documents with one title under different folders fall under no parent with the unattributed group", () => {
    const units = [
      { title: "Opening", binderPath: ["Draft", "Part One"] },
      { title: "Scene", binderPath: ["Draft", "Part One"] },
      { title: "Scene", binderPath: ["Draft", "Part Two"] },
      { title: "Notes", binderPath: [] },
    ];
    const parents = unitParentsByTitle(units);
    expect(Object.fromEntries(parents)).toEqual({ Opening: "Part One", Scene: undefined, Notes: undefined });
    const grouped = groupUnitGroupsByParent([f("1", "Scene"), f("2", null), f("3", "Opening"), f("4", "Elsewhere")], parents);
    expect(grouped.map((p) => [p.key, p.label, keys(p.groups)])).toEqual([
      ["Part One", "Part One", ["Opening"]],
      ["__no_parent__", null, ["Scene", "Elsewhere", "__unattributed__"]],
    ]);
  });
});
