// What the native readers answer for a manuscript, turned into what the writer is shown before
// linking it: the counts, the sections that will be read, the binder tree and the character cues.
import { cueCharacter } from "../model/screenplay";
import { paragraphType, type BinderDocument, type FdxParseResult, type ScrivenerParseResult } from "../sync/sourceAdapter";
import type { ManuscriptKind } from "./kinds";

export interface ManuscriptSummary {
  kind: ManuscriptKind;
  title: string;
  includedUnits: number;
  skippedUnits: number;
  chapters: number;
  scenes: number;
}

export interface AnalysisUnit {
  id: string;
  title: string;
}

export interface ManuscriptAnalysis {
  summary: ManuscriptSummary;
  units: AnalysisUnit[];
}

export interface BinderTreeNode {
  id: string | null;
  title: string;
  kind: "document" | "folder";
  children: BinderTreeNode[];
}

export interface CharacterCues {
  count: number;
  names: string[];
}

export interface SummaryScope {
  includeResearch?: boolean;
  includeNonCompile?: boolean;
  excludedUnitIds?: readonly string[];
}

const isType = (value: unknown, wanted: string) => typeof value === "string" && value.toLowerCase() === wanted.toLowerCase();
const isText = (item: BinderDocument) => isType(item.item_type, "Text");
const kids = (item: BinderDocument) => item.children ?? [];
const uuidOf = (item: BinderDocument) => (typeof item.uuid === "string" && item.uuid !== "" ? item.uuid : null);

function textItemsIn(item: BinderDocument): number {
  return (isText(item) ? 1 : 0) + kids(item).reduce((n, c) => n + textItemsIn(c), 0);
}

function isRead(item: BinderDocument, research: boolean, scope: SummaryScope): boolean {
  return research || item.include_in_compile !== false || scope.includeNonCompile === true;
}

const CONTAINERS = ["DraftFolder", "ResearchFolder", "TrashFolder"];

export function summarizeScrivenerProject(result: ScrivenerParseResult, scope: SummaryScope = {}): ManuscriptAnalysis {
  const excluded = new Set(scope.excludedUnitIds ?? []);
  const units: AnalysisUnit[] = [];
  let skippedUnits = 0;
  let chapters = 0;
  let scenes = 0;
  const walk = (items: readonly BinderDocument[], carried: boolean) => {
    for (const item of items) {
      if (isType(item.item_type, "TrashFolder")) continue;
      const researchFolder = isType(item.item_type, "ResearchFolder");
      if (researchFolder && scope.includeResearch !== true) {
        skippedUnits += textItemsIn(item);
        continue;
      }
      const flag = carried || researchFolder;
      const children = kids(item);
      if (isText(item)) {
        const uuid = uuidOf(item);
        if (isRead(item, flag, scope) && !(uuid !== null && excluded.has(uuid))) {
          units.push({ id: uuid ?? String(units.length), title: item.title ?? "" });
          if (children.length === 0) scenes += 1;
        } else {
          skippedUnits += 1;
        }
      }
      if (children.length > 0 && !CONTAINERS.some((t) => isType(item.item_type, t)) && children.some((c) => kids(c).length === 0)) chapters += 1;
      walk(children, flag);
    }
  };
  walk(result.documents ?? [], false);
  const title = result.title ? result.title : "Untitled";
  return { summary: { kind: "scrivener", title, includedUnits: units.length, skippedUnits, chapters, scenes }, units };
}

export function buildBinderTree(result: ScrivenerParseResult, scope: SummaryScope = {}): BinderTreeNode[] {
  const level = (items: readonly BinderDocument[], carried: boolean): BinderTreeNode[] => {
    const out: BinderTreeNode[] = [];
    for (const item of items) {
      const researchFolder = isType(item.item_type, "ResearchFolder");
      if (isType(item.item_type, "TrashFolder") || (researchFolder && scope.includeResearch !== true)) continue;
      const flag = carried || researchFolder;
      const children = level(kids(item), flag);
      const node = { id: uuidOf(item), title: item.title ?? "", children };
      if (isText(item) && isRead(item, flag, scope)) out.push({ ...node, kind: "document" });
      else if (children.length > 0) out.push({ ...node, kind: "folder" });
    }
    return out;
  };
  return level(result.documents ?? [], false);
}

export function summarizeFdxScript(result: FdxParseResult): ManuscriptAnalysis {
  const paragraphs = result.paragraphs ?? [];
  const units: AnalysisUnit[] = [];
  let unknown = 0;
  for (const p of paragraphs) {
    const type = paragraphType(p);
    if (type === "SceneHeading") {
      const n = units.length;
      units.push({ id: p.scene_number ? p.scene_number : `scene-${n}`, title: p.text ? p.text : `Scene ${n + 1}` });
    } else if (type === "Unknown") {
      unknown += 1;
    }
  }
  const scenes = units.length;
  if (units.length === 0 && paragraphs.some((p) => (p.text ?? "").trim() !== "")) {
    units.push({ id: "fdx-document", title: (result.title ?? "").trim() || "Untitled Screenplay" });
  }
  const title = result.title ? result.title : "Untitled Screenplay";
  return { summary: { kind: "final_draft", title, includedUnits: units.length, skippedUnits: unknown, chapters: 0, scenes }, units };
}

// One name per character, however its cues were typed or extended, as the script shows it.
export function collectCharacterCues(result: FdxParseResult): CharacterCues {
  const names = new Set<string>();
  for (const p of result.paragraphs ?? []) {
    if (paragraphType(p) !== "Character") continue;
    if ((p.text ?? "").trim() !== "") names.add(cueCharacter(p.text ?? ""));
  }
  return { count: names.size, names: [...names] };
}
