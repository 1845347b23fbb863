import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page is loaded from the program's own scheme, so every asset path is relative and no
// module-preload polyfill (an inline script the security policy would block) is emitted.
export default defineConfig({
  base: "./",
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
  },
});
