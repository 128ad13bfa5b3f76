import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";

import { CodePageCaveatNoticeList, SceneIdentityNoticeList } from "../../src/shell/FocusedNotices";
import { createAppStore, type AppStore } from "../../src/store/appStore";
import { mountTestRoot } from "../dom";
import { fakeNative, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

const PATH = "/books/Heist.fdx";
const OTHER = "/books/Other.fdx";

describe("the focused manuscript's banners", () => {
  const root = mountTestRoot();
  let store: AppStore;
  beforeEach(() => {
    store = createAppStore({ storage: null, writes: false });
    store.getState().addWatchedPath(PATH);
    store.getState().addWatchedPath(OTHER);
    store.getState().setFocusedPath(PATH);
  });
  const paragraphs = () => [...root.host.querySelectorAll(".qb-banner__body p")].map((p) => p.textContent);
  const titles = () => [...root.host.querySelectorAll(".qb-banner__title")].map((p) => p.textContent);
  const buttons = () => [...root.host.querySelectorAll("button")];

  it("a scene that gets a new identity: its heading, the neighbours, and the help anchor", async () => {
    const calls = fakeNative({ "plugin:shell|open": null });
    store.getState().setSceneIdentityChanges(PATH, [
      { deletedExternalId: "fdx-scene-o-5", deletedHeading: "INT. VAULT - NIGHT", deletedOrderIndex: 5, adjacentCreatedHeadings: ["INT. VAULT - DAY", "EXT. ROOF"] },
      { deletedExternalId: "fdx-scene-o-9", deletedHeading: "", deletedOrderIndex: 9, adjacentCreatedHeadings: [] },
    ]);
    root.render(
      <StoreProvider store={store}>
        <SceneIdentityNoticeList />
      </StoreProvider>,
    );
    expect(titles()).toEqual(["This scene is getting a new identity, and its findings will not carry over", "This scene is getting a new identity, and its findings will not carry over"]);
    const tail =
      "has no scene Number in Final Draft, so Quenbrix keys it on its position and heading. Editing that heading \u2014 or inserting or removing a scene ahead of it \u2014 makes it a different unit: the old one is removed from Quenbrix and a new one created, and the findings recorded against the old one are removed with it.";
    expect(paragraphs()).toEqual([
      `INT. VAULT - NIGHT ${tail}`,
      "New scenes in this sync at a neighboring position: INT. VAULT - DAY \u00b7 EXT. ROOF. Which of them (if any) holds this scene's text is not something Quenbrix can tell from the file, so it does not guess \u2014 the findings above are gone either way.",
      `(no heading recorded) ${tail}`,
    ]);
    expect(root.host.querySelector("em")?.textContent).toBe("(no heading recorded)");
    await act(async () =>
      buttons()
        .find((b) => b.textContent === "Why did this happen?")!
        .click(),
    );
    await flush();
    expect(calls.at(-1)).toEqual({ cmd: "plugin:shell|open", args: { path: expect.stringMatching(/\/help\/companion#fdx\.scene_identity$/) } });
  });

  it("a dismissed scene notice stays away for that manuscript only", async () => {
    const change = { deletedExternalId: "fdx-scene-o-2", deletedHeading: "EXT. PIER", deletedOrderIndex: 2, adjacentCreatedHeadings: [] };
    store.getState().setSceneIdentityChanges(PATH, [change]);
    store.getState().setSceneIdentityChanges(OTHER, [change]);
    root.render(
      <StoreProvider store={store}>
        <SceneIdentityNoticeList />
      </StoreProvider>,
    );
    await act(async () =>
      buttons()
        .find((b) => b.textContent === "Dismiss")!
        .click(),
    );
    expect(titles()).toEqual([]);
    // Drawn again as a later sync would: still dismissed.
    await act(async () => store.getState().setSceneIdentityChanges(PATH, [change]));
    expect(titles()).toEqual([]);
    await act(async () => store.getState().setFocusedPath(OTHER));
    expect(titles()).toHaveLength(1);
  });

  it("code-page caveats: the item's title or its stand-in, the code page, no dismiss", async () => {
    const calls = fakeNative({ "plugin:shell|open": null });
    store.getState().setCodePageCaveats(PATH, [
      { externalId: "u1", title: "Chapter One", codePage: "10029" },
      { externalId: "u2", title: "", codePage: "1361" },
    ]);
    root.render(
      <StoreProvider store={store}>
        <CodePageCaveatNoticeList />
      </StoreProvider>,
    );
    expect(titles()).toEqual(["Chapter One", "(no title recorded)"]);
    expect(paragraphs()).toEqual(["Some characters in this item could not be read: unsupported code page 10029.", "Some characters in this item could not be read: unsupported code page 1361."]);
    expect(buttons().map((b) => b.textContent)).toEqual(["Why did this happen?", "Why did this happen?"]);
    await act(async () => buttons()[0].click());
    await flush();
    expect(calls.at(-1)?.args.path).toMatch(/#rtf\.code_page_warning$/);
  });

  it("nothing without a focused manuscript", () => {
    const empty = createAppStore({ storage: null, writes: false });
    root.render(
      <>
        <StoreProvider store={empty}>
          <SceneIdentityNoticeList />
        </StoreProvider>
        <StoreProvider store={empty}>
          <CodePageCaveatNoticeList />
        </StoreProvider>
      </>,
    );
    expect(root.host.innerHTML).toBe("");
  });
});
