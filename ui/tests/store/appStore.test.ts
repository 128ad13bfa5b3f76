import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  activeWatchPaths,
  byPath,
  codePageCaveatsOf,
  connectionOf,
  createAppStore,
  effectiveSourceSettings,
  findingFiltersOf,
  focusedSourcePath,
  sceneIdentityChangesOf,
  sessionFailureCode,
  validationStateOf,
  type AppStore,
} from "../../src/store/appStore";
import { startValues, type StoreFields } from "../../src/store/fields";
import { STORAGE_KEY } from "../../src/store/persist";
import { getOrCreateFallbackDocumentId, readFallbackDocumentId } from "../../src/model/ids";

function memoryStorage(initial: Record<string, string> = {}): Storage & { writes: number } {
  const data = new Map(Object.entries(initial));
  return {
    writes: 0,
    get length() {
      return data.size;
    },
    key: (i: number) => [...data.keys()][i] ?? null,
    getItem: (k: string) => data.get(k) ?? null,
    setItem(k: string, v: string) {
      this.writes += 1;
      data.set(k, v);
    },
    removeItem: (k: string) => void data.delete(k),
    clear: () => data.clear(),
  };
}

const SCRIV = "/home/w/Novel.scriv";
const FDX = "/home/w/Pilot.FDX";
const A = "/home/w/A.FDX";
const B = "/moved/A.FDX";

