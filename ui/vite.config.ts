import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The build lands in dist/, which the native build compresses and embeds. Nothing is inlined:
// the production policy allows scripts from our own origin only.
export default defineConfig({
  plugins: [react()],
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
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
