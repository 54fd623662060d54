import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/fake";
import { PLATFORM_URL, configureCore } from "../state/coreConfig";
import { FakeAccountHost, captureConsole } from "../test/account-host";
import { MemoryStorage } from "../test/memoryStorage";
import { handleDeepLink, isValidTokenShape, listenForDeepLinks, parseDeepLinkToken } from "./deepLink";
import { connectAccount } from "./signIn";
import { getToken, resetTokenStateForTests, subscribeToken } from "./token";

const TOKEN = "ost_" + "Ab9_-".repeat(8);
const STATE = "5eed0f1e5eed0f1e5eed0f1e5eed0f1e";
const KEY = "ostrel.auth.loginState";

const SHAPE = "[auth] deep-link token failed shape check — ignoring";
const NO_SESSION = "[auth] sessionStorage unavailable — cannot verify deep-link state; ignoring";
const NO_PENDING = "[auth] deep-link token with no pending login — ignoring";
const MISMATCH = "[auth] deep-link state mismatch — ignoring token";

let shell: FakeShell;
let host: FakeAccountHost;
let session: MemoryStorage;
let console_: ReturnType<typeof captureConsole>;
let seen: (string | null)[];
// Every secret a test used; none may reach a console line.
let secrets: string[];

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const link = (token: string, state: string) => `vezirivivur://auth?token=${token}&state=${state}`;

beforeEach(() => {
  resetTokenStateForTests();
  shell = new FakeShell().install();
  host = new FakeAccountHost().attach(shell);
  shell.handle("plugin:shell|open", () => null);
  session = new MemoryStorage();
  vi.stubGlobal("sessionStorage", session);
  console_ = captureConsole();
  seen = [];
  subscribeToken((t) => seen.push(t));
  secrets = [TOKEN, STATE];
  configureCore({ platformUrl: "https://svc.test", getAuthToken: getToken });
});

afterEach(() => {
  shell.uninstall();
  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => null });
  const output = console_.lines.join("\n");
  for (const secret of secrets) expect(output).not.toContain(secret);
});

describe("isValidTokenShape", () => {
  const body40 = "aZ09_-".repeat(7).slice(0, 40);
  it.each([
    ["40 characters after the prefix", true, "ost_" + body40],
    ["39 characters", false, "ost_" + body40.slice(1)],
    ["a long token", true, "ost_" + "x".repeat(500)],
    ["only underscores and dashes", true, "ost_" + "_-".repeat(20)],
    ["a space among them", false, "ost_" + body40.slice(0, 20) + " " + body40.slice(20)],
    ["a plus", false, "ost_" + body40 + "+"],
    ["a dot", false, "ost_" + "." + body40],
    ["an equals sign", false, "ost_" + body40 + "="],
    ["a letter outside ASCII", false, "ost_" + body40 + "é"],
    ["a trailing line feed", false, "ost_" + body40 + "\n"],
    ["a leading space", false, " ost_" + body40],
    ["another prefix", false, "tok_" + body40],
    ["the prefix in capitals", false, "OST_" + body40],
    ["no prefix", false, body40 + body40],
    ["the prefix alone", false, "ost_"],
    ["the empty text", false, ""],
  ])("%s → %s", (_name, valid, text) => {
    expect(isValidTokenShape(text)).toBe(valid);
  });
});

describe("parseDeepLinkToken", () => {
  it.each<[string, string, string | null]>([
    ["a plain token", "vezirivivur://auth?token=abc&state=s", "abc"],
    ["percent escapes", "vezirivivur://auth?token=ost_%41b%2Dc", "ost_Ab-c"],
    ["a plus as a space", "vezirivivur://auth?token=a+b", "a b"],
    ["the first of two", "vezirivivur://auth?token=one&token=two", "one"],
    ["another path", "vezirivivur://elsewhere/deep?x=1&token=abc", "abc"],
    ["no token", "vezirivivur://auth?state=s", null],
    ["an empty token", "vezirivivur://auth?token=&state=s", ""],
    ["text the parser refuses", "not a url?x=1&token=ab%2Bc&state=s", "ab+c"],
    ["a plus on the fallback path", "not a url?token=a+b", "a+b"],
    ["a broken escape on the fallback path", "not a url?token=ab%E0%A4%A", null],
    ["no '?' or '&' before token= on the fallback path", "not a url token=abc", null],
  ])("%s", (_name, url, token) => {
    expect(parseDeepLinkToken(url)).toBe(token);
  });
});