describe("persisted subset", () => {
  it("writes the seven fields in their order after every change, derived ids from the paths", () => {
    const storage = memoryStorage();
    const store = createAppStore({ storage });
    const s = store.getState();
    s.addWatchedPath(SCRIV);
    s.addWatchedPath(FDX);
    s.setSourceIdsByPath({ [SCRIV]: "scrivener:scrivx-id:AB", [FDX]: "" });
    s.markPathIndexed(FDX);
    s.markPathIndexed(SCRIV);
    s.setFocusedPath(SCRIV);
    s.setActiveProjectId("p1");
    s.setReleaseChannel("beta");
    expect(storage.getItem(STORAGE_KEY)).toBe(
      '{"state":{"activeProjectId":"p1","indexedSourceIds":["scrivener:scrivx-id:AB"],' +
        '"focusedSourceId":"scrivener:scrivx-id:AB","autoUpdateEnabled":true,"releaseChannel":"beta",' +
        '"validationOfferDismissedSourceIds":[],"firstCheckClaimedKeys":[]},"version":0}',
    );
    expect(storage.writes).toBe(8);
  });

  it("a write before recovery derives indexedSourceIds from the still empty paths, not from the restored field", () => {
    const storage = memoryStorage({
      [STORAGE_KEY]: JSON.stringify({ state: { indexedSourceIds: ["a", "b"], focusedSourceId: "a" }, version: 0 }),
    });
    const store = createAppStore({ storage });
    expect(store.getState().indexedSourceIds).toEqual(["a", "b"]);
    store.getState().setActiveTab("search");
    const written = JSON.parse(storage.getItem(STORAGE_KEY) as string);
    expect(written.state.indexedSourceIds).toEqual([]);
    expect(written.state.focusedSourceId).toBeNull();
  });

  it("restores the older form's settings of each manuscript into its record", () => {
    const storage = memoryStorage({
      [STORAGE_KEY]: JSON.stringify({ state: { watchedPaths: [SCRIV, FDX], sourceSettings: { [SCRIV]: { frequency: "idle" }, [FDX]: "not settings" } }, version: 0 }),
    });
    const state = createAppStore({ storage }).getState();
    expect(effectiveSourceSettings(state, SCRIV).frequency).toBe("idle");
    expect(Object.keys(state.manuscripts)).toEqual([SCRIV]);
    expect(state).not.toHaveProperty("sourceSettings");
  });

  it("restores every stored key over the start values, older keys included", () => {
    const storage = memoryStorage({
      [STORAGE_KEY]: JSON.stringify({
        state: { activeProjectId: "p9", autoUpdateEnabled: false, releaseChannel: "beta", watchedPaths: [SCRIV] },
        version: 0,
      }),
    });
    const s = createAppStore({ storage }).getState();
    expect([s.activeProjectId, s.autoUpdateEnabled, s.releaseChannel, s.watchedPaths]).toEqual(["p9", false, "beta", [SCRIV]]);
    expect(typeof s.setToken).toBe("function");
  });

  it.each([
    ["indexedPaths", "a text", []],
    ["indexedPaths", [SCRIV, 3], []],
    ["watchedPaths", { [SCRIV]: true }, []],
    ["activeProjectId", 5, null],
    ["focusedPath", false, null],
    ["autoUpdateEnabled", "yes", true],
    ["releaseChannel", 3, "stable"],
    ["sourceSettings", [SCRIV], {}],
    ["firstCheckClaimedKeys", "k", []],
  ])("a stored %s of the wrong type (%j) takes its start value; the others are restored and later writes land", (key, value, start) => {
    const storage = memoryStorage({
      [STORAGE_KEY]: JSON.stringify({ state: { releaseChannel: "beta", activeProjectId: "p9", [key]: value }, version: 0 }),
    });
    const store = createAppStore({ storage });
    const state = store.getState() as unknown as Record<string, unknown>;
    // The older form's settings map restores into the manuscripts' records.
    expect(state[key === "sourceSettings" ? "manuscripts" : key]).toEqual(start);
    if (key !== "releaseChannel") expect(state.releaseChannel).toBe("beta");
    if (key !== "activeProjectId") expect(state.activeProjectId).toBe("p9");
    store.getState().addWatchedPath(FDX);
    store.getState().markPathIndexed(FDX);
    store.getState().setSourceIdsByPath({ [FDX]: "fdx:1" });
    expect(JSON.parse(storage.getItem(STORAGE_KEY) as string).state.indexedSourceIds).toEqual(["fdx:1"]);
  });

  it.each([
    ["another version", JSON.stringify({ state: { activeProjectId: "x" }, version: 1 })],
    ["unreadable text", "{not json"],
    ["no state", JSON.stringify({ version: 0 })],
    ["state not an object", JSON.stringify({ state: [1], version: 0 })],
  ])("%s: start values, overwritten by the next change", (_name, text) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const storage = memoryStorage({ [STORAGE_KEY]: text });
    const store = createAppStore({ storage });
    expect(store.getState().activeProjectId).toBeNull();
    store.getState().setAutoUpdateEnabled(false);
    expect(JSON.parse(storage.getItem(STORAGE_KEY) as string).version).toBe(0);
    error.mockRestore();
  });

  it("works in memory only without storage and warns at each change", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = createAppStore({ storage: null });
    store.getState().setActiveTab("timeline");
    store.getState().setActiveTab("search");
    expect(store.getState().activeTab).toBe("search");
    expect(warn).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it("the mini window's store reads the text and never writes it", () => {
    const text = JSON.stringify({ state: { releaseChannel: "beta" }, version: 0 });
    const storage = memoryStorage({ [STORAGE_KEY]: text });
    const mini = createAppStore({ storage, writes: false });
    expect(mini.getState().releaseChannel).toBe("beta");
    mini.getState().setReleaseChannel("stable");
    expect(storage.getItem(STORAGE_KEY)).toBe(text);
    expect(storage.writes).toBe(0);
  });

  it("subscribers run in order with the new and the previous state", () => {
    const store = createAppStore({ storage: memoryStorage() });
    const seen: string[] = [];
    store.subscribe((s, prev) => seen.push(`a:${prev.activeTab}->${s.activeTab}`));
    store.subscribe((s) => seen.push(`b:${s.activeTab}`));
    store.getState().setActiveTab("entities");
    expect(seen).toEqual(["a:dashboard->entities", "b:entities"]);
  });
});

