// The interface's per-manuscript view of the native reader. It never reads a manuscript file
// itself: it asks the native side to read, and derives from that answer the unit ids and unit
// texts exactly as the native reader does, because uploads are made under the native ids and
// verified against the native hashes.
import { invoke } from "../native/bridge";
import { platformOfPath, type Platform } from "../model/ids";
import { contentDigest } from "./digest";

export interface SourceScope {
  includeResearch: boolean;
  includeNonCompile: boolean;
  excludedUnitIds: string[];
}

export const DEFAULT_SCOPE: SourceScope = { includeResearch: false, includeNonCompile: false, excludedUnitIds: [] };

export interface FdxRoleText {
  role: string;
  text: string;
}

export interface SourceUnitEntry {
  id: string;
  title: string;
  content: string;
  binderPath?: string[];
  sceneNumber?: string | null;
  paragraphs?: FdxRoleText[];
}

export interface ParsedProject {
  sourceUnits: SourceUnitEntry[];
  content: string;
  unitContents: Map<string, string>;
  statedTitle: string | null;
}

// ---- native answers -----------------------------------------------------------------------------

export interface BinderDocument {
  title?: string | null;
  content?: string | null;
  children?: BinderDocument[] | null;
  uuid?: string | null;
  item_type?: string | null;
  include_in_compile?: boolean | null;
}

export interface ScrivenerParseResult {
  title?: string | null;
  documents?: BinderDocument[] | null;
  cloud_sync_warning?: string | null;
}

export interface FdxParagraph {
  paragraph_type?: { type?: string } | string | null;
  text?: string | null;
  scene_number?: string | null;
  paragraph_id?: string | null;
}

export interface FdxParseResult {
  title?: string | null;
  paragraphs?: FdxParagraph[] | null;
}

export interface SyncUnit {
  external_id: string;
  title: string;
  order_index: number;
  content_hash: string;
  quenbrix_document_id: string | null;
  quenbrix_version: string | null;
  operation: "create" | "update" | "delete";
  idempotency_key: string;
  parser_version?: string;
  paragraph_map?: { index: number; start: number; end: number }[];
  code_page_warning?: string | null;
}

export interface SyncStatus {
  syncing: boolean;
  last_synced_at: string | null;
  error: string | null;
}

export interface SyncResult {
  source_id: string;
  accepted_unit_hashes: Record<string, string>;
  status: SyncStatus;
  changed_units: SyncUnit[];
  unreadable_units?: { external_id: string; code: string }[];
  set_aside_units?: { external_id: string; title: string; reason: string }[];
}

export interface UnitMapping {
  quenbrix_document_id: string | null;
  quenbrix_version: string | null;
}

// ---- text rules shared with the native reader ----------------------------------------------------

// The Unicode White_Space property, which the native reader splits and trims on (JavaScript's \s
// differs: it holds U+FEFF and lacks U+0085).
const WHITE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const WHITE_RUN = new RegExp(`[${WHITE}]+`, "g");
const EDGE_WHITE = new RegExp(`^[${WHITE}]+|[${WHITE}]+$`, "g");

export function trimWhite(text: string): string {
  return text.replace(EDGE_WHITE, "");
}

export function normalizeSceneKey(text: string): string {
  return trimWhite(text).replace(WHITE_RUN, " ").toUpperCase();
}

const isType = (value: unknown, name: string) => typeof value === "string" && value.toLowerCase() === name.toLowerCase();
const titleOrNull = (title: unknown) => {
  const t = typeof title === "string" ? trimWhite(title) : "";
  return t === "" ? null : t;
};

// ---- Scrivener ------------------------------------------------------------------------------------

