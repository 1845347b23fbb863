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

// The main window's first question, `src/askFirst.ts`, is a script of its own that the page runs
// before its main script: it is fetched and run while the main script is still being fetched and
// compiled, so the program starts preparing the last report that much earlier. The main script
// imports it too, and the browser runs it once.
function askFirstScript(): Plugin {
  return {
    name: "quorvel-ask-first",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const chunk = Object.values(ctx.bundle ?? {}).find((c) => c.type === "chunk" && c.isEntry && c.name === "askFirst");
        if (!chunk) return html;
        const tag = `<script type="module" crossorigin src="/${chunk.fileName}"></script>`;
        return html.replace(/(\s*)(<script type="module")/, `$1${tag}$1$2`);
      },
    },
  };
}

// The page is its main script, the first question's and one style sheet from the program's own
// scheme. No module-preload polyfill is emitted: the page carries no script of its own, the
// security policy allows none.
// The system the interface is built for names the computer, the system and the file manager in its
// own words: the one building it, unless QUORVEL_SYSTEM says "macos" or "linux".
const SYSTEM = process.env.QUORVEL_SYSTEM ?? (process.platform === "darwin" ? "macos" : "linux");

export default defineConfig(({ mode }) => ({
  define: { __QUORVEL_SYSTEM__: JSON.stringify(SYSTEM) },
  plugins: [react(), askFirstScript(), ...(mode === "pseudo" ? [pseudoLanguage()] : [])],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: { input: { index: "index.html", askFirst: "src/askFirst.ts" } },
  },
  test: {
    // A page for the components; a file that needs none says `// @vitest-environment node` at
    // its top and is spared the page's setting up.
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // The suite runs beside a full build: a case that waits longer than this is stuck, not slow.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
}));
