import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/fake";
import { PLATFORM_URL, configureCore } from "../state/coreConfig";
import { MemoryStorage } from "../test/memoryStorage";
import { connectAccount } from "./signIn";

let shell: FakeShell;
let session: MemoryStorage;
let opened: ReturnType<typeof vi.fn>;

const BYTES = [0x00, 0x0f, 0x10, 0xab, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x7e];

function fixRandom() {
  vi.spyOn(crypto, "getRandomValues").mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
    (array as unknown as Uint8Array).set(BYTES);
    return array;
  });
}

beforeEach(() => {
  shell = new FakeShell().install();
  shell.handle("plugin:shell|open", () => null);
  session = new MemoryStorage();
  vi.stubGlobal("sessionStorage", session);
  opened = vi.fn(() => null);
  vi.stubGlobal("open", opened);
  configureCore({ platformUrl: "https://svc.test", getAuthToken: () => null });
});

afterEach(() => {
  shell.uninstall();
  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => null });
});

describe("connectAccount", () => {
  it.each([
    ["https://svc.test", "https://svc.test/login?redirect=vezirivivur%3A%2F%2Fauth&state=000f10abff0102030405060708090a7e"],
    ["https://svc.test/", "https://svc.test/login?redirect=vezirivivur%3A%2F%2Fauth&state=000f10abff0102030405060708090a7e"],
    ["https://svc.test/app", "https://svc.test/app/login?redirect=vezirivivur%3A%2F%2Fauth&state=000f10abff0102030405060708090a7e"],
  ])("on %s opens exactly %s and keeps its state for the way back", async (platformUrl, url) => {
    configureCore({ platformUrl, getAuthToken: () => null });
    fixRandom();
    await connectAccount();
    expect(shell.callsOf("plugin:shell|open")).toEqual([{ path: url }]);
    expect(session.getItem("ostrel.auth.loginState")).toBe("000f10abff0102030405060708090a7e");
    expect(opened).not.toHaveBeenCalled();
  });

  it("makes a fresh state of 32 lower-case hex digits each time, replacing the pending one", async () => {
    await connectAccount();
    const first = session.getItem("ostrel.auth.loginState");
    await connectAccount();
    const second = session.getItem("ostrel.auth.loginState");
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    expect(second).toMatch(/^[0-9a-f]{32}$/);
    expect(second).not.toBe(first);
    const states = shell.callsOf("plugin:shell|open").map((a) => new URL(String(a.path)).searchParams.get("state"));
    expect(states).toEqual([first, second]);
  });

  it("opens the page in the web view when the opener fails", async () => {
    shell.handle("plugin:shell|open", () => Promise.reject("no handler for https"));
    fixRandom();
    await connectAccount();
    const url = "https://svc.test/login?redirect=vezirivivur%3A%2F%2Fauth&state=000f10abff0102030405060708090a7e";
    expect(shell.callsOf("plugin:shell|open")).toEqual([{ path: url }]);
    expect(opened.mock.calls).toEqual([[url, "_blank"]]);
  });

  it("still opens the page when session storage refuses the state", async () => {
    session.failWrites = true;
    await connectAccount();
    const [open] = shell.callsOf("plugin:shell|open");
    expect(String(open.path)).toMatch(/^https:\/\/svc\.test\/login\?redirect=vezirivivur%3A%2F%2Fauth&state=[0-9a-f]{32}$/);
    expect(session.getItem("ostrel.auth.loginState")).toBeNull();
  });

  it("settles even when nothing can open the page", async () => {
    shell.handle("plugin:shell|open", () => Promise.reject("no opener"));
    vi.stubGlobal("open", () => {
      throw new DOMException("blocked", "SecurityError");
    });
    vi.stubGlobal("sessionStorage", undefined);
    await expect(connectAccount()).resolves.toBeUndefined();
  });
});