export function scrivenerProject(result: ScrivenerParseResult, scope: SourceScope, excluded: ReadonlySet<string> = new Set(scope.excludedUnitIds)): ParsedProject {
  const sourceUnits: SourceUnitEntry[] = [];
  const unitContents = new Map<string, string>();
  const texts: string[] = [];
  const walk = (items: readonly BinderDocument[] | null | undefined, research: boolean, binderPath: string[]) => {
    for (const item of items ?? []) {
      if (isType(item.item_type, "TrashFolder")) continue;
      let isResearch = research;
      if (isType(item.item_type, "ResearchFolder")) {
        if (!scope.includeResearch) continue;
        isResearch = true;
      }
      const inScope = isResearch || item.include_in_compile !== false || scope.includeNonCompile;
      const uuid = typeof item.uuid === "string" && item.uuid !== "" ? item.uuid : null;
      const content = typeof item.content === "string" ? item.content : null;
      const title = typeof item.title === "string" ? trimWhite(item.title) : "";
      if (inScope && !(uuid !== null && excluded.has(uuid))) {
        if (content !== null && content !== "") texts.push(content);
        if (uuid !== null && content !== null && isType(item.item_type, "Text")) {
          unitContents.set(uuid, content);
          if (title !== "") sourceUnits.push({ id: uuid, title, content, binderPath });
        }
      }
      if (item.children && item.children.length > 0) walk(item.children, isResearch, title !== "" ? [...binderPath, title] : binderPath);
    }
  };
  walk(result.documents, false, []);
  return { sourceUnits, content: texts.join("\n\n"), unitContents, statedTitle: titleOrNull(result.title) };
}

// ---- Final Draft ----------------------------------------------------------------------------------

interface Scene {
  heading: string;
  sceneNumber: string | null;
  ordinal: number;
  paragraphId: string | null;
  lines: string[];
  paragraphs: FdxRoleText[];
}

function paragraphType(p: FdxParagraph): string {
  const t = p.paragraph_type;
  if (typeof t === "string") return t;
  return typeof t?.type === "string" ? t.type : "Unknown";
}

// The unit id of each scene, or null for a scene the native reader reports as unreadable.
export function fdxSceneIds(scenes: readonly Pick<Scene, "heading" | "sceneNumber" | "ordinal" | "paragraphId">[]): (string | null)[] {
  // Made once per scene, and only for the scenes that need it.
  const ordinalIds = new Array<string | undefined>(scenes.length);
  const ordinalId = (i: number) => (ordinalIds[i] ??= `fdx-scene-o-${contentDigest(`${scenes[i].ordinal}|${normalizeSceneKey(scenes[i].heading)}`)}`);
  const candidates = scenes.map((s, i) => {
    const key = s.sceneNumber === null ? "" : normalizeSceneKey(s.sceneNumber);
    return key !== "" ? `fdx-scene-n-${contentDigest(key)}` : ordinalId(i);
  });
  const taken = new Set<string>();
  const fallback = scenes.map((s, i) => {
    let id = candidates[i];
    if (taken.has(id)) {
      id = ordinalId(i);
      if (taken.has(id)) id = `${id}-${s.ordinal}`;
    }
    taken.add(id);
    return id;
  });
  const guids = scenes.map((s) => (s.paragraphId ? `fdx-scene-g-${contentDigest(s.paragraphId)}` : null));
  const count = (list: readonly (string | null)[]) => {
    const m = new Map<string, number>();
    for (const x of list) if (x !== null) m.set(x, (m.get(x) ?? 0) + 1);
    return m;
  };
  const candidateCount = count(candidates);
  const guidCount = count(guids);
  return scenes.map((_, i) => {
    const g = guids[i];
    if (g !== null) return guidCount.get(g) === 1 ? g : null;
    return candidateCount.get(candidates[i]) === 1 && fallback[i] === candidates[i] ? fallback[i] : null;
  });
}

