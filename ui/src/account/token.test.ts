import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/fake";
import { FakeAccountHost, captureConsole } from "../test/account-host";
import { deferred } from "../test/deferred";
import { MemoryStorage } from "../test/memoryStorage";
import { handleDeepLink } from "./deepLink";
import { LOGIN_STATE_KEY } from "./signIn";
import {
  LEGACY_TOKEN_KEY,
  STORE_FILE,
  getToken,
  hasToken,
  loadToken,
  resetTokenStateForTests,
  setToken,
  subscribeToken,
} from "./token";

const tok = (tag: string) => "ost_" + tag.padEnd(40, "0");
const IN_KEYCHAIN = tok("keychain");
const IN_FILE = tok("file");
const IN_LOCAL = tok("local");
const FROM_LINK = tok("link");

let shell: FakeShell;
let host: FakeAccountHost;
let local: MemoryStorage;
let session: MemoryStorage;
let console_: ReturnType<typeof captureConsole>;

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface Places {
  credential?: string | null;
  file?: unknown;
  local?: string | null;
}

function seed(places: Places) {
  host.credential = places.credential ?? null;
  // Another key beside the token shows that only the token goes.
  host.files.set(STORE_FILE, places.file === undefined ? { theme: "dark" } : { theme: "dark", token: places.file });
  if (places.local != null) local.setItem(LEGACY_TOKEN_KEY, places.local);
}

beforeEach(() => {
  resetTokenStateForTests();
  shell = new FakeShell().install();
  host = new FakeAccountHost().attach(shell);
  local = new MemoryStorage();
  session = new MemoryStorage();
  vi.stubGlobal("localStorage", local);
  vi.stubGlobal("sessionStorage", session);
  console_ = captureConsole();
});

afterEach(() => {
  shell.uninstall();
  for (const secret of [IN_KEYCHAIN, IN_FILE, IN_LOCAL, FROM_LINK]) {
    expect(console_.lines.join("\n")).not.toContain(secret);
  }
});

