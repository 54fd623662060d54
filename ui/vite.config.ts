/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Day windows of the statistics are local-time dependent; a fixed zone with a
// daylight-saving change keeps those tests meaningful on any machine.
process.env.TZ = "Europe/Berlin";

export default defineConfig({
  // Relative asset paths: the page is served from the shell's own scheme.
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    env: { TZ: "Europe/Berlin" },
    restoreMocks: true,
    unstubGlobals: true,
    // Bounds for a busy machine, where rendering a whole window can take seconds: hang guards,
    // not speed checks. Half the cores keeps each worker's start-up inside vitest's own limit.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    maxWorkers: "50%",
    setupFiles: ["src/test/busy-machine.ts"],
  },
});