describe("reset classes", () => {
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore({ storage: memoryStorage() });
    const s = store.getState();
    s.setToken("t");
    s.setAccountId("acc");
    s.addWatchedPath(SCRIV);
    s.setSourceIdsByPath({ [SCRIV]: "sid" });
    s.setClassifiedKey("k1", true);
    s.dismissValidationOffer(SCRIV);
    s.claimFirstCheck(SCRIV);
    s.setAutoUpdateEnabled(false);
    s.setReleaseChannel("beta");
    s.setActiveTab("timeline");
    s.setCredentialStorage({ durable: false, backend: "session_memory" });
  });

  const kept = (s: StoreFields) => ({
    auto: s.autoUpdateEnabled,
    channel: s.releaseChannel,
    offers: s.validationOfferDismissedSourceIds,
    claims: s.firstCheckClaimedKeys,
  });

  it("an account change resets account fields and keeps authGeneration, classified keys and kept fields", () => {
    const gen = store.getState().bumpAuthGeneration();
    store.getState().clearAccountRuntime();
    const s = store.getState();
    expect([s.token, s.accountId, s.watchedPaths, s.activeTab, s.credentialStorageBackend, s.firstCheckClaimedPaths]).toEqual([null, null, [], "dashboard", null, []]);
    expect(s.authGeneration).toBe(gen);
    expect(s.classifiedKeys).toEqual(["k1"]);
    expect(kept(s)).toEqual({ auto: false, channel: "beta", offers: ["sid"], claims: ["acc|sid"] });
  });

  it("sign-out also resets classified keys and raises authGeneration by one", () => {
    const before = store.getState().authGeneration;
    store.getState().clearAuth();
    const s = store.getState();
    expect(s.classifiedKeys).toEqual([]);
    expect(s.authGeneration).toBe(before + 1);
    expect(s.token).toBeNull();
    expect(kept(s)).toEqual({ auto: false, channel: "beta", offers: ["sid"], claims: ["acc|sid"] });
  });

  it("every field not named kept or sign-out returns to its start value on an account change", () => {
    store.getState().clearAccountRuntime();
    const s = store.getState() as unknown as Record<string, unknown>;
    const start = startValues() as unknown as Record<string, unknown>;
    const differing = Object.keys(start).filter((k) => JSON.stringify(s[k]) !== JSON.stringify(start[k]));
    expect(differing.sort()).toEqual(["autoUpdateEnabled", "classifiedKeys", "firstCheckClaimedKeys", "releaseChannel", "validationOfferDismissedSourceIds"]);
  });
});

