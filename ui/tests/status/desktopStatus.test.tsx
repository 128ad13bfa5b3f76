import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { describe, expect, it } from "vitest";

import { PublishDesktopStatus } from "../../src/status/DesktopStatus";
import { createAppStore } from "../../src/store/appStore";
import { SourceSessionsProvider } from "../../src/sync/sourceSessions";
import { mountTestRoot } from "../dom";
import { fakeNativeWithEvents, flush } from "../native";
import { StoreProvider } from "../../src/store/context";

describe("the mounted status publisher", () => {
  const root = mountTestRoot();

  it("reports from its first draw and runs the tray's pause entry one click after the other", async () => {
    const store = createAppStore({ storage: null, writes: false });
    store.getState().addWatchedPath("/a.scriv");
    store.getState().setConnectionFor("/a.scriv", "connected");
    store.getState().setSourceIdsByPath({ "/a.scriv": "src-a" });
    store.getState().setFileWatcherActive(true);
    const native = fakeNativeWithEvents({
      update_tray_status: null,
      publish_mini_status: null,
      update_source_settings: "src-a",
      stop_watching: true,
      start_watching: {},
    });
    root.render(
      <QueryClientProvider client={new QueryClient()}>
        <StoreProvider store={store}>
          <SourceSessionsProvider>
            <StoreProvider store={store}>
              <PublishDesktopStatus />
            </StoreProvider>
          </SourceSessionsProvider>
        </StoreProvider>
      </QueryClientProvider>,
    );
    await act(flush);
    const tray = () => native.calls.filter((c) => c.cmd === "update_tray_status").map((c) => [c.args.status, c.args.watcherActive]);
    expect(tray()[0]).toEqual(["watching", true]);
    await act(async () => {
      native.emit("tray:toggle-watching", null);
      native.emit("tray:toggle-watching", null);
    });
    for (let i = 0; i < 10; i += 1) await act(flush);
    expect(native.calls.filter((c) => c.cmd.endsWith("_watching")).map((c) => c.cmd)).toEqual(["stop_watching", "start_watching"]);
    expect(tray()).toContainEqual(["paused", false]);
    expect(tray().at(-1)).toEqual(["watching", true]);
    expect(store.getState().globallyPausedSourceIds).toEqual([]);
  });
});
