import { FakeRecorder, FakeShell } from "../shell/fake";
import { AppStore } from "../state/appStore";
import { MemoryStorage } from "./memoryStorage";

export interface FrameFixture {
  shell: FakeShell;
  recorder: FakeRecorder;
  storage: MemoryStorage;
  store: AppStore;
  /** What the recogniser answers; replace it to hold or fail a dictation. */
  transcribe: () => unknown;
}

/** A fake shell that answers everything the frame's views call, and a store of their own. */
export function frameFixture(): FrameFixture {
  const shell = new FakeShell().install();
  const recorder = new FakeRecorder().attach(shell);
  const storage = new MemoryStorage();
  const fixture: FrameFixture = {
    shell,
    recorder,
    storage,
    store: new AppStore({ storage }),
    transcribe: () => "hello there",
  };
  shell
    .handle("current_level", () => 0.5)
    .handle("model_path", (args) => `/models/${String(args.name)}`)
    .handle("transcribe_samples", () => fixture.transcribe())
    .handle("inject_text", () => null)
    .handle("plugin:window|get_all_windows", () => ["main"])
    .handle("plugin:window|set_size", () => null)
    .handle("plugin:window|show", () => null)
    .handle("plugin:window|set_focus", () => null)
    .handle("plugin:window|hide", () => null)
    .handle("plugin:webview|create_webview_window", () => null)
    .handle("plugin:global-shortcut|register", () => null)
    .handle("plugin:global-shortcut|unregister", () => null);
  return fixture;
}

/** The window and shortcut commands, in the order in which they were called. */
export function serviceCalls(shell: FakeShell): string[] {
  return shell.calls.filter((c) => c.cmd.startsWith("plugin:") && !c.cmd.startsWith("plugin:event|")).map((c) => c.cmd);
}
