import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell } from "../shell/fake";
import { PLATFORM_URL, configureCore } from "../state/coreConfig";
import { FakeAccountHost } from "../test/account-host";
import { deferred } from "../test/deferred";
import { MemoryStorage } from "../test/memoryStorage";
import { AccountStatusRow } from "./AccountStatusRow";
import { listenForDeepLinks } from "./deepLink";
import { resetTokenStateForTests, setToken, tokenListenerCountForTests } from "./token";

const TOKEN = "ost_" + "r".repeat(40);

let shell: FakeShell;
let session: MemoryStorage;

beforeEach(() => {
  resetTokenStateForTests();
  shell = new FakeShell().install();
  new FakeAccountHost().attach(shell);
  session = new MemoryStorage();
  vi.stubGlobal("sessionStorage", session);
  configureCore({ platformUrl: "https://svc.test", getAuthToken: () => null });
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => null });
});

describe("AccountStatusRow", () => {
  it.each([
    [TOKEN, "Connected"],
    [null, "Not connectedConnect to Ostrel"],
    ["", "Not connectedConnect to Ostrel"],
  ])("with the token %s reads %s", (token, text) => {
    setToken(token);
    const { container } = render(<AccountStatusRow />);
    expect(container.textContent).toBe(text);
  });

  it("follows the token while shown and lets go of it when gone", () => {
    const { container, unmount } = render(<AccountStatusRow />);
    expect(container.textContent).toBe("Not connectedConnect to Ostrel");
    expect(tokenListenerCountForTests()).toBe(1);
    act(() => setToken(TOKEN));
    expect(container.textContent).toBe("Connected");
    act(() => setToken(null));
    expect(container.textContent).toBe("Not connectedConnect to Ostrel");
    unmount();
    expect(tokenListenerCountForTests()).toBe(0);
  });

  it("starts a sign-in without waiting for it", async () => {
    const opening = deferred<null>();
    shell.handle("plugin:shell|open", () => opening.promise);
    render(<AccountStatusRow />);
    fireEvent.click(screen.getByRole("button", { name: "Connect to Ostrel" }));
    await vi.waitFor(() => expect(shell.callsOf("plugin:shell|open")).toHaveLength(1));
    const state = session.getItem("ostrel.auth.loginState");
    expect(shell.callsOf("plugin:shell|open")[0].path).toBe(
      `https://svc.test/login?redirect=vezirivivur%3A%2F%2Fauth&state=${state}`,
    );
    expect(screen.getByRole("button", { name: "Connect to Ostrel" })).toBeTruthy();
    opening.resolve(null);
  });

  it("turns to Connected when the sign-in it started comes back", async () => {
    shell.handle("plugin:shell|open", () => null).handle("plugin:deep-link|get_current", () => null);
    await listenForDeepLinks();
    const { container } = render(<AccountStatusRow />);
    fireEvent.click(screen.getByRole("button", { name: "Connect to Ostrel" }));
    await vi.waitFor(() => expect(shell.callsOf("plugin:shell|open")).toHaveLength(1));
    const state = new URL(String(shell.callsOf("plugin:shell|open")[0].path)).searchParams.get("state");
    act(() => shell.emit("deep-link://new-url", [`vezirivivur://auth?token=${TOKEN}&state=${state}`]));
    expect(container.textContent).toBe("Connected");
  });
});
