import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeRecorder, FakeShell, type Args } from "../shell/fake";
import { AppStore } from "../state/appStore";
import { MemoryStorage } from "../test/memoryStorage";
import { deferred, type Deferred } from "../test/deferred";
import { HotkeyBinding, mapHotkey, registerHotkey } from "./hotkey";
import { DictationSession } from "./session";

const REGISTER = "plugin:global-shortcut|register";
const UNREGISTER = "plugin:global-shortcut|unregister";

let shell: FakeShell;
let store: AppStore;

beforeEach(() => {
  shell = new FakeShell().install();
  shell.handle(REGISTER, () => null).handle(UNREGISTER, () => null);
  store = new AppStore({ storage: new MemoryStorage() });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

const settings = () => store.getState().settings;
const lastHandler = () => shell.callsOf(REGISTER).at(-1)!.handler;
const report = (state: string) => shell.sendOnChannel(lastHandler(), { id: 1, shortcut: "x", state });

describe("mapHotkey", () => {
  it.each([
    ["RightControl", "CommandOrControl+Shift+Space"],
    ["rightcontrol", "rightcontrol"],
    ["RightControl ", "RightControl "],
    ["Alt+F2", "Alt+F2"],
    ["", ""],
  ])("maps %j to %j", (hotkey, accelerator) => {
    expect(mapHotkey(hotkey)).toBe(accelerator);
  });
});

describe("registerHotkey", () => {
  it("registers the mapped accelerator with a channel and unregisters it", async () => {
    const unregister = await registerHotkey(vi.fn(), vi.fn(), settings);
    expect(shell.callsOf(REGISTER)).toEqual([{ shortcuts: ["CommandOrControl+Shift+Space"], handler: { __vzChannel: expect.any(Number) } }]);
    await unregister();
    expect(shell.callsOf(UNREGISTER)).toEqual([{ shortcuts: ["CommandOrControl+Shift+Space"] }]);
  });

  it("dispatches each report by the recording mode at that moment", async () => {
    const press = vi.fn();
    const release = vi.fn();
    const unregister = await registerHotkey(press, release, settings);
    report("Pressed");
    report("Released");
    expect([press.mock.calls.length, release.mock.calls.length]).toEqual([1, 1]);
    store.setSettings({ recordingMode: "toggle" });
    report("Pressed");
    report("Released");
    expect([press.mock.calls.length, release.mock.calls.length]).toEqual([2, 1]);
    store.setSettings({ recordingMode: "something else" as "toggle" });
    report("Released");
    report("Other");
    expect([press.mock.calls.length, release.mock.calls.length]).toEqual([2, 1]);
    store.setSettings({ recordingMode: "ptt" });
    report("Released");
    expect(release).toHaveBeenCalledTimes(2);
    await unregister();
    report("Pressed");
    expect(press).toHaveBeenCalledTimes(2);
  });

  it("gives an operation that does nothing when the service refuses", async () => {
    shell.handle(REGISTER, () => {
      throw "accelerator not supported";
    });
    store.setSettings({ hotkey: "Nonsense+Key" });
    const unregister = await registerHotkey(vi.fn(), vi.fn(), settings);
    await unregister();
    expect(shell.callsOf(REGISTER)).toEqual([{ shortcuts: ["Nonsense+Key"], handler: expect.anything() }]);
    expect(shell.callsOf(UNREGISTER)).toEqual([]);
  });

  it("ignores a failed removal", async () => {
    shell.handle(UNREGISTER, () => {
      throw "gone";
    });
    const unregister = await registerHotkey(vi.fn(), vi.fn(), settings);
    await expect(unregister()).resolves.toBeUndefined();
  });
});

describe("the widget's hot key driving a session", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    new FakeRecorder([0.1]).attach(shell);
    shell
      .handle("model_path", () => "/m")
      .handle("transcribe_samples", () => "hello")
      .handle("inject_text", () => null);
  });

  it("in toggle mode ignores releases and ends on a press after more than 350 ms", async () => {
    store.setSettings({ recordingMode: "toggle" });
    const session = new DictationSession(store);
    await registerHotkey(() => session.pttPress(), session.end, settings);
    report("Pressed");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toBe("listening");
    report("Released");
    await vi.advanceTimersByTimeAsync(200);
    report("Pressed");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toBe("listening");
    await vi.advanceTimersByTimeAsync(200);
    report("Pressed");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toBe("idle");
    expect(store.getState().history).toHaveLength(1);
  });

  it("in push-to-talk ends on a quick release", async () => {
    const session = new DictationSession(store);
    await registerHotkey(() => session.pttPress(), session.end, settings);
    report("Pressed");
    await vi.advanceTimersByTimeAsync(100);
    report("Released");
    await vi.advanceTimersByTimeAsync(0);
    expect(session.state).toBe("idle");
    expect(store.getState().history[0].durationMs).toBe(100);
  });
});

describe("HotkeyBinding", () => {
  it("removes the previous registration before registering the new value", async () => {
    const binding = new HotkeyBinding(() => registerHotkey(vi.fn(), vi.fn(), settings));
    await binding.bind();
    store.setSettings({ hotkey: "Alt+F1" });
    await binding.bind();
    await binding.dispose();
    expect(shell.calls.map((c) => [c.cmd === REGISTER ? "reg" : "unreg", (c.args.shortcuts as string[])[0]])).toEqual([
      ["reg", "CommandOrControl+Shift+Space"],
      ["unreg", "CommandOrControl+Shift+Space"],
      ["reg", "Alt+F1"],
      ["unreg", "Alt+F1"],
    ]);
  });

  it("removes a registration that completes after it was superseded, before the same key is registered again", async () => {
    const pending: Deferred<null>[] = [];
    shell.handle(REGISTER, () => {
      const d = deferred<null>();
      pending.push(d);
      return d.promise;
    });
    const order: string[] = [];
    shell.handle(UNREGISTER, (a: Args) => {
      order.push("unreg " + (a.shortcuts as string[])[0]);
      return null;
    });
    const binding = new HotkeyBinding(() => {
      order.push("reg " + settings().hotkey);
      return registerHotkey(vi.fn(), vi.fn(), settings);
    });
    store.setSettings({ hotkey: "F1" });
    void binding.bind();
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    // Superseded twice while the first registration is under way; the middle value is
    // never registered, and the newest one is the same key as the first.
    store.setSettings({ hotkey: "F2" });
    void binding.bind();
    store.setSettings({ hotkey: "F1" });
    const last = binding.bind();
    pending[0].resolve(null);
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1].resolve(null);
    await last;
    expect(order).toEqual(["reg F1", "unreg F1", "reg F1"]);
    await binding.dispose();
    expect(order.at(-1)).toBe("unreg F1");
  });

  it("removes a registration under way when the view goes away", async () => {
    const d = deferred<null>();
    shell.handle(REGISTER, () => d.promise);
    const binding = new HotkeyBinding(() => registerHotkey(vi.fn(), vi.fn(), settings));
    void binding.bind();
    await vi.waitFor(() => expect(shell.callsOf(REGISTER)).toHaveLength(1));
    const gone = binding.dispose();
    expect(shell.callsOf(UNREGISTER)).toHaveLength(0);
    d.resolve(null);
    await gone;
    expect(shell.callsOf(UNREGISTER)).toEqual([{ shortcuts: ["CommandOrControl+Shift+Space"] }]);
  });
});
