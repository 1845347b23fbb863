// The benchmarks' baseline pages, built by the interface's own Vite and React into a folder the
// benchmark names (`vite build --config bench/vite.config.ts --outDir DIR`). Never part of the
// program's build: the shipped interface is built from ../index.html alone.
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const here = import.meta.dirname;

export default defineConfig({
  root: here,
  plugins: [react()],
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: { input: { index: resolve(here, "index.html"), circles: resolve(here, "circles.html") } },
  },
});
