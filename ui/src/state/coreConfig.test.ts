import { afterEach, describe, expect, it, vi } from "vitest";
import { PLATFORM_URL, authToken, configureCore, coreConfig, platformBase } from "./coreConfig";

afterEach(() => configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => null }));

describe("CoreConfig", () => {
  it("starts with the built-in service and no token", () => {
    expect(platformBase()).toBe(PLATFORM_URL.replace(/\/$/, ""));
    expect(authToken()).toBeNull();
  });

  it.each([
    ["https://a.test", "https://a.test"],
    ["https://a.test/", "https://a.test"],
    ["https://a.test//", "https://a.test/"],
    ["https://a.test/base/", "https://a.test/base"],
  ])("builds requests on %s as %s", (url, base) => {
    configureCore({ platformUrl: url, getAuthToken: () => null });
    expect(platformBase()).toBe(base);
  });

  it("replaces the whole record and asks for the token at every call", () => {
    const handler = async () => true;
    configureCore({ platformUrl: "x", getAuthToken: () => null, forceCloud: true, injectHandler: handler });
    let token = "one";
    configureCore({ platformUrl: "y", getAuthToken: () => token });
    expect(coreConfig().forceCloud).toBeUndefined();
    expect(coreConfig().injectHandler).toBeUndefined();
    expect(authToken()).toBe("one");
    token = "two";
    expect(authToken()).toBe("two");
  });
});

describe("the service origin a test build of the shell hands the page", () => {
  afterEach(() => {
    delete (globalThis as { __VZ_SERVICE_ORIGIN__?: unknown }).__VZ_SERVICE_ORIGIN__;
    vi.resetModules();
  });

  it.each<[unknown, string | null]>([
    ["https://127.0.0.1:4443", "https://127.0.0.1:4443"],
    ["http://127.0.0.1:8080", null],
    [42, null],
  ])("takes %s as %s", async (given, expected) => {
    (globalThis as { __VZ_SERVICE_ORIGIN__?: unknown }).__VZ_SERVICE_ORIGIN__ = given;
    vi.resetModules();
    const fresh = await import("./coreConfig");
    expect(fresh.PLATFORM_URL).toBe(expected ?? (import.meta.env.VITE_PLATFORM_URL || "https://ostrel.example"));
  });
});
