// What the page's benchmarks share: a service answered in memory, the page's own sessions with the
// dashboard drawn under a profiler, and waits for a condition.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { Profiler, type ReactNode } from "react";
import { createRoot } from "react-dom/client";

import { CheckPortsConnection } from "../src/entry/CheckPortsConnection";
import { Dashboard } from "../src/dashboard/Dashboard";
import type { AppStore } from "../src/store/appStore";
import { StoreProvider } from "../src/store/context";
import { setAccountSource } from "../src/sync/accountSource";
import { SourceSessionsProvider } from "../src/sync/sourceSessions";
import { setNativeWire } from "../src/native/bridge";

export const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json" } });

// The service: a session for the asking, then `answer` for every other request (null: an empty
// object).
export function fakeService(answer: (url: string, method: string, init: RequestInit | undefined) => Response | null): void {
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    const method = init?.method ?? "GET";
    if (method === "POST" && url.endsWith("/integrations/sessions")) {
      return json({ session_id: "sess-1", expires_at: new Date(Date.now() + 3600_000).toISOString(), config: { rate_limit_rpm: 100000, max_content_length: 1_000_000 } }, 201);
    }
    return answer(url, method, init) ?? json({});
  }) as typeof fetch;
  setAccountSource({ transitionEpoch: () => 1, apiBase: () => "http://service.test/api", refreshSession: async () => ({ kind: "unavailable" }), invalidateSession: async () => {} });
}

// The native side: `answer` for the commands a benchmark follows (undefined: the answers every
// benchmark gives alike, below). Each call and its answer cross as JSON text, as on the real wire,
// so the page pays for the copies it would pay for.
export function fakeNative(answer: (cmd: string, args: unknown) => unknown): void {
  setNativeWire({
    post: async (cmd, args) => {
      JSON.stringify({ cmd, args });
      const own = answer(cmd, args);
      if (own !== undefined) return JSON.parse(JSON.stringify(own));
      switch (cmd) {
        case "record_unit_mapping":
          return true;
        case "plugin:app|version":
          return "0.1.24";
        case "plugin:event|listen":
          return 1;
        default:
          return null;
      }
    },
  });
}

export async function until(ok: () => boolean): Promise<void> {
  const end = Date.now() + 600_000;
  while (!ok()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((r) => setTimeout(r, 5));
  }
}

// The dashboard and what the page mounts beside it, inside the page's own sessions; the figures
// count the dashboard's commits and their render time.
export function mountDashboard(store: AppStore, beside?: ReactNode): { figures: { commits: number; renderMs: number }; unmount(): void } {
  const figures = { commits: 0, renderMs: 0 };
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const queries = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  root.render(
    <QueryClientProvider client={queries}>
      <StoreProvider store={store}>
        <SourceSessionsProvider enabled>
          <CheckPortsConnection />
          {beside}
          <Profiler
            id="dashboard"
            onRender={(_id, _phase, actual) => {
              figures.commits += 1;
              figures.renderMs += actual;
            }}
          >
            <Dashboard onOpenSettings={() => {}} />
          </Profiler>
        </SourceSessionsProvider>
      </StoreProvider>
    </QueryClientProvider>,
  );
  return {
    figures,
    unmount: () => {
      root.unmount();
      host.remove();
    },
  };
}
