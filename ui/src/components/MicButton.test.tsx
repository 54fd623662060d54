import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RecordingMode } from "../state/appStore";
import { deferred } from "../test/deferred";
import { frameFixture, type FrameFixture } from "../test/frame-shell";
import { MicButton } from "./MicButton";

let f: FrameFixture;
beforeEach(() => {
  f = frameFixture();
});
afterEach(() => {
  cleanup();
  f.shell.uninstall();
});

const button = () => screen.getByTestId("mic-button");
const phase = () => button().dataset.state;
async function settle() {
  await act(() => new Promise((r) => setTimeout(r, 0)));
}

type Gesture = "down" | "up" | "leave" | "click";
function gesture(g: Gesture) {
  const el = button();
  if (g === "down") fireEvent.mouseDown(el);
  else if (g === "up") fireEvent.mouseUp(el);
  else if (g === "leave") fireEvent.mouseLeave(el);
  else fireEvent.click(el);
}

describe("MicButton mouse rules", () => {
  it.each<{ mode: RecordingMode; steps: [Gesture, string][] }>([
    // Push-to-talk: press begins, release or leaving ends; a click alone does nothing more.
    { mode: "ptt", steps: [["down", "listening"], ["up", "idle"]] },
    { mode: "ptt", steps: [["down", "listening"], ["leave", "idle"]] },
    { mode: "ptt", steps: [["leave", "idle"], ["up", "idle"]] },
    { mode: "ptt", steps: [["down", "listening"], ["up", "idle"], ["click", "idle"]] },
    // Toggle: a click begins and the next one ends; presses, releases and leaving do nothing.
    { mode: "toggle", steps: [["click", "listening"], ["click", "idle"]] },
    { mode: "toggle", steps: [["down", "idle"], ["up", "idle"]] },
    { mode: "toggle", steps: [["click", "listening"], ["leave", "listening"], ["up", "listening"], ["click", "idle"]] },
  ])("$mode: $steps", async ({ mode, steps }) => {
    f.store.setSettings({ recordingMode: mode });
    render(<MicButton store={f.store} />);
    for (const [g, expected] of steps) {
      gesture(g);
      await settle();
      expect(phase()).toBe(expected);
    }
  });

  it("a recording ended by the mouse goes all the way to the paste", async () => {
    render(<MicButton store={f.store} />);
    gesture("down");
    await settle();
    gesture("up");
    await settle();
    expect(f.shell.callsOf("inject_text")).toEqual([{ text: "hello there", restoreDelayMs: 500 }]);
    expect(f.store.getState().history.map((e) => e.text)).toEqual(["hello there"]);
  });

  it("follows a change of the recording mode made while it is shown", async () => {
    render(<MicButton store={f.store} />);
    act(() => f.store.setSettings({ recordingMode: "toggle" }));
    gesture("click");
    await settle();
    expect(phase()).toBe("listening");
  });
});

describe("MicButton looks", () => {
  it.each<[RecordingMode, string]>([
    ["ptt", "Hold to talk"],
    ["toggle", "Click to record"],
  ])("in %s mode hints %s when idle and while processing, and shows the meter while listening", async (mode, hint) => {
    f.store.setSettings({ recordingMode: mode });
    const answer = deferred<string>();
    f.transcribe = () => answer.promise;
    render(<MicButton store={f.store} />);
    expect(screen.getByText(hint)).toBeTruthy();
    expect(button().className).toContain("bg-accent-orange");

    gesture(mode === "ptt" ? "down" : "click");
    await settle();
    expect(screen.queryByText(hint)).toBeNull();
    expect(screen.getAllByTestId("level-bar")).toHaveLength(7);
    expect(button().className).toContain("bg-accent-red");

    gesture(mode === "ptt" ? "up" : "click");
    await settle();
    expect(phase()).toBe("processing");
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.queryByTestId("level-meter")).toBeNull();
    expect(button().className).toContain("bg-raised");
    expect(button().querySelector("[data-spinner]")).not.toBeNull();

    answer.resolve("ok");
    await settle();
    expect(phase()).toBe("idle");
  });
});

describe("MicButton error line", () => {
  const errorLine = () => screen.queryByText((_, el) => el?.tagName === "P" && el.classList.contains("text-danger"));

  it("shows a failed start's error until the next start clears it", async () => {
    let starts = 0;
    f.shell.handle("start_recording", () => {
      if (++starts === 1) throw "no input device";
      f.recorder.recording = true;
      return null;
    });
    render(<MicButton store={f.store} />);
    expect(errorLine()).toBeNull();
    gesture("down");
    await settle();
    gesture("up");
    await settle();
    expect(phase()).toBe("idle");
    expect(errorLine()?.textContent).toBe("no input device");

    act(() => f.store.setSettings({ recordingMode: "toggle" }));
    expect(errorLine()?.textContent).toBe("no input device");

    gesture("click");
    await settle();
    expect(phase()).toBe("listening");
    expect(errorLine()).toBeNull();
  });

  it("keeps a failed dictation's error after the session is idle again", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    f.transcribe = () => {
      throw "load model: no such file";
    };
    render(<MicButton store={f.store} />);
    gesture("down");
    await settle();
    gesture("up");
    await settle();
    expect(phase()).toBe("idle");
    expect(errorLine()?.textContent).toBe("load model: no such file");
    expect(screen.getByText("Hold to talk")).toBeTruthy();
    expect(logged).toHaveBeenCalledWith("[VOICE] pipeline error:", "load model: no such file");

    // The next recording begins: the old error goes at once.
    gesture("down");
    await settle();
    expect(errorLine()).toBeNull();
  });
});
