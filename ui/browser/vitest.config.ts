import { defineConfig } from "vitest/config";

export default defineConfig({
  // Beside the project's own, not in a node_modules of this folder.
  cacheDir: "../node_modules/.vite/browser",
  test: {
    root: import.meta.dirname,
    include: ["**/*.browser.test.ts"],
    environment: "node",
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // Generous, for a machine busy with parallel builds and tests.
    expect: { poll: { timeout: 10_000 } },
  },
});
