// The shown manuscript's units in the views: a sync's own read taken in place of one of the view's,
// kept for one taker only, and never a read older than the save the view has seen or made under
// another scope.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { createAppStore, type AppStore } from "../../src/store/appStore";
import type { SourceUnitEntry } from "../../src/sync/sourceAdapter";
import { scopeOf, useFocusedSourceUnits } from "../../src/sync/sourceSessions";
import { forgetUnitReads, offerUnitRead, scopeKey, waitingUnitReads } from "../../src/sync/unitReads";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";

const SCRIPT = "/m/Heist.fdx";
const OTHER = "/m/Other.fdx";

const para = (type: string, text: string) => ({ paragraph_type: { type }, text, scene_number: null, paragraph_id: null });
const unit = (title: string): SourceUnitEntry => ({ id: `id-${title}`, title, content: `text of ${title}` });

describe("the shown manuscript's units", () => {
  const view = mountTestRoot();
  let store: AppStore;
  let parses: number;
  let heading: string;
  let shown: { titles: string[]; loaded: boolean; readRevision: number | null };
  let texts: Record<string, string>;
  let named: ReadonlySet<string> | undefined;
  // The texts of every render, in order.
  let rendered: Record<string, string>[] = [];

  function Probe() {
    const { units, loaded, readRevision } = useFocusedSourceUnits(store, named);
    shown = { titles: units.map((u) => u.title), loaded, readRevision };
    texts = Object.fromEntries(units.map((u) => [u.title, u.content]));
    rendered.push(texts);
    return null;
  }
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 4; i += 1) await flush();
    });
  const revision = () => store.getState().manuscripts[SCRIPT]?.sync?.observedSaveRevision ?? 0;
  const key = (path = SCRIPT) => scopeKey(scopeOf(store.getState(), path));

  beforeEach(async () => {
    forgetUnitReads();
    named = undefined;
    parses = 0;
    heading = "INT. BANK - NIGHT";
    fakeNative({
      parse_fdx_file: () => {
        parses += 1;
        return { title: null, paragraphs: [para("SceneHeading", heading), para("Action", "Ada waits.")] };
      },
    });
    store = createAppStore({ storage: null });
    store.setState({ watchedPaths: [SCRIPT, OTHER], focusedPath: SCRIPT });
    view.render(<Probe />);
    await settle();
  });
  afterEach(() => forgetUnitReads());

  it("takes a sync's read of the seen save and reads nothing again when that sync ends", async () => {
    expect(shown).toEqual({ titles: ["INT. BANK - NIGHT"], loaded: true, readRevision: 0 });
    expect(parses).toBe(1);
    await act(async () => offerUnitRead(SCRIPT, { revision: revision(), scope: key(), units: [unit("INT. VAULT")] }));
    expect(shown.titles).toEqual(["INT. VAULT"]);
    // Taken once: nothing of it waits any longer.
    expect(waitingUnitReads().has(SCRIPT)).toBe(false);
    await act(async () => store.getState().setSyncStateFor(SCRIPT, { lastSyncedAt: "2026-01-01T00:00:00Z" }));
    await settle();
    expect(parses).toBe(1);
    expect(shown.titles).toEqual(["INT. VAULT"]);
    // A newer save is read by the view itself.
    heading = "INT. STREET";
    await act(async () => store.getState().setLastChangeDetectedAtFor(SCRIPT, "2026-01-01T00:01:00Z"));
    await settle();
    expect(parses).toBe(2);
    expect(shown).toEqual({ titles: ["INT. STREET"], loaded: true, readRevision: 1 });
  });

  it.each([
    ["of a save older than the one seen", (r: number) => ({ revision: r - 1, scope: null })],
    ["made under another scope", (r: number) => ({ revision: r, scope: scopeKey({ includeResearch: true, includeNonCompile: false, excludedUnitIds: [] }) })],
  ])("leaves a read %s and lets it go", async (_name, made) => {
    await act(async () => store.getState().setLastChangeDetectedAtFor(SCRIPT, "2026-01-01T00:01:00Z"));
    await settle();
    const { revision: r, scope } = made(revision());
    await act(async () => offerUnitRead(SCRIPT, { revision: r, scope: scope ?? key(), units: [unit("INT. OLD")] }));
    expect(shown.titles).toEqual(["INT. BANK - NIGHT"]);
    expect(waitingUnitReads().has(SCRIPT)).toBe(false);
    // The sync's end then reads again, as no read of this save was taken.
    await act(async () => store.getState().setSyncStateFor(SCRIPT, { lastSyncedAt: "2026-01-01T00:02:00Z" }));
    await settle();
    expect(parses).toBe(3);
  });

  it("leaves a save its automatic check will sync to that check's read, and reads it once the check ended without one", async () => {
    await act(async () => {
      store.getState().updateSourceSettings(SCRIPT, { frequency: "on_save" });
      store.getState().setConnectionFor(SCRIPT, "connected");
    });
    const save = async (at: string) => {
      heading = `INT. SAVED ${at}`;
      await act(async () => store.getState().setLastChangeDetectedAtFor(SCRIPT, at));
      await settle();
    };
    // The check's own sync reads the save; the view takes that read.
    await save("10:01");
    expect(parses).toBe(1);
    await act(async () => {
      store.getState().setLastChangeDetectedAtFor(SCRIPT, null);
      store.getState().setValidationStateFor(SCRIPT, { status: "validating" });
    });
    await act(async () => offerUnitRead(SCRIPT, { revision: revision(), scope: key(), units: [unit("INT. SYNCED")] }));
    await act(async () => store.getState().setValidationStateFor(SCRIPT, { status: "complete" }));
    await settle();
    expect(parses).toBe(1);
    expect(shown).toEqual({ titles: ["INT. SYNCED"], loaded: true, readRevision: 1 });
    // A check that ended before its sync read anything: the view reads the save itself.
    await save("10:02");
    expect(parses).toBe(1);
    await act(async () => {
      store.getState().setLastChangeDetectedAtFor(SCRIPT, null);
      store.getState().setValidationStateFor(SCRIPT, { status: "error" });
    });
    await settle();
    expect(parses).toBe(2);
    expect(shown).toEqual({ titles: ["INT. SAVED 10:02"], loaded: true, readRevision: 2 });
  });

  // What a render was given outlives it (the previous state of every component is kept), so a
  // text no view needs must never reach a render at all, not even for one before it is let go.
  it("renders the texts of the units asked for alone; the whole read is held only while a check may name others, and a unit named later is read again", async () => {
    const three = [unit("INT. A"), unit("INT. B"), unit("INT. C")];
    named = new Set(["INT. B"]);
    await act(async () => store.getState().setValidationStateFor(SCRIPT, { status: "validating" }));
    view.render(<Probe />);
    rendered = [];
    await act(async () => offerUnitRead(SCRIPT, { revision: revision(), scope: key(), units: three }));
    await settle();
    expect(texts).toEqual({ "INT. A": "", "INT. B": "text of INT. B", "INT. C": "" });
    // The check names another unit: its text comes from the read held for the check.
    named = new Set(["INT. B", "INT. C"]);
    view.render(<Probe />);
    await settle();
    expect(texts).toEqual({ "INT. A": "", "INT. B": "text of INT. B", "INT. C": "text of INT. C" });
    const before = parses;
    await act(async () => store.getState().setValidationStateFor(SCRIPT, { status: "complete" }));
    await settle();
    expect(parses).toBe(before);
    expect(shown.titles).toEqual(["INT. A", "INT. B", "INT. C"]);
    expect(rendered.filter((t) => t["INT. A"] !== "")).toEqual([]);
    // No check runs: the held read went, and another finding naming a unit reads the manuscript again.
    heading = "INT. A";
    named = new Set(["INT. B", "INT. A"]);
    view.render(<Probe />);
    await settle();
    expect(parses).toBe(before + 1);
    expect(texts).toEqual({ "INT. A": "INT. A\nAda waits." });
    // A title no unit bears reads nothing.
    named = new Set(["INT. A", "EXT. NOWHERE"]);
    view.render(<Probe />);
    await settle();
    expect(parses).toBe(before + 1);
  });

  it("a read taken while no check is coming is rendered without the texts no one asked for", async () => {
    named = new Set(["INT. C"]);
    view.render(<Probe />);
    await settle();
    rendered = [];
    await act(async () => offerUnitRead(SCRIPT, { revision: revision(), scope: key(), units: [unit("INT. A"), unit("INT. C")] }));
    await settle();
    expect(rendered.length).toBeGreaterThan(0);
    expect(rendered.every((t) => t["INT. A"] === "" && t["INT. C"] === "text of INT. C")).toBe(true);
  });

  it("keeps another manuscript's read waiting until that manuscript is shown", async () => {
    await act(async () => offerUnitRead(OTHER, { revision: 0, scope: key(OTHER), units: [unit("EXT. FIELD")] }));
    expect(shown.titles).toEqual(["INT. BANK - NIGHT"]);
    expect(waitingUnitReads().has(OTHER)).toBe(true);
    await act(async () => store.getState().setFocusedPath(OTHER));
    await settle();
    expect(shown.titles).toEqual(["EXT. FIELD"]);
    expect(waitingUnitReads().size).toBe(0);
  });
});
