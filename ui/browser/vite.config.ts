// The page built for the browser tests: the real index.html and stylesheet, with an entry that
// puts the test fake in place of the native shell before the real page starts. Never embedded
// in the program.
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = import.meta.dirname;
const ui = resolve(here, "..");

/** Points the page's script at the test entry; the entry itself still loads the real one. */
function testEntry(): Plugin {
  return {
    name: "vz-test-entry",
    enforce: "pre",
    resolveId(id, importer) {
      if (id === "/src/main.tsx" && importer?.endsWith("index.html")) return resolve(here, "entry.ts");
      return null;
    },
  };
}

export default defineConfig({
  root: ui,
  base: "./",
  plugins: [testEntry(), react(), tailwindcss()],
  build: {
    outDir: process.env.VZ_UI_BROWSER_DIST || resolve(here, "dist"),
    emptyOutDir: true,
    // Readable stacks when a test fails in the page.
    minify: false,
    // The stylesheet exactly as the program gets it.
    cssMinify: true,
    sourcemap: true,
  },
});
