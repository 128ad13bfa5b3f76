// The interface's per-manuscript view of the native reader. It never reads a manuscript file
// itself: it asks the native side to read, and derives from that answer the unit ids and unit
// texts exactly as the native reader does, because uploads are made under the native ids and
// verified against the native hashes.
import { invoke } from "../native/bridge";
import { platformOfPath, type Platform } from "../model/ids";
import { digestHalves, digestText } from "./digest";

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

// Whether a UTF-16 code unit is White_Space (every one of them lies in the BMP).
function isWhite(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0x85) return false;
  return c === 0x85 || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000;
}

// Most headings and titles have nothing to trim or fold: they are looked at once and kept as they
// are, and only the others go through the expressions.
export function trimWhite(text: string): string {
  const n = text.length;
  if (n === 0 || (!isWhite(text.charCodeAt(0)) && !isWhite(text.charCodeAt(n - 1)))) return text;
  return text.replace(EDGE_WHITE, "");
}

function isFolded(text: string): boolean {
  const n = text.length;
  let previousSpace = true; // a space first is an edge
  for (let i = 0; i < n; i += 1) {
    const c = text.charCodeAt(i);
    if (c === 0x20) {
      if (previousSpace) return false;
      previousSpace = true;
    } else if (isWhite(c)) {
      return false;
    } else {
      previousSpace = false;
    }
  }
  return !previousSpace || n === 0;
}

export function normalizeSceneKey(text: string): string {
  if (isFolded(text)) return text.toUpperCase();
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
  // where the scene's paragraphs begin among the kept paragraphs' texts
  first: number;
  paragraphs: FdxRoleText[];
}

function paragraphType(p: FdxParagraph): string {
  const t = p.paragraph_type;
  if (typeof t === "string") return t;
  return typeof t?.type === "string" ? t.type : "Unknown";
}

// Counts of digests by kind, in typed arrays with open addressing. The scene ids of a screenplay
// are told apart by their digests long before any is needed as text, and a map keyed by the ids'
// texts would cost more than all the digests together. Equal (kind, digest) pairs are exactly
// equal ids.
class DigestCounts {
  readonly #mask: number;
  readonly #kind: Int8Array;
  readonly #hi: Int32Array;
  readonly #lo: Int32Array;
  readonly #count: Int32Array;

  constructor(entries: number) {
    let size = 16;
    while (size < entries * 2) size *= 2;
    this.#mask = size - 1;
    this.#kind = new Int8Array(size);
    this.#hi = new Int32Array(size);
    this.#lo = new Int32Array(size);
    this.#count = new Int32Array(size);
  }

  #slot(kind: number, hi: number, lo: number): number {
    let i = (lo ^ Math.imul(hi, 0x9e3779b1)) & this.#mask;
    while (this.#kind[i] !== 0 && (this.#kind[i] !== kind || this.#hi[i] !== hi || this.#lo[i] !== lo)) i = (i + 1) & this.#mask;
    return i;
  }

  add(kind: number, hi: number, lo: number): void {
    const i = this.#slot(kind, hi, lo);
    this.#kind[i] = kind;
    this.#hi[i] = hi;
    this.#lo[i] = lo;
    this.#count[i] += 1;
  }

  get(kind: number, hi: number, lo: number): number {
    return this.#count[this.#slot(kind, hi, lo)];
  }
}

const BY_NUMBER = 1;
const BY_ORDINAL = 2;
const BY_GUID = 3;
const PREFIX = ["", "fdx-scene-n-", "fdx-scene-o-", "fdx-scene-g-"];

// The unit id of each scene, or null for a scene the native reader reports as unreadable.
export function fdxSceneIds(scenes: readonly Pick<Scene, "heading" | "sceneNumber" | "ordinal" | "paragraphId">[]): (string | null)[] {
  const n = scenes.length;
  const h = new Int32Array(2);
  // The ordinal digest ("<ordinal>|<heading>") is made once per scene, and only where needed.
  const ordinalMade = new Uint8Array(n);
  const ordinalHi = new Int32Array(n);
  const ordinalLo = new Int32Array(n);
  const ordinal = (i: number) => {
    if (ordinalMade[i] === 1) return;
    digestHalves(`${scenes[i].ordinal}|${normalizeSceneKey(scenes[i].heading)}`, h);
    ordinalHi[i] = h[0];
    ordinalLo[i] = h[1];
    ordinalMade[i] = 1;
  };
  const kind = new Int8Array(n);
  const hi = new Int32Array(n);
  const lo = new Int32Array(n);
  const candidates = new DigestCounts(n);
  for (let i = 0; i < n; i += 1) {
    const number = scenes[i].sceneNumber;
    const key = number === null ? "" : normalizeSceneKey(number);
    if (key !== "") {
      digestHalves(key, h);
      kind[i] = BY_NUMBER;
      hi[i] = h[0];
      lo[i] = h[1];
    } else {
      ordinal(i);
      kind[i] = BY_ORDINAL;
      hi[i] = ordinalHi[i];
      lo[i] = ordinalLo[i];
    }
    candidates.add(kind[i], hi[i], lo[i]);
  }
  // The fallback id: the candidate when not yet given, else the ordinal id, else that id followed
  // by "-" and the ordinal. The last form can never equal another scene's id, so it is not kept.
  const taken = new DigestCounts(2 * n);
  const fallbackIsCandidate = new Uint8Array(n);
  for (let i = 0; i < n; i += 1) {
    if (taken.get(kind[i], hi[i], lo[i]) === 0) {
      taken.add(kind[i], hi[i], lo[i]);
      fallbackIsCandidate[i] = 1;
      continue;
    }
    ordinal(i);
    if (taken.get(BY_ORDINAL, ordinalHi[i], ordinalLo[i]) === 0) taken.add(BY_ORDINAL, ordinalHi[i], ordinalLo[i]);
  }
  const guidHi = new Int32Array(n);
  const guidLo = new Int32Array(n);
  const guids = new DigestCounts(n);
  for (let i = 0; i < n; i += 1) {
    const id = scenes[i].paragraphId;
    if (!id) continue;
    digestHalves(id, h);
    guidHi[i] = h[0];
    guidLo[i] = h[1];
    guids.add(BY_GUID, h[0], h[1]);
  }
  const out = new Array<string | null>(n);
  for (let i = 0; i < n; i += 1) {
    if (scenes[i].paragraphId) {
      out[i] = guids.get(BY_GUID, guidHi[i], guidLo[i]) === 1 ? PREFIX[BY_GUID] + digestText(guidHi[i], guidLo[i]) : null;
    } else {
      out[i] = candidates.get(kind[i], hi[i], lo[i]) === 1 && fallbackIsCandidate[i] === 1 ? PREFIX[kind[i]] + digestText(hi[i], lo[i]) : null;
    }
  }
  return out;
}

