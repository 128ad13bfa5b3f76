import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The build lands in dist/, which the native build compresses and embeds. Nothing is inlined:
// the production policy allows scripts from our own origin only.
// The end-to-end build (QC_E2E_SERVICE_BASE, set by the CMake option of that build only) points
// the page at the loopback service double and carries the development pages; a build for users
// has neither.
const e2eServiceBase = process.env.QC_E2E_SERVICE_BASE ?? "";
// The analytics settings and the release endpoint come from the configuration the native build embeds (the end-to-end build
// names its own copy in QC_APP_CONFIG), so the page and its content security policy agree.
const appConfigPath = process.env.QC_APP_CONFIG ?? fileURLToPath(new URL("../config/app.json", import.meta.url));
const services = (JSON.parse(readFileSync(appConfigPath, "utf8")) as { services: Record<string, string> }).services;

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __QC_E2E_SERVICE_BASE__: JSON.stringify(e2eServiceBase),
    __QC_ANALYTICS_CAPTURE_BASE__: JSON.stringify(services.analyticsCaptureBase ?? ""),
    __QC_ANALYTICS_PROJECT_KEY__: JSON.stringify(services.analyticsProjectKey ?? ""),
    __QC_RELEASE_ENDPOINT__: JSON.stringify(services.releaseEndpoint ?? ""),
    __QC_DEV_PAGES__: JSON.stringify(e2eServiceBase !== "" || process.env.QC_DEV_PAGES === "1"),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: { output: { chunkFileNames: "assets/index-[hash].js" } },
  },
  test: {
    environment: "jsdom",
    // Worker threads rather than child processes: each file still gets a fresh context, and on two
    // cores the suite takes about a fifth less CPU and half the time (198 s against 241 s of CPU).
    pool: "threads",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    // A case waits for conditions, never for time (fake timers where time is what is tested), so
    // its limit only catches a hang: a busy two-core machine renders a flow of the interface in
    // jsdom ten times slower than an idle one, well past vitest's 5 s.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