describe("handleDeepLink", () => {
  it.each([
    ["another scheme", `https://svc.test/auth?token=${TOKEN}&state=${STATE}`],
    ["the scheme in other letter case", `VeziriVivur://auth?token=${TOKEN}&state=${STATE}`],
    ["the scheme in capitals", `VEZIRIVIVUR://auth?token=${TOKEN}&state=${STATE}`],
    ["the scheme with one slash", `vezirivivur:/auth?token=${TOKEN}&state=${STATE}`],
    ["the scheme not at the start", ` vezirivivur://auth?token=${TOKEN}&state=${STATE}`],
    ["no token", `vezirivivur://auth?state=${STATE}`],
    ["an empty token", `vezirivivur://auth?token=&state=${STATE}`],
  ])("ignores %s without a word", (_name, url) => {
    session.setItem(KEY, STATE);
    handleDeepLink(url);
    expect(console_.lines).toEqual([]);
    expect(getToken()).toBeNull();
    expect(session.getItem(KEY)).toBe(STATE);
  });

  it.each<[string, string, string | null | "unavailable" | "failing", string]>([
    ["a token of the wrong shape", link("ost_tooShort", STATE), STATE, SHAPE],
    ["a token with a dot", link(TOKEN + ".x", STATE), STATE, SHAPE],
    ["session storage that cannot be read", link(TOKEN, STATE), "failing", NO_SESSION],
    ["no session storage at all", link(TOKEN, STATE), "unavailable", NO_SESSION],
    ["no pending login", link(TOKEN, STATE), null, NO_PENDING],
    ["an empty pending state", link(TOKEN, STATE), "", NO_PENDING],
    ["another state", link(TOKEN, "0".repeat(32)), STATE, MISMATCH],
    ["the state in capitals", link(TOKEN, STATE.toUpperCase()), STATE, MISMATCH],
    ["no state", `vezirivivur://auth?token=${TOKEN}`, STATE, MISMATCH],
    ["a broken escape in the state", link(TOKEN, STATE + "%E0%A4%A"), STATE + "%E0%A4%A", MISMATCH],
  ])("refuses %s with its warning, naming neither token nor state", (_name, url, pending, warning) => {
    if (pending === "failing") session.failReads = true;
    else if (pending === "unavailable") vi.stubGlobal("sessionStorage", undefined);
    else if (pending !== null) session.setItem(KEY, pending);
    handleDeepLink(url);
    expect(console_.warnings).toEqual([[warning]]);
    expect(getToken()).toBeNull();
    expect(seen).toEqual([]);
    expect(shell.callsOf("plugin:credentials|set")).toEqual([]);
  });

  it.each([
    ["a plain link", link(TOKEN, STATE), TOKEN],
    ["percent-encoded token and state", `vezirivivur://auth?token=ost_%41${"b".repeat(39)}&state=%35eed0f1e5eed0f1e5eed0f1e5eed0f1%65`, "ost_A" + "b".repeat(39)],
    ["another path, state first", `vezirivivur://callback/anything?state=${STATE}&x=1&token=${TOKEN}`, TOKEN],
  ])("accepts %s whose state matches, once", async (_name, url, token) => {
    secrets.push(token);
    session.setItem(KEY, STATE);
    handleDeepLink(url);
    expect(getToken()).toBe(token);
    expect(seen).toEqual([token]);
    expect(session.getItem(KEY)).toBeNull();
    expect(console_.lines).toEqual([]);
    await settle();
    expect(host.credential).toBe(token);
  });

  it("reads the state from the link's own text, where a plus stays a plus", () => {
    const state = "5eed+0f1e";
    secrets.push(state);
    session.setItem(KEY, state);
    handleDeepLink(link(TOKEN, state));
    expect(getToken()).toBe(TOKEN);
  });

  it("refuses the same link the second time", () => {
    session.setItem(KEY, STATE);
    const url = link(TOKEN, STATE);
    handleDeepLink(url);
    handleDeepLink(url);
    expect(seen).toEqual([TOKEN]);
    expect(console_.warnings).toEqual([[NO_PENDING]]);
  });

  it("accepts only the link of the later of two sign-ins", async () => {
    await connectAccount();
    await connectAccount();
    const states = shell.callsOf("plugin:shell|open").map((a) => new URL(String(a.path)).searchParams.get("state") ?? "");
    secrets.push(...states);
    const second = "ost_" + "2".repeat(40);
    handleDeepLink(link(TOKEN, states[0]));
    expect(console_.warnings).toEqual([[MISMATCH]]);
    expect(getToken()).toBeNull();
    handleDeepLink(link(second, states[1]));
    expect(getToken()).toBe(second);
    expect(console_.warnings).toHaveLength(1);
  });
});

describe("listenForDeepLinks", () => {
  it("subscribes first, then hands over the links that started the program", async () => {
    shell.handle("plugin:deep-link|get_current", () => [link(TOKEN, STATE)]);
    await listenForDeepLinks();
    expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:event|listen", "plugin:deep-link|get_current"]);
    expect(shell.callsOf("plugin:event|listen")[0].event).toBe("deep-link://new-url");
    // A cold start finds no pending login in this window.
    expect(console_.warnings).toEqual([[NO_PENDING]]);
    expect(getToken()).toBeNull();
  });

  it("hands every link of an event over in order", async () => {
    shell.handle("plugin:deep-link|get_current", () => null);
    await listenForDeepLinks();
    session.setItem(KEY, STATE);
    const later = "ost_" + "9".repeat(40);
    shell.emit("deep-link://new-url", ["https://elsewhere.test/", link(TOKEN, STATE), link(later, STATE)]);
    expect(seen).toEqual([TOKEN]);
    expect(console_.warnings).toEqual([[NO_PENDING]]);
  });

  it.each([
    ["the subscription is refused", "plugin:event|listen", 0],
    ["the current links cannot be read", "plugin:deep-link|get_current", 1],
  ])("ends quietly when %s", async (_name, failing, listeners) => {
    shell.handle("plugin:deep-link|get_current", () => []);
    shell.handle(failing, () => Promise.reject("command not allowed"));
    await expect(listenForDeepLinks()).resolves.toBeUndefined();
    expect(console_.lines).toEqual([]);
    session.setItem(KEY, STATE);
    shell.emit("deep-link://new-url", [link(TOKEN, STATE)]);
    expect(seen).toHaveLength(listeners);
  });
});