describe("the first load", () => {
  it.each<{ name: string; places: Places; token: string | null }>([
    { name: "keeps the credential entry and ignores the older places", places: { credential: IN_KEYCHAIN, file: IN_FILE, local: IN_LOCAL }, token: IN_KEYCHAIN },
    { name: "moves the store file's token before the legacy key's", places: { file: IN_FILE, local: IN_LOCAL }, token: IN_FILE },
    { name: "moves the legacy key", places: { local: IN_LOCAL }, token: IN_LOCAL },
    { name: "reads empty texts as none", places: { credential: "", file: "", local: IN_LOCAL }, token: IN_LOCAL },
    { name: "reads a stored value that is not text as none", places: { file: 42, local: IN_LOCAL }, token: IN_LOCAL },
    { name: "finds nothing", places: {}, token: null },
  ])("$name, then clears the older places", async ({ places, token }) => {
    seed(places);
    await loadToken();
    expect(getToken()).toBe(token);
    expect(host.credential).toBe(token);
    expect(host.files.get(STORE_FILE)).toEqual({ theme: "dark" });
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBeNull();
    const moved = places.credential ? [] : token ? [{ value: token }] : [];
    expect(shell.callsOf("plugin:credentials|set")).toEqual(moved);
    const [rid] = host.rids;
    expect(shell.callsOf("plugin:store|delete")).toEqual([{ rid, key: "token" }]);
    expect(shell.callsOf("plugin:store|save")).toEqual([{ rid }]);
  });

  it("opens the store file with saving on and empty defaults", async () => {
    await loadToken();
    expect(shell.callsOf("plugin:store|load")).toEqual([{ path: "ostrel-voice-auth.json", options: { defaults: {}, autoSave: true } }]);
  });

  it.each<{ name: string; fail: "credentialsFail" | "credentialWritesFail"; places: Places; token: string }>([
    { name: "an unreachable credential store, with a token in the file", fail: "credentialsFail", places: { file: IN_FILE, local: IN_LOCAL }, token: IN_FILE },
    { name: "an unreachable credential store, with the legacy key", fail: "credentialsFail", places: { local: IN_LOCAL }, token: IN_LOCAL },
    { name: "a failing credential write, with a token in the file", fail: "credentialWritesFail", places: { file: IN_FILE, local: IN_LOCAL }, token: IN_FILE },
    { name: "a failing credential write, with the legacy key", fail: "credentialWritesFail", places: { local: IN_LOCAL }, token: IN_LOCAL },
  ])("runs on the older places and moves or removes nothing: $name", async ({ fail, places, token }) => {
    seed(places);
    host[fail] = true;
    await loadToken();
    expect(getToken()).toBe(token);
    expect(host.credential).toBeNull();
    expect(host.files.get(STORE_FILE)?.token).toBe(places.file);
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBe(IN_LOCAL);
    expect(shell.callsOf("plugin:store|delete")).toEqual([]);
    expect(shell.callsOf("plugin:store|save")).toEqual([]);
  });

  it("reads the older places again at the next start and moves them once the credential store works", async () => {
    seed({ local: IN_LOCAL });
    host.credentialsFail = true;
    await loadToken();
    expect(getToken()).toBe(IN_LOCAL);

    resetTokenStateForTests();
    host.credentialsFail = false;
    await loadToken();
    expect(getToken()).toBe(IN_LOCAL);
    expect(host.credential).toBe(IN_LOCAL);
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBeNull();
  });

  it("counts an older place that cannot be read as empty", async () => {
    seed({ file: IN_FILE, local: IN_LOCAL });
    host.storeFails = true;
    await loadToken();
    expect(getToken()).toBe(IN_LOCAL);
    expect(local.getItem(LEGACY_TOKEN_KEY)).toBeNull();

    resetTokenStateForTests();
    seed({ file: IN_FILE, local: IN_LOCAL });
    host.credential = null;
    host.storeFails = false;
    local.failReads = true;
    await loadToken();
    expect(getToken()).toBe(IN_FILE);
    expect(host.credential).toBe(IN_FILE);
  });

  it("answers one promise per window and asks the credential store once", async () => {
    seed({ credential: IN_KEYCHAIN });
    const first = loadToken();
    expect(loadToken()).toBe(first);
    await first;
    expect(loadToken()).toBe(first);
    expect(shell.callsOf("plugin:credentials|get")).toHaveLength(1);
  });

  it("never rejects, even with no host and no storage at all", async () => {
    shell.uninstall();
    shell = new FakeShell().install();
    vi.stubGlobal("localStorage", undefined);
    await expect(loadToken()).resolves.toBeUndefined();
    expect(getToken()).toBeNull();
  });

  it("tells the listeners about a token it found, and stays quiet when there is none", async () => {
    const seen: (string | null)[] = [];
    subscribeToken((t) => seen.push(t));
    seed({ file: IN_FILE });
    await loadToken();
    expect(seen).toEqual([IN_FILE]);

    resetTokenStateForTests();
    const none: (string | null)[] = [];
    subscribeToken((t) => none.push(t));
    seed({});
    host.credential = null;
    await loadToken();
    expect(none).toEqual([]);
  });
});

