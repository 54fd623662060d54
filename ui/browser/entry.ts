// The page as the program loads it, with the native shell replaced by the test fake. The
// window label comes from the address (?label=widget), as the shell would set it.
import { FakeShell } from "../src/shell/fake";
import type { TestHarness } from "./harness";

const shell = new FakeShell().install();
let recording = false;

let held: { promise: Promise<string>; resolve: (text: string) => void } | null = null;
let holding = false;
let levelPolls = 0;

const harness: TestHarness = {
  calls: () => shell.calls,
  windows: ["main", "widget"],
  failStart: null,
  hold() {
    holding = true;
  },
  release(text = "hello from the browser") {
    holding = false;
    held?.resolve(text);
    held = null;
  },
  hotkey(state) {
    const registration = shell.callsOf("plugin:global-shortcut|register").at(-1);
    if (registration) shell.sendOnChannel(registration.handler, { shortcut: "x", id: 1, state });
  },
};

shell
  .handle("start_recording", () => {
    if (harness.failStart !== null) throw harness.failStart;
    recording = true;
    return null;
  })
  .handle("stop_recording", () => {
    if (!recording) throw "not recording";
    recording = false;
    return new Array(1600).fill(0.01);
  })
  // A level that moves, so the meter has something to show.
  .handle("current_level", () => 0.25 + 0.5 * Math.abs(Math.sin(++levelPolls / 3)))
  .handle("model_path", (args) => `/models/${String(args.name)}`)
  .handle("transcribe_samples", () => {
    if (!holding) return "hello from the browser";
    if (!held) {
      let resolve!: (text: string) => void;
      const promise = new Promise<string>((r) => (resolve = r));
      held = { promise, resolve };
    }
    return held.promise;
  })
  .handle("inject_text", () => null)
  .handle("list_local_models", () => ["ggml-base.bin"])
  .handle("plugin:window|get_all_windows", () => harness.windows)
  .handle("plugin:webview|create_webview_window", () => null);
for (const cmd of ["hide", "show", "set_focus", "set_size", "start_dragging"]) {
  shell.handle(`plugin:window|${cmd}`, () => null);
}
shell.handle("plugin:global-shortcut|register", () => null).handle("plugin:global-shortcut|unregister", () => null);

window.__vzTest = harness;
const query = new URLSearchParams(location.search);
const label = query.get("label");
if (label) window.__VZ_LABEL__ = label;
const windows = query.get("windows");
if (windows !== null) harness.windows = windows.split(",").filter(Boolean);

// Only now the real page: its first calls already meet the fake.
void import("../src/main");
