// The interface's per-manuscript view of the native reader. It never reads a manuscript file
// itself: it asks the native side to read, and derives from that answer the unit ids and unit
// texts exactly as the native reader does, because uploads are made under the native ids and
// verified against the native hashes.
import { invoke } from "../native/bridge";
import { platformOfPath, type Platform } from "../model/ids";
import { prefixedDigestText, RunningDigest } from "./digest";
import { UnitTexts } from "./unitTexts";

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
  unitContents: ReadonlyMap<string, string>;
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
  // Changed or removed units held back until their retry time (Unix seconds) after a failed upload.
  waiting_units?: { external_id: string; retry_at: number }[];
}

// The answer as the page keeps it while its units go up: without the units' paragraph maps, which
// the page never reads and which, for a long screenplay, are an object per paragraph held for the
// whole of a first sync.
export function withoutParagraphMaps(answer: SyncResult): SyncResult {
  const units = answer?.changed_units;
  if (!Array.isArray(units) || !units.some((u) => u.paragraph_map !== undefined)) return answer;
  return {
    ...answer,
    changed_units: units.map((u) => {
      if (u.paragraph_map === undefined) return u;
      const { paragraph_map: _map, ...unit } = u;
      void _map;
      return unit;
    }),
  };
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

// What a scene's id is made from.
export interface SceneKeys {
  heading: string;
  sceneNumber: string | null;
  ordinal: number;
  paragraphId: string | null;
}

export function paragraphType(p: FdxParagraph): string {
  const t = p.paragraph_type;
  if (typeof t === "string") return t;
  return typeof t?.type === "string" ? t.type : "Unknown";
}

const textOf = (p: FdxParagraph) => (typeof p.text === "string" ? p.text : "");

// Counts of digests by kind, in typed arrays with open addressing. The scene ids of a screenplay
// are told apart by their digests long before any is needed as text, and a map keyed by the ids'
// texts would cost more than all the digests together. Equal (kind, digest) pairs are exactly
// equal ids. The tables are kept from one screenplay to the next and only cleared.
class DigestCounts {
  #mask = 0;
  #kind = new Int8Array(0);
  #hi = new Int32Array(0);
  #lo = new Int32Array(0);
  #count = new Int32Array(0);

  reset(entries: number): void {
    let size = 16;
    while (size < entries * 2) size *= 2;
    if (size > this.#kind.length) {
      this.#kind = new Int8Array(size);
      this.#hi = new Int32Array(size);
      this.#lo = new Int32Array(size);
      this.#count = new Int32Array(size);
    } else {
      this.#kind.fill(0, 0, size);
      this.#count.fill(0, 0, size);
    }
    this.#mask = size - 1;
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
const PREFIX = ["", "fdx-scene-n-", "fdx-scene-o-", "fdx-scene-g-"].map((p) => Uint8Array.from(p, (c) => c.charCodeAt(0)));

const running = new RunningDigest();

// Feeds the scene key of `text` (trimmed, its white runs folded to one space, in upper case) to
// the running digest; false when the key is empty. Keys in ASCII are folded as they are fed,
// without being made as strings.
function feedSceneKey(text: string): boolean {
  const n = text.length;
  for (let i = 0; i < n; i += 1) {
    if (text.charCodeAt(i) >= 0x80) {
      const key = normalizeSceneKey(text);
      running.text(key);
      return key !== "";
    }
  }
  let fed = false;
  let space = false;
  for (let i = 0; i < n; i += 1) {
    let c = text.charCodeAt(i);
    if (c === 0x20 || (c >= 0x09 && c <= 0x0d)) {
      space = fed;
      continue;
    }
    if (space) running.byte(0x20);
    space = false;
    if (c >= 0x61 && c <= 0x7a) c -= 0x20;
    running.byte(c);
    fed = true;
  }
  return fed;
}

// Per-scene scratch of the id derivation, kept from one screenplay to the next.
let scratchSize = 0;
let kindOf = new Int8Array(0);
let hiOf = new Int32Array(0);
let loOf = new Int32Array(0);
let ordinalMade = new Uint8Array(0);
let ordinalHi = new Int32Array(0);
let ordinalLo = new Int32Array(0);
let fallbackIsCandidate = new Uint8Array(0);
let guidHi = new Int32Array(0);
let guidLo = new Int32Array(0);
const candidates = new DigestCounts();
const taken = new DigestCounts();
const guids = new DigestCounts();

function scratchFor(n: number): void {
  if (n > scratchSize) {
    scratchSize = Math.max(n, scratchSize * 2, 256);
    kindOf = new Int8Array(scratchSize);
    hiOf = new Int32Array(scratchSize);
    loOf = new Int32Array(scratchSize);
    ordinalMade = new Uint8Array(scratchSize);
    ordinalHi = new Int32Array(scratchSize);
    ordinalLo = new Int32Array(scratchSize);
    fallbackIsCandidate = new Uint8Array(scratchSize);
    guidHi = new Int32Array(scratchSize);
    guidLo = new Int32Array(scratchSize);
  } else {
    ordinalMade.fill(0, 0, n);
    fallbackIsCandidate.fill(0, 0, n);
  }
}

// The unit id of each scene, or null for a scene the native reader reports as unreadable. The
// scenes are given as columns; a scene's ordinal is its place counted from 1 unless `ordinals`
// says otherwise.
function sceneIds(headings: readonly string[], numbers: readonly (string | null)[], paragraphIds: readonly (string | null)[], ordinals?: readonly number[]): (string | null)[] {
  const n = headings.length;
  scratchFor(n);
  // The ordinal digest ("<ordinal>|<heading key>") is made once per scene, and only where needed.
  const ordinal = (i: number) => {
    if (ordinalMade[i] === 1) return;
    running.reset();
    const place = String(ordinals ? ordinals[i] : i + 1);
    for (let k = 0; k < place.length; k += 1) running.byte(place.charCodeAt(k));
    running.byte(0x7c); // "|"
    feedSceneKey(headings[i]);
    ordinalHi[i] = running.hi;
    ordinalLo[i] = running.lo;
    ordinalMade[i] = 1;
  };
  candidates.reset(n);
  for (let i = 0; i < n; i += 1) {
    const number = numbers[i];
    running.reset();
    if (number !== null && feedSceneKey(number)) {
      kindOf[i] = BY_NUMBER;
      hiOf[i] = running.hi;
      loOf[i] = running.lo;
    } else {
      ordinal(i);
      kindOf[i] = BY_ORDINAL;
      hiOf[i] = ordinalHi[i];
      loOf[i] = ordinalLo[i];
    }
    candidates.add(kindOf[i], hiOf[i], loOf[i]);
  }
  // The fallback id: the candidate when not yet given, else the ordinal id, else that id followed
  // by "-" and the ordinal. The last form can never equal another scene's id, so it is not kept.
  taken.reset(2 * n);
  for (let i = 0; i < n; i += 1) {
    if (taken.get(kindOf[i], hiOf[i], loOf[i]) === 0) {
      taken.add(kindOf[i], hiOf[i], loOf[i]);
      fallbackIsCandidate[i] = 1;
      continue;
    }
    ordinal(i);
    if (taken.get(BY_ORDINAL, ordinalHi[i], ordinalLo[i]) === 0) taken.add(BY_ORDINAL, ordinalHi[i], ordinalLo[i]);
  }
  guids.reset(n);
  for (let i = 0; i < n; i += 1) {
    const id = paragraphIds[i];
    if (!id) continue;
    running.reset();
    running.text(id);
    guidHi[i] = running.hi;
    guidLo[i] = running.lo;
    guids.add(BY_GUID, running.hi, running.lo);
  }
  const out = new Array<string | null>(n);
  for (let i = 0; i < n; i += 1) {
    if (paragraphIds[i]) {
      out[i] = guids.get(BY_GUID, guidHi[i], guidLo[i]) === 1 ? prefixedDigestText(PREFIX[BY_GUID], guidHi[i], guidLo[i]) : null;
    } else {
      out[i] = candidates.get(kindOf[i], hiOf[i], loOf[i]) === 1 && fallbackIsCandidate[i] === 1 ? prefixedDigestText(PREFIX[kindOf[i]], hiOf[i], loOf[i]) : null;
    }
  }
  return out;
}

export function fdxSceneIds(scenes: readonly SceneKeys[]): (string | null)[] {
  return sceneIds(
    scenes.map((s) => s.heading),
    scenes.map((s) => s.sceneNumber),
    scenes.map((s) => s.paragraphId),
    scenes.map((s) => s.ordinal),
  );
}

// The paragraphs of a screenplay's scenes as their lengths and roles, one slot a paragraph. A
// scene's paragraphs are made from its text when they are asked for: kept as objects of their
// own, they would cost more than the whole text, and only the scenes a finding names are ever
// asked for them.
class ParagraphShapes {
  readonly #lengths: Int32Array;
  readonly #roles: Int32Array;
  readonly #names: string[] = [];
  readonly #codes = new Map<string, number>();
  size = 0;

  constructor(capacity: number) {
    this.#lengths = new Int32Array(capacity);
    this.#roles = new Int32Array(capacity);
  }

  add(length: number, role: string): void {
    let code = this.#codes.get(role);
    if (code === undefined) {
      code = this.#names.length;
      this.#names.push(role);
      this.#codes.set(role, code);
    }
    this.#lengths[this.size] = length;
    this.#roles[this.size] = code;
    this.size += 1;
  }

  // The unit with its `count` paragraphs from slot `first` on, read from its text at each ask.
  unit(entry: SourceUnitEntry, first: number, count: number): SourceUnitEntry {
    const lengths = this.#lengths;
    const roles = this.#roles;
    const names = this.#names;
    const text = entry.content;
    Object.defineProperty(entry, "paragraphs", {
      enumerable: true,
      get(): FdxRoleText[] {
        const out = new Array<FdxRoleText>(count);
        let at = 0;
        for (let q = 0; q < count; q += 1) {
          const length = lengths[first + q];
          out[q] = { role: names[roles[first + q]], text: text.slice(at, at + length) };
          at += length + 1;
        }
        return out;
      },
    });
    return entry;
  }
}

// Characters per piece of a screenplay's text: well below the size at which the engine moves a
// string out of its ordinary heap.
const PIECE_SIZE = 16384;

export function fdxProject(result: FdxParseResult, excluded: ReadonlySet<string> = new Set()): ParsedProject {
  const all = result.paragraphs ?? [];
  // The scenes as columns: where each heading stands among the paragraphs and what its id is
  // made from; and per unit, the preamble first, how many paragraphs it holds and how long its
  // text is with the line break after it.
  const at: number[] = [];
  const headings: string[] = [];
  const numbers: (string | null)[] = [];
  const paragraphIds: (string | null)[] = [];
  const counts: number[] = [];
  const sizes: number[] = [];
  let count = 0;
  let size = 0;
  for (let i = 0; i < all.length; i += 1) {
    const p = all[i];
    const type = paragraphType(p);
    if (type === "Unknown") continue;
    const text = textOf(p);
    if (type === "SceneHeading") {
      counts.push(count);
      sizes.push(size);
      count = 0;
      size = 0;
      at.push(i);
      headings.push(text);
      numbers.push(typeof p.scene_number === "string" ? p.scene_number : null);
      paragraphIds.push(typeof p.paragraph_id === "string" && p.paragraph_id !== "" ? p.paragraph_id : null);
    }
    count += 1;
    size += text.length + 1;
  }
  counts.push(count);
  sizes.push(size);
  const sourceUnits: SourceUnitEntry[] = [];
  const n = headings.length;
  if (n === 0) {
    const whole = excluded.has("fdx-document") ? "" : all.map(textOf).join("\n");
    return { sourceUnits, content: whole, unitContents: new UnitTexts(["fdx-document"], [whole]), statedTitle: titleOrNull(result.title) };
  }
  const ids = sceneIds(headings, numbers, paragraphIds);
  // The kept units in their order, by scene, the preamble (-1) first.
  const units: number[] = counts[0] > 0 && !excluded.has("fdx-preamble") ? [-1] : [];
  const excluding = excluded.size > 0;
  for (let s = 0; s < n; s += 1) {
    const id = ids[s];
    if (id !== null && !(excluding && excluded.has(id))) units.push(s);
  }
  // The manuscript's text is made in pieces of a bounded size, joined end to end without being
  // copied again: a string too large for the engine's ordinary heap costs far more per character
  // to make, and most reads never need the whole text in one block. Each unit's text is a slice
  // of its piece, and its paragraphs are made from the piece's texts and roles.
  const unitIds = new Array<string>(units.length);
  const unitTexts = new Array<string>(units.length);
  const shapes = new ParagraphShapes(all.length);
  let content = "";
  for (let u = 0; u < units.length;) {
    const first = u;
    let pieceParagraphs = 0;
    let pieceSize = 0;
    do {
      pieceParagraphs += counts[units[u] + 1];
      pieceSize += sizes[units[u] + 1];
      u += 1;
    } while (u < units.length && pieceSize < PIECE_SIZE);
    const texts = new Array<string>(pieceParagraphs);
    const roles = new Array<string>(pieceParagraphs);
    let k = 0;
    for (let v = first; v < u; v += 1) {
      const s = units[v];
      const end = s + 1 < n ? at[s + 1] : all.length;
      for (let j = s < 0 ? 0 : at[s]; j < end; j += 1) {
        const p = all[j];
        const type = paragraphType(p);
        if (type === "Unknown") continue;
        texts[k] = textOf(p);
        roles[k] = type;
        k += 1;
      }
    }
    const piece = texts.join("\n");
    content = first === 0 ? piece : content + "\n" + piece;
    let offset = 0;
    k = 0;
    for (let v = first; v < u; v += 1) {
      const s = units[v];
      const length = sizes[s + 1];
      const text = piece.slice(offset, offset + length - 1);
      offset += length;
      const paragraphCount = counts[s + 1];
      const id = s < 0 ? "fdx-preamble" : (ids[s] as string);
      unitIds[v] = id;
      unitTexts[v] = text;
      if (s < 0) {
        k += paragraphCount;
        continue;
      }
      const title = trimWhite(headings[s]);
      if (title === "") {
        k += paragraphCount;
        continue;
      }
      const first = shapes.size;
      for (let q = 0; q < paragraphCount; q += 1, k += 1) shapes.add(texts[k].length, roles[k]);
      sourceUnits.push(shapes.unit({ id, title, content: text, sceneNumber: numbers[s] }, first, paragraphCount));
    }
  }
  return { sourceUnits, content, unitContents: new UnitTexts(unitIds, unitTexts), statedTitle: titleOrNull(result.title) };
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

  // `retryNow`: the writer asked, so units held back after a failed upload are sent now.
  syncChangedUnits(apiUrl: string, transitionEpoch = 0, destinationProjectId: string | null = null, retryNow = false): Promise<SyncResult> {
    return invoke<SyncResult>("sync_to_quenbrix", {
      projectPath: this.projectPath,
      apiUrl,
      sourceScope: this.sourceScope,
      destinationProjectId,
      transitionEpoch,
      retryNow,
    }).then(withoutParagraphMaps);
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
