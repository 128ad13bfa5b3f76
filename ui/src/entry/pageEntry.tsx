// Where the page begins in both windows. The main window starts its analytics, its log capture and
// the long-task observation, and puts its sync sessions under the signed-in account, before
// anything is drawn; the mini window starts none of them, so it never sends a product event or
// wraps its console.
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";

import { connectSyncToAccount } from "../account/syncAccount";
import { startAnalytics } from "../analytics/capture";
import { observeLongTasks } from "../analytics/events";
import { installConsoleCapture } from "../native/frontendLog";
import { MiniView } from "../mini/MiniView";
import { followColourScheme } from "../shell/theme";
import { AppRoot } from "./AppRoot";

export function isMiniView(search: string = window.location.search): boolean {
  return new URLSearchParams(search).get("view") === "mini";
}

export function createQueryCache(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: 1, staleTime: 30000, refetchOnWindowFocus: false } } });
}

let started: QueryClient | null = null;

// The main window's query cache, for the end-to-end checks that count what it keeps.
export function pageQueryCache(): QueryClient | null {
  return started;
}

// Runs once as the page's code loads. `devView` draws a development page in place of the main
// root (builds with development pages only).
export function startPage(devView?: () => Promise<ReactNode> | null): void {
  followColourScheme();
  const mini = isMiniView();
  if (!mini) {
    startAnalytics();
    void installConsoleCapture();
    observeLongTasks();
    connectSyncToAccount();
  }
  const queries = createQueryCache();
  started = queries;
  const root = document.getElementById("root");
  if (!root) return;
  const draw = (node: ReactNode) => createRoot(root).render(<StrictMode>{node}</StrictMode>);
  const dev = mini ? null : devView?.();
  if (dev) {
    void dev.then(draw);
  } else if (mini) {
    draw(<MiniView />);
  } else {
    draw(
      <QueryClientProvider client={queries}>
        <AppRoot />
      </QueryClientProvider>,
    );
  }
}
