// The page's one store, created when the page's code loads and before the first view is drawn.
// The mini window builds its own from the same persisted text and never writes it back.
import { createAppStore } from "./appStore";
import { STORAGE_KEY } from "./persist";

const isMini = typeof window !== "undefined" && new URLSearchParams(window.location.search).get("view") === "mini";

function readSnapshot(): string | null {
  try {
    return globalThis.localStorage?.getItem(STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

// The persisted text as the previous run left it: the store's first write replaces it with its own
// subset, and the older manuscript list it may hold is handed over from this copy.
export const persistedSnapshot: string | null = readSnapshot();

export const appStore = createAppStore({ writes: !isMini });
