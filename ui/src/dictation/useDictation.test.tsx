import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { FakeRecorder, FakeShell } from "../shell/fake";
import { AppStore } from "../state/appStore";
import { useAppState } from "../state/useAppState";
import { MemoryStorage } from "../test/memoryStorage";
import { useDictationSession, useGlobalHotkey } from "./useDictation";

let shell: FakeShell;
let store: AppStore;

beforeEach(() => {
  shell = new FakeShell().install();
  new FakeRecorder().attach(shell);
  shell
    .handle("current_level", () => 0.4)
    .handle("plugin:global-shortcut|register", () => null)
    .handle("plugin:global-shortcut|unregister", () => null);
  store = new AppStore({ storage: new MemoryStorage() });
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
  delete window.__VZ_LABEL__;
});

describe("useDictationSession", () => {
  it("redraws with the session's phase and level, and stops polling on unmount", async () => {
    vi.useFakeTimers();
    const { result, unmount } = renderHook(() => useDictationSession(store));
    expect(result.current.state).toBe("idle");
    await act(() => result.current.begin());
    expect(result.current.state).toBe("listening");
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(result.current.level).toBe(0.4);
    const polls = shell.callsOf("current_level").length;
    unmount();
    await vi.advanceTimersByTimeAsync(600);
    expect(shell.callsOf("current_level")).toHaveLength(polls);
  });
});

describe("useAppState", () => {
  it("redraws after every action", () => {
    const { result } = renderHook(() => useAppState(store));
    act(() => store.setCustomInstructions("Short."));
    expect(result.current.customInstructions).toBe("Short.");
  });
});

describe("useGlobalHotkey", () => {
  it("registers on start, again when the setting changes, and removes it on unmount", async () => {
    const { result } = renderHook(() => useDictationSession(store));
    const session = result.current.session;
    const view = renderHook(({ hotkey }) => useGlobalHotkey(session, store, hotkey), { initialProps: { hotkey: "RightControl" } });
    await vi.waitFor(() => expect(shell.callsOf("plugin:global-shortcut|register")).toHaveLength(1));
    store.setSettings({ hotkey: "Alt+F3" });
    view.rerender({ hotkey: "Alt+F3" });
    await vi.waitFor(() => expect(shell.callsOf("plugin:global-shortcut|register")).toHaveLength(2));
    view.unmount();
    await vi.waitFor(() => expect(shell.callsOf("plugin:global-shortcut|unregister")).toHaveLength(2));
    expect(shell.calls.filter((c) => c.cmd.startsWith("plugin:")).map((c) => [c.cmd.split("|")[1], (c.args.shortcuts as string[])[0]])).toEqual([
      ["register", "CommandOrControl+Shift+Space"],
      ["unregister", "CommandOrControl+Shift+Space"],
      ["register", "Alt+F3"],
      ["unregister", "Alt+F3"],
    ]);
  });
});

describe("App", () => {
  it.each([
    ["widget", "widget"],
    [undefined, "main"],
  ])("shows the window label %s as %s", (label, shown) => {
    if (label) window.__VZ_LABEL__ = label;
    render(<App />);
    expect(screen.getByTestId("window-label").textContent).toBe(shown);
  });
});
