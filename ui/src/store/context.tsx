// How a view reaches the interface store: through this one hook. The page's entry provides its
// store at the root; a view drawn outside any provider reads the page's store.
import { createContext, useContext, type ReactNode } from "react";
import { useStore } from "zustand";

import type { AppState, AppStore } from "./appStore";
import { appStore } from "./pageStore";

const StoreContext = createContext<AppStore>(appStore);

export function StoreProvider({ store, children }: { store: AppStore; children?: ReactNode }) {
  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}

export function useAppStoreApi(): AppStore {
  return useContext(StoreContext);
}

export function useAppStore<T>(selector: (state: AppState) => T): T {
  return useStore(useAppStoreApi(), selector);
}
