// The bare page's build: the interface's own React plugin and Vite defaults, so the two builds
// differ only in what they bundle.
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  build: { modulePreload: { polyfill: false }, sourcemap: false },
});
