import { defineConfig } from "vitest/config";

export default defineConfig({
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
