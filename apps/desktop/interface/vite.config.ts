import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vitest/config";
import react from "@vitejs/plugin-react";
// @ts-ignore: a plain script without types
import { pseudoCatalogue } from "./scripts/pseudo.mjs";

// The test-only build mode "pseudo": the German catalogue is replaced by the pseudo catalogue
// (every text about 40 % longer) and the page's store is reachable from the test. The shipped
// build (mode "production") holds neither.
function pseudoLanguage(): Plugin {
  return {
    name: "quorvel-pseudo-catalogue",
    enforce: "pre",
    load(id) {
      if (!/\/catalogues\/de\.json$/.test(id)) return null;
      const keys = Object.keys(JSON.parse(readFileSync(id, "utf8")));
      return JSON.stringify(pseudoCatalogue(keys));
    },
  };
}

// The page is one script and one style sheet from the program's own scheme. No module-preload
// polyfill is emitted: the page carries no script of its own, the security policy allows none.
export default defineConfig(({ mode }) => ({
  plugins: [react(), ...(mode === "pseudo" ? [pseudoLanguage()] : [])],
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
}));
