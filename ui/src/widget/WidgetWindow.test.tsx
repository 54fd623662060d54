import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStore, STATE_KEY } from "../state/appStore";
import { deferred } from "../test/deferred";
import { frameFixture, serviceCalls, type FrameFixture } from "../test/frame-shell";
import { WidgetWindow } from "./WidgetWindow";

const REGISTER = "plugin:global-shortcut|register";
const UNREGISTER = "plugin:global-shortcut|unregister";
const SET_SIZE = "plugin:window|set_size";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
});
afterEach(() => {
  cleanup();
  f.shell.uninstall();
});

const pill = () => screen.getByTestId("widget-pill");
const sizes = () => f.shell.callsOf(SET_SIZE);
const logical = (width: number, height: number) => ({ label: "widget", value: { Logical: { width, height } } });

async function settle() {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

describe("WidgetWindow", () => {
  it("sizes its window to each phase, starting idle", async () => {
    const answer = deferred<string>();
    f.transcribe = () => answer.promise;
    render(<WidgetWindow store={f.store} />);
    await settle();
    expect(sizes()).toEqual([logical(200, 40)]);
    expect(pill().textContent).toBe("VeziriVivur");

    fireEvent.doubleClick(pill());
    await settle();
    expect(pill().dataset.state).toBe("listening");
    expect(pill().textContent).toContain("Listening…");
    expect(sizes().at(-1)).toEqual(logical(280, 60));

    fireEvent.doubleClick(pill());
    await settle();
    expect(pill().dataset.state).toBe("processing");
    expect(pill().textContent).toBe("Transcribing…");
    expect(sizes().at(-1)).toEqual(logical(220, 50));

    answer.resolve("done");
    await settle();
    expect(pill().dataset.state).toBe("idle");
    expect(sizes()).toEqual([logical(200, 40), logical(280, 60), logical(220, 50), logical(200, 40)]);
  });

  it("keeps going when a resize fails, and shows no error", async () => {
    f.shell.handle(SET_SIZE, () => Promise.reject("no such window"));
    f.shell.handle("start_recording", () => Promise.reject("no input device"));
    render(<WidgetWindow store={f.store} />);
    fireEvent.doubleClick(pill());
    await settle();
    expect(pill().dataset.state).toBe("idle");
    expect(pill().textContent).toBe("VeziriVivur");
  });

  it("double-click starts and ends a recording in push-to-talk mode too", async () => {
    expect(f.store.getState().settings.recordingMode).toBe("ptt");
    render(<WidgetWindow store={f.store} />);
    fireEvent.doubleClick(pill());
    await settle();
    expect(f.recorder.recording).toBe(true);
    fireEvent.doubleClick(pill());
    await settle();
    expect(f.recorder.recording).toBe(false);
    expect(f.shell.callsOf("inject_text")).toEqual([{ text: "hello there", restoreDelayMs: 500 }]);
  });

  it("right-click shows and then focuses the main window, without a context menu", async () => {
    render(<WidgetWindow store={f.store} />);
    await settle();
    f.shell.calls.length = 0;
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    pill().dispatchEvent(event);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(f.shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:window|get_all_windows", {}],
      ["plugin:window|show", { label: "main" }],
      ["plugin:window|set_focus", { label: "main" }],
    ]);
  });

  it.each([
    { what: "no main window exists", cmd: "plugin:window|get_all_windows", answer: () => ["widget"], calls: ["plugin:window|get_all_windows"] },
    { what: "the listing fails", cmd: "plugin:window|get_all_windows", answer: () => Promise.reject("x"), calls: ["plugin:window|get_all_windows"] },
    { what: "the show fails", cmd: "plugin:window|show", answer: () => Promise.reject("x"), calls: ["plugin:window|get_all_windows", "plugin:window|show"] },
  ])("right-click does no more when $what", async ({ cmd, answer, calls }) => {
    f.shell.handle(cmd, answer);
    render(<WidgetWindow store={f.store} />);
    await settle();
    f.shell.calls.length = 0;
    fireEvent.contextMenu(pill());
    await settle();
    expect(serviceCalls(f.shell)).toEqual(calls);
  });

  it("registers the hot key with the session: a press starts, a release ends", async () => {
    render(<WidgetWindow store={f.store} />);
    await settle();
    const [registration] = f.shell.callsOf(REGISTER);
    expect(registration.shortcuts).toEqual(["CommandOrControl+Shift+Space"]);
    await act(async () => f.shell.sendOnChannel(registration.handler, { shortcut: "x", id: 1, state: "Pressed" }));
    await settle();
    expect(pill().dataset.state).toBe("listening");
    await act(async () => f.shell.sendOnChannel(registration.handler, { shortcut: "x", id: 1, state: "Released" }));
    await settle();
    expect(pill().dataset.state).toBe("idle");
    expect(f.shell.callsOf("inject_text")).toHaveLength(1);
  });

  it("a quick second press of the hot key does not end the recording", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    try {
      f.store.setSettings({ recordingMode: "toggle" });
      render(<WidgetWindow store={f.store} />);
      await settle();
      const { handler } = f.shell.callsOf(REGISTER)[0];
      const press = async () => {
        await act(async () => f.shell.sendOnChannel(handler, { state: "Pressed" }));
        await settle();
      };
      await press();
      vi.advanceTimersByTime(300);
      await press();
      expect(pill().dataset.state).toBe("listening");
      vi.advanceTimersByTime(100);
      await press();
      expect(pill().dataset.state).toBe("idle");
    } finally {
      vi.useRealTimers();
    }
  });

  it("registers again when the hot key changes while the first registration is under way", async () => {
    const first = deferred<null>();
    let registrations = 0;
    f.shell.handle(REGISTER, () => (++registrations === 1 ? first.promise : null));
    const view = render(<WidgetWindow store={f.store} />);
    await settle();
    expect(f.shell.callsOf(REGISTER)).toHaveLength(1);

    act(() => f.store.setSettings({ hotkey: "Alt+F3" }));
    await settle();
    // The newer key waits until the older registration has completed and been removed.
    expect(f.shell.callsOf(REGISTER)).toHaveLength(1);

    first.resolve(null);
    await settle();
    const trail = () =>
      f.shell.calls
        .filter((c) => c.cmd === REGISTER || c.cmd === UNREGISTER)
        .map((c) => [c.cmd === REGISTER ? "register" : "unregister", (c.args.shortcuts as string[])[0]]);
    expect(trail()).toEqual([
      ["register", "CommandOrControl+Shift+Space"],
      ["unregister", "CommandOrControl+Shift+Space"],
      ["register", "Alt+F3"],
    ]);

    view.unmount();
    await settle();
    expect(trail().at(-1)).toEqual(["unregister", "Alt+F3"]);
  });

  it("takes up a hot key that the other window wrote", async () => {
    const stopFollowing = f.store.followStorageEvents(window);
    render(<WidgetWindow store={f.store} />);
    await settle();
    new AppStore({ storage: f.storage }).setSettings({ hotkey: "Ctrl+Alt+D" });
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: STATE_KEY }));
    });
    await settle();
    stopFollowing();
    expect(f.shell.callsOf(REGISTER).map((a) => (a.shortcuts as string[])[0])).toEqual(["CommandOrControl+Shift+Space", "Ctrl+Alt+D"]);
  });

  it("carries the classes that make it pressable, draggable and see-through", () => {
    render(<WidgetWindow store={f.store} />);
    expect([...pill().classList]).toEqual(expect.arrayContaining(["zq-press", "zq-pop-in", "drag", "widget-body"]));
  });
});
