import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is one script and one style sheet from the program's own scheme. No module-preload
// polyfill is emitted: the page carries no script of its own, the security policy allows none.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside a full build: a case that waits longer than this is stuck, not slow.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