describe("actions", () => {
  let store: AppStore;
  beforeEach(() => {
    localStorage.clear();
    store = createAppStore({ storage: memoryStorage() });
  });
  afterEach(() => localStorage.clear());

  it("adding an already watched path changes nothing", () => {
    store.getState().addWatchedPath(SCRIV);
    const before = store.getState().watchedPaths;
    store.getState().addWatchedPath(SCRIV);
    expect(store.getState().watchedPaths).toBe(before);
  });

  it("claimFirstCheck: once per manuscript and account; a moved copy with the same source id is already claimed", () => {
    const s = store.getState();
    s.setAccountId("acc");
    expect(s.claimFirstCheck("/no-id-yet.scriv")).toBe(true);
    expect(store.getState().claimFirstCheck("/no-id-yet.scriv")).toBe(false);
    s.setSourceIdsByPath({ [SCRIV]: "sid", "/moved/Novel.scriv": "sid" });
    expect(store.getState().claimFirstCheck(SCRIV)).toBe(true);
    expect(store.getState().firstCheckClaimedKeys).toEqual(["acc|sid"]);
    expect(store.getState().claimFirstCheck("/moved/Novel.scriv")).toBe(false);
    // Another account claims afresh.
    s.setAccountId("other");
    expect(store.getState().claimFirstCheck(SCRIV)).toBe(true);
  });

  it("dismissValidationOffer twice keeps one copy at the end", () => {
    const s = store.getState();
    s.setSourceIdsByPath({ [SCRIV]: "sid", [FDX]: "fid" });
    s.dismissValidationOffer(SCRIV);
    s.dismissValidationOffer(FDX);
    s.dismissValidationOffer(SCRIV);
    s.dismissValidationOffer("/no-id.scriv");
    expect(store.getState().validationOfferDismissedSourceIds).toEqual(["fid", "sid"]);
    expect(store.getState().validationOfferDismissedPaths).toEqual(["/no-id.scriv"]);
  });

  it("setLastChangeDetectedAtFor raises the save revision only for a time, and that makes results stale", () => {
    const s = store.getState();
    s.setValidationStateFor(SCRIV, { status: "complete", completedSaveRevision: 0 });
    s.setLastChangeDetectedAtFor(SCRIV, null);
    expect(store.getState().manuscripts[SCRIV]?.sync).toBeUndefined();
    expect(validationStateOf(store.getState(), SCRIV).stale).toBe(false);
    s.setLastChangeDetectedAtFor(SCRIV, "2026-01-01T00:00:00Z");
    expect(store.getState().manuscripts[SCRIV]?.sync?.observedSaveRevision).toBe(1);
    expect(validationStateOf(store.getState(), SCRIV).stale).toBe(true);
    s.setValidationStateFor(SCRIV, { completedSaveRevision: 1 });
    expect(validationStateOf(store.getState(), SCRIV).stale).toBe(false);
    s.setValidationStateFor(SCRIV, { stale: true });
    expect(validationStateOf(store.getState(), SCRIV).stale).toBe(true);
  });

  it("requeueValidationFor sets the time only when none is pending", () => {
    const s = store.getState();
    s.requeueValidationFor(SCRIV, "t1");
    s.requeueValidationFor(SCRIV, "t2");
    expect(store.getState().manuscripts[SCRIV]?.lastChangeDetectedAt).toBe("t1");
    s.setLastChangeDetectedAtFor(SCRIV, null);
    s.requeueValidationFor(SCRIV, "t3");
    expect(store.getState().manuscripts[SCRIV]?.lastChangeDetectedAt).toBe("t3");
  });

  it("setValidationStateFor with results stamps lastValidatedAt", () => {
    store.getState().setValidationStateFor(SCRIV, { status: "validating" });
    expect(store.getState().lastValidatedAt).toBeNull();
    store.getState().setValidationStateFor(SCRIV, { results: { is_valid: true } });
    expect(store.getState().lastValidatedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(store.getState().manuscripts[SCRIV]?.validation?.status).toBe("validating");
  });

  // A sync says the same thing once per upload (results made stale by each new canon version):
  // told to every view each time, it drew the whole unit list once per upload.
  it.each<[string, (s: AppStore) => void, number]>([
    ["the validation state it holds", (s) => s.getState().setValidationStateFor(SCRIV, { stale: true, status: "complete" }), 0],
    ["the sync state it holds", (s) => s.getState().setSyncStateFor(SCRIV, { status: "syncing" }), 0],
    ["another validation value", (s) => s.getState().setValidationStateFor(SCRIV, { stale: false }), 1],
    ["another sync value", (s) => s.getState().setSyncStateFor(SCRIV, { status: "idle" }), 1],
    ["a field the record never held, even at its default", (s) => s.getState().setValidationStateFor(FDX, { stale: false }), 1],
    ["results, which are stamped whatever they are", (s) => s.getState().setValidationStateFor(SCRIV, { results: s.getState().manuscripts[SCRIV]?.validation?.results }), 1],
  ])("a change to %s tells the listeners that many times", (_name, change, told) => {
    const s = store.getState();
    s.setValidationStateFor(SCRIV, { stale: true, status: "complete", results: { is_valid: true } });
    s.setSyncStateFor(SCRIV, { status: "syncing" });
    const before = store.getState();
    const listener = vi.fn();
    store.subscribe(listener);
    change(store);
    expect(listener).toHaveBeenCalledTimes(told);
    if (told === 0) expect(store.getState()).toBe(before);
  });

  it("map setters remove the entry for a null or empty value", () => {
    const s = store.getState();
    s.setCloudSyncWarning(SCRIV, "dropbox");
    s.setSessionFailureFor(SCRIV, "moved_project");
    s.setTransportFor(SCRIV, "sse");
    s.setCloudSyncWarning(SCRIV, "");
    s.setSessionFailureFor(SCRIV, null);
    s.setTransportFor(SCRIV, null);
    const st = store.getState();
    expect([byPath(st, "cloudSyncWarning"), byPath(st, "sessionFailure"), byPath(st, "transport")]).toEqual([{}, {}, {}]);
  });

  it("removeWatchedPath drops every per-path entry, the source id's marks and the path's dismissed notices", () => {
    const s = store.getState();
    s.addWatchedPath(SCRIV);
    s.addWatchedPath(FDX);
    s.markPathIndexed(SCRIV);
    s.setSourceIdsByPath({ [SCRIV]: "sid", [FDX]: "fid" });
    s.setGloballyPausedSourceIds(["sid", "fid"]);
    s.setFocusedPath(SCRIV);
    store.setState({ indexedSourceIds: ["sid", "fid"], focusedSourceId: "sid" });
    s.setConnectionFor(SCRIV, "connected");
    s.setFindingFiltersFor(SCRIV, { severity: "error" });
    s.updateSourceSettings(SCRIV, { paused: true });
    s.dismissSceneIdentityNotice(SCRIV, "fdx-scene-o-1");
    s.dismissSceneIdentityNotice(FDX, "fdx-scene-o-2");
    s.removeWatchedPath(SCRIV);
    const st = store.getState();
    expect(st.watchedPaths).toEqual([FDX]);
    expect(st.indexedPaths).toEqual([]);
    expect(st.focusedPath).toBeNull();
    expect(st.focusedSourceId).toBeNull();
    expect(st.globallyPausedSourceIds).toEqual(["fid"]);
    expect(st.indexedSourceIds).toEqual(["fid"]);
    expect([byPath(st, "connection"), byPath(st, "findingFilters"), byPath(st, "settings"), byPath(st, "sourceId")]).toEqual([{}, {}, {}, { [FDX]: "fid" }]);
    // The manuscript's record went with one delete.
    expect(Object.keys(st.manuscripts)).toEqual([FDX]);
    expect(st.dismissedSceneIdentityNotices).toEqual([`${FDX}::fdx-scene-o-2`]);
  });

  // What a manuscript shows about files it may no longer have does not travel with a relink, and
  // does not wait under the old path for the manuscript to come back to it.
  it.each([
    [
      "findings filter",
      (s: AppStore, p: string) => s.getState().setFindingFiltersFor(p, { severity: "error" }),
      (s: AppStore, p: string) => findingFiltersOf(s.getState(), p),
      findingFiltersOf(startValues(), A),
    ],
    [
      "scene-identity notice",
      (s: AppStore, p: string) =>
        s.getState().setSceneIdentityChanges(p, [{ deletedExternalId: "fdx-scene-o-1", deletedHeading: "INT. BARN", deletedOrderIndex: 1, adjacentCreatedHeadings: [] }]),
      (s: AppStore, p: string) => sceneIdentityChangesOf(s.getState(), p),
      [],
    ],
    [
      "code-page caveat",
      (s: AppStore, p: string) => s.getState().setCodePageCaveats(p, [{ externalId: "e", title: "t", codePage: "cp1255" }]),
      (s: AppStore, p: string) => codePageCaveatsOf(s.getState(), p),
      [],
    ],
  ])("a manuscript relinked away and back starts from the default %s", (_what, give, read, start) => {
    const s = store.getState();
    s.addWatchedPath(A);
    s.setConnectionFor(A, "connected");
    give(store, A);
    s.relinkWatchedPath(A, B);
    expect(read(store, B)).toEqual(start);
    s.relinkWatchedPath(B, A);
    expect(read(store, A)).toEqual(start);
    expect(read(store, B)).toEqual(start);
    // What does travel came back with it.
    expect(connectionOf(store.getState(), A)).toBe("connected");
  });

  it("relinkWatchedPath moves the per-path state and starts filters and notices afresh", () => {
    const s = store.getState();
    s.addWatchedPath(FDX);
    s.addWatchedPath(SCRIV);
    s.setFocusedPath(SCRIV);
    s.setSourceIdsByPath({ [SCRIV]: "sid" });
    s.setConnectionFor(SCRIV, "connected");
    s.setFindingFiltersFor(SCRIV, { type: "timeline" });
    s.setCodePageCaveats(SCRIV, [{ externalId: "e", title: "t", codePage: "cp1255" }]);
    s.relinkWatchedPath(SCRIV, "/new/Novel.scriv");
    const st = store.getState();
    expect(st.watchedPaths).toEqual([FDX, "/new/Novel.scriv"]);
    expect(st.focusedPath).toBe("/new/Novel.scriv");
    expect(byPath(st, "sourceId")).toEqual({ "/new/Novel.scriv": "sid" });
    expect(byPath(st, "connection")).toEqual({ "/new/Novel.scriv": "connected" });
    expect(byPath(st, "findingFilters")).toEqual({});
    expect(byPath(st, "codePageCaveats")).toEqual({});
    // Relinking onto a watched path, or from an unwatched one, does nothing.
    const before = store.getState();
    s.relinkWatchedPath(FDX, "/new/Novel.scriv");
    s.relinkWatchedPath("/nope", "/x");
    expect(store.getState().watchedPaths).toBe(before.watchedPaths);
  });

  it("updateSourceSettings keeps a new screenplay on manual and clears the old project's fallback document", () => {
    const s = store.getState();
    s.setAccountId("acc");
    s.setActiveProjectId("p-default");
    s.updateSourceSettings(FDX, { paused: true });
    expect(store.getState().manuscripts[FDX]?.settings?.frequency).toBe("manual");
    const id = getOrCreateFallbackDocumentId(FDX, "acc", "p-default");
    expect(readFallbackDocumentId(FDX, "acc", "p-default")).toBe(id);
    s.updateSourceSettings(FDX, { projectId: "p-own" });
    expect(readFallbackDocumentId(FDX, "acc", "p-default")).toBeNull();
  });

  it("setActiveProjectId drops the results of manuscripts on the default project only", () => {
    const s = store.getState();
    s.setAccountId("acc");
    s.addWatchedPath(SCRIV);
    s.addWatchedPath(FDX);
    s.setActiveProjectId("p1");
    s.updateSourceSettings(FDX, { projectId: "own" });
    s.setValidationStateFor(SCRIV, { status: "complete" });
    s.setValidationStateFor(FDX, { status: "complete" });
    s.setLastChangeDetectedAtFor(SCRIV, "t");
    getOrCreateFallbackDocumentId(SCRIV, "acc", "p1");
    store.setState({ validationStatus: "complete", validationResults: {} });
    s.setActiveProjectId("p2");
    const st = store.getState();
    expect(Object.keys(byPath(st, "validation"))).toEqual([FDX]);
    expect(byPath(st, "lastChangeDetectedAt")).toEqual({});
    expect(readFallbackDocumentId(SCRIV, "acc", "p1")).toBeNull();
    expect([st.activeProjectId, st.validationResults, st.validationStatus]).toEqual(["p2", null, "idle"]);
  });

  it("openEntityFromSearch fills the query and the draft and opens the Loremark tab", () => {
    store.getState().openEntityFromSearch("Anna");
    const st = store.getState();
    expect([st.entitySearchQuery, st.entitySearchDraft, st.activeTab]).toEqual(["Anna", "Anna", "entities"]);
  });
});

describe("selectors", () => {
  it("effectiveSourceSettings mends a stored frequency or excluded list of the wrong kind", () => {
    const state = {
      ...startValues(),
      manuscripts: { [SCRIV]: { settings: { frequency: "hourly", excludedUnitIds: "x" } as never } },
    };
    const e = effectiveSourceSettings(state, SCRIV);
    expect([e.frequency, e.excludedUnitIds]).toEqual(["on_save", []]);
    expect(effectiveSourceSettings(state, FDX).frequency).toBe("manual");
  });

  it("focusedSourcePath falls back to the first watched path", () => {
    const base = { ...startValues(), watchedPaths: [FDX, SCRIV] };
    expect(focusedSourcePath({ ...base, focusedPath: SCRIV })).toBe(SCRIV);
    expect(focusedSourcePath({ ...base, focusedPath: "/gone" })).toBe(FDX);
    expect(focusedSourcePath(startValues())).toBeNull();
  });

  it("activeWatchPaths: none while the watcher is off; paused manuscripts left out", () => {
    const base = { ...startValues(), watchedPaths: [FDX, SCRIV], manuscripts: { [FDX]: { settings: { paused: true } } } };
    expect(activeWatchPaths(base)).toEqual([]);
    expect(activeWatchPaths({ ...base, fileWatcherActive: true })).toEqual([SCRIV]);
  });

  it.each([
    [{ status: "needs_relink" }, "anything", "moved_project"],
    [{ status: "active" }, "Error: No such file or directory", "moved_project"],
    [{ status: "active" }, new Error("path NOT FOUND"), "moved_project"],
    [{ status: "active" }, "The system cannot find the path", "moved_project"],
    [{ status: "active" }, "open failed: PERMISSION DENIED", "permission_denied"],
    [{ status: "active" }, "disk exploded", "app_error"],
    [null, 42, "app_error"],
  ])("sessionFailureCode(%j, %j) is %s", (source, error, code) => {
    expect(sessionFailureCode(source, error)).toBe(code);
  });
});
