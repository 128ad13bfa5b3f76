// The page's one store, created when the page's code loads and before the first view is drawn.
// The mini window builds its own from the same persisted text and never writes it back.
import { useStore } from "zustand";

import { createAppStore, type AppState } from "./appStore";

const isMini = typeof window !== "undefined" && new URLSearchParams(window.location.search).get("view") === "mini";

export const appStore = createAppStore({ writes: !isMini });

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(appStore, selector);
}