describe("a sign-in that finishes while the first load runs", () => {
  const link = `vezirivivur://auth?token=${FROM_LINK}&state=abc123`;

  it.each<{ name: string; places: Places; fail?: boolean }>([
    { name: "with a token in the credential store", places: { credential: IN_KEYCHAIN } },
    { name: "with a token in the store file", places: { file: IN_FILE } },
    { name: "with an unreachable credential store", places: { local: IN_LOCAL }, fail: true },
  ])("keeps the link's token $name", async ({ places, fail }) => {
    seed(places);
    session.setItem(LOGIN_STATE_KEY, "abc123");
    const gate = deferred<void>();
    host.credentialGate = gate.promise;
    const seen: (string | null)[] = [];
    subscribeToken((t) => seen.push(t));

    const load = loadToken();
    await settle();
    handleDeepLink(link);
    await settle();
    if (fail) host.credentialsFail = true;
    gate.resolve();
    await load;

    expect(getToken()).toBe(FROM_LINK);
    expect(seen).toEqual([FROM_LINK]);
    if (!fail) expect(host.credential).toBe(FROM_LINK);
  });

  it("leaves the older token where it was, and the next start clears it", async () => {
    seed({ file: IN_FILE });
    session.setItem(LOGIN_STATE_KEY, "abc123");
    const gate = deferred<void>();
    host.credentialGate = gate.promise;
    const load = loadToken();
    await settle();
    handleDeepLink(link);
    gate.resolve();
    await load;
    await settle();
    expect(host.credential).toBe(FROM_LINK);

    resetTokenStateForTests();
    host.credentialGate = null;
    await loadToken();
    expect(getToken()).toBe(FROM_LINK);
    expect(host.files.get(STORE_FILE)).toEqual({ theme: "dark" });
  });
});

describe("setToken", () => {
  it("calls the listeners in the order they were added and stores the token", async () => {
    const order: string[] = [];
    subscribeToken((t) => order.push("first " + t));
    subscribeToken((t) => order.push("second " + t));
    setToken(FROM_LINK);
    expect(getToken()).toBe(FROM_LINK);
    expect(order).toEqual(["first " + FROM_LINK, "second " + FROM_LINK]);
    await settle();
    expect(shell.callsOf("plugin:credentials|set")).toEqual([{ value: FROM_LINK }]);
    expect(host.credential).toBe(FROM_LINK);
  });

  it.each([
    ["none", null, null],
    ["nothing", undefined, null],
    ["an empty text", "", ""],
  ])("deletes the credential entry for %s", async (_name, given, held) => {
    host.credential = IN_KEYCHAIN;
    const seen: unknown[] = [];
    subscribeToken((t) => seen.push(t));
    setToken(given);
    expect(getToken()).toBe(held);
    expect(hasToken()).toBe(false);
    expect(seen).toEqual([held]);
    await settle();
    expect(shell.callsOf("plugin:credentials|delete")).toHaveLength(1);
    expect(shell.callsOf("plugin:credentials|set")).toEqual([]);
    expect(host.credential).toBeNull();
  });

  it("does not wait for the write, and a failed write leaves the token in memory", async () => {
    const gate = deferred<void>();
    host.credentialSetGate = gate.promise;
    host.credentialWritesFail = true;
    expect(setToken(FROM_LINK)).toBeUndefined();
    expect(getToken()).toBe(FROM_LINK);
    gate.resolve();
    await settle();
    expect(shell.callsOf("plugin:credentials|set")).toHaveLength(1);
    expect(getToken()).toBe(FROM_LINK);
    expect(host.credential).toBeNull();
  });

  it("writes one change after the other, so the entry ends as the last change", async () => {
    const gate = deferred<void>();
    host.credentialSetGate = gate.promise;
    setToken(FROM_LINK);
    setToken(null);
    await settle();
    gate.resolve();
    await settle();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:credentials|set", "plugin:credentials|delete"]);
    expect(host.credential).toBeNull();
  });

  it("stops calling a listener once it is removed", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = subscribeToken((t) => a.push(t));
    subscribeToken((t) => b.push(t));
    setToken(tok("one"));
    stopA();
    stopA();
    setToken(tok("two"));
    expect(a).toEqual([tok("one")]);
    expect(b).toEqual([tok("one"), tok("two")]);
  });
});

describe("hasToken", () => {
  it.each([
    [FROM_LINK, true],
    ["x", true],
    ["", false],
    [null, false],
  ])("is %s → %s", (token, expected) => {
    setToken(token);
    expect(hasToken()).toBe(expected);
  });
});