// Characters per piece of a screenplay's text: well below the size at which the engine moves a
// string out of its ordinary heap.
const PIECE_SIZE = 16384;

export function fdxProject(result: FdxParseResult, excluded: ReadonlySet<string> = new Set()): ParsedProject {
  const all = result.paragraphs ?? [];
  const textOf = (p: FdxParagraph) => (typeof p.text === "string" ? p.text : "");
  // The texts of the paragraphs that are not Unknown, in their order, the preamble's first.
  const texts: string[] = [];
  const scenes: Scene[] = [];
  let open: Scene | null = null;
  for (let i = 0; i < all.length; i += 1) {
    const p = all[i];
    const type = paragraphType(p);
    if (type === "Unknown") continue;
    const text = textOf(p);
    if (type === "SceneHeading") {
      open = {
        heading: text,
        sceneNumber: typeof p.scene_number === "string" ? p.scene_number : null,
        ordinal: scenes.length + 1,
        paragraphId: typeof p.paragraph_id === "string" && p.paragraph_id !== "" ? p.paragraph_id : null,
        first: texts.length,
        paragraphs: [{ role: "SceneHeading", text }],
      };
      scenes.push(open);
    } else if (open) {
      open.paragraphs.push({ role: type, text });
    }
    texts.push(text);
  }
  const unitContents = new Map<string, string>();
  const sourceUnits: SourceUnitEntry[] = [];
  if (scenes.length === 0) {
    unitContents.set("fdx-document", excluded.has("fdx-document") ? "" : all.map(textOf).join("\n"));
    return { sourceUnits, content: [...unitContents.values()].join("\n"), unitContents, statedTitle: titleOrNull(result.title) };
  }
  const n = scenes.length;
  const preambleEnd = scenes[0].first;
  const withPreamble = preambleEnd > 0 && !excluded.has("fdx-preamble");
  const ids = fdxSceneIds(scenes);
  const excluding = excluded.size > 0;
  const end = (i: number) => (i + 1 < n ? scenes[i + 1].first : texts.length);
  // The kept units in their order, the preamble (scene -1) first, as ranges of `texts`.
  const scene: number[] = withPreamble ? [-1] : [];
  const from: number[] = withPreamble ? [0] : [];
  const to: number[] = withPreamble ? [preambleEnd] : [];
  for (let i = 0; i < n; i += 1) {
    const id = ids[i];
    if (id === null || (excluding && excluded.has(id))) continue;
    scene.push(i);
    from.push(scenes[i].first);
    to.push(end(i));
  }
  // The manuscript's text is made in pieces of a bounded size, joined end to end without being
  // copied again: a string too large for the engine's ordinary heap costs far more per character
  // to make, and most reads never need the whole text in one block. Each unit's text is a slice
  // of its piece.
  let content = "";
  for (let u = 0; u < scene.length; ) {
    const firstUnit = u;
    const parts: string[] = [];
    let size = 0;
    do {
      for (let k = from[u]; k < to[u]; k += 1) {
        parts.push(texts[k]);
        size += texts[k].length + 1;
      }
      u += 1;
    } while (u < scene.length && size < PIECE_SIZE);
    const piece = parts.join("\n");
    content = firstUnit === 0 ? piece : content + "\n" + piece;
    let at = 0;
    for (let v = firstUnit; v < u; v += 1) {
      const start = at;
      for (let k = from[v]; k < to[v]; k += 1) at += texts[k].length + 1;
      const text = piece.slice(start, at - 1);
      const i = scene[v];
      if (i < 0) {
        unitContents.set("fdx-preamble", text);
        continue;
      }
      const s = scenes[i];
      const id = ids[i] as string;
      unitContents.set(id, text);
      const title = trimWhite(s.heading);
      if (title !== "") sourceUnits.push({ id, title, content: text, sceneNumber: s.sceneNumber, paragraphs: s.paragraphs });
    }
  }
  return { sourceUnits, content, unitContents, statedTitle: titleOrNull(result.title) };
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