export function fdxProject(result: FdxParseResult, excluded: ReadonlySet<string> = new Set()): ParsedProject {
  const scenes: Scene[] = [];
  const preamble: string[] = [];
  const textOf = (p: FdxParagraph) => (typeof p.text === "string" ? p.text : "");
  let open: Scene | null = null;
  for (const p of result.paragraphs ?? []) {
    const type = paragraphType(p);
    if (type === "Unknown") continue;
    const text = textOf(p);
    if (type === "SceneHeading") {
      open = {
        heading: text,
        sceneNumber: typeof p.scene_number === "string" ? p.scene_number : null,
        ordinal: scenes.length + 1,
        paragraphId: typeof p.paragraph_id === "string" && p.paragraph_id !== "" ? p.paragraph_id : null,
        lines: [text],
        paragraphs: [{ role: "SceneHeading", text }],
      };
      scenes.push(open);
    } else if (open) {
      open.lines.push(text);
      open.paragraphs.push({ role: type, text });
    } else {
      preamble.push(text);
    }
  }
  const unitContents = new Map<string, string>();
  const sourceUnits: SourceUnitEntry[] = [];
  if (scenes.length === 0) {
    unitContents.set("fdx-document", excluded.has("fdx-document") ? "" : (result.paragraphs ?? []).map(textOf).join("\n"));
  } else {
    if (preamble.length > 0 && !excluded.has("fdx-preamble")) unitContents.set("fdx-preamble", preamble.join("\n"));
    const ids = fdxSceneIds(scenes);
    scenes.forEach((s, i) => {
      const id = ids[i];
      if (id === null || excluded.has(id)) return;
      const content = s.lines.join("\n");
      unitContents.set(id, content);
      const title = trimWhite(s.heading);
      if (title !== "") sourceUnits.push({ id, title, content, sceneNumber: s.sceneNumber, paragraphs: s.paragraphs });
    });
  }
  return { sourceUnits, content: [...unitContents.values()].join("\n"), unitContents, statedTitle: titleOrNull(result.title) };
}

// ---- the adapter ----------------------------------------------------------------------------------

export class SourceAdapter {
  readonly platform: Platform;
  projectPath: string;
  readonly sourceScope: SourceScope;
  readonly #excluded: ReadonlySet<string>;

  constructor(platform: Platform, projectPath: string, scope: SourceScope = DEFAULT_SCOPE) {
    this.platform = platform;
    this.projectPath = projectPath;
    this.sourceScope = { includeResearch: scope.includeResearch, includeNonCompile: scope.includeNonCompile, excludedUnitIds: [...scope.excludedUnitIds] };
    this.#excluded = new Set(this.sourceScope.excludedUnitIds);
  }

  static forPath(projectPath: string, scope?: SourceScope): SourceAdapter {
    return new SourceAdapter(platformOfPath(projectPath), projectPath, scope);
  }

  isExcluded(unitId: string): boolean {
    return this.#excluded.has(unitId);
  }

  setProjectPath(path: string): void {
    this.projectPath = path;
  }

  syncChangedUnits(apiUrl: string, transitionEpoch = 0, destinationProjectId: string | null = null): Promise<SyncResult> {
    return invoke<SyncResult>("sync_to_quenbrix", {
      projectPath: this.projectPath,
      apiUrl,
      sourceScope: this.sourceScope,
      destinationProjectId,
      transitionEpoch,
    });
  }

  recordUnitMapping(externalId: string, documentId: string, version: string, transitionEpoch = 0, destinationProjectId: string | null = null): Promise<boolean> {
    return invoke<boolean>("record_unit_mapping", { projectPath: this.projectPath, externalId, documentId, version, destinationProjectId, transitionEpoch });
  }

  getUnitMapping(externalId: string): Promise<UnitMapping | null> {
    return invoke<UnitMapping | null>("get_unit_mapping", { projectPath: this.projectPath, externalId });
  }

  markCanonVersionChanged(canonVersion: string, transitionEpoch = 0): Promise<number> {
    return invoke<number>("mark_canon_version_changed", { canonVersion, transitionEpoch });
  }

  // One native read per call: nothing is cached, so every answer is what is on disk now.
  async getParsedProject(): Promise<ParsedProject> {
    if (this.platform === "final_draft") {
      return fdxProject(await invoke<FdxParseResult>("parse_fdx_file", { path: this.projectPath }), this.#excluded);
    }
    return scrivenerProject(await invoke<ScrivenerParseResult>("parse_scrivener_project", { path: this.projectPath }), this.sourceScope, this.#excluded);
  }

  async getSourceUnits(): Promise<SourceUnitEntry[]> {
    return (await this.getParsedProject()).sourceUnits;
  }
}
