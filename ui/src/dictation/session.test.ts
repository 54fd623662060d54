import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeRecorder, FakeShell, type Args } from "../shell/fake";
import { AppStore } from "../state/appStore";
import { PLATFORM_URL, configureCore, type CoreConfig } from "../state/coreConfig";
import { MemoryStorage } from "../test/memoryStorage";
import { deferred } from "../test/deferred";
import { fakeFetch, json } from "../test/fakeFetch";
import { DictationSession, EMPTY_WARNING, PASTE_FAILED_PREFIX } from "./session";

const TOKEN = "tok-abc-987";
const T0 = Date.UTC(2026, 4, 1, 9);

let shell: FakeShell;
let recorder: FakeRecorder;
let store: AppStore;
let transcript: string;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

function configure(extra: Partial<CoreConfig> = {}) {
  configureCore({ platformUrl: "https://svc.test", getAuthToken: () => TOKEN, ...extra });
}

/** The native side's own check of `inject_text` arguments. */
function nativeInject(args: Args) {
  const delay = args.restoreDelayMs;
  if (typeof delay !== "number" || !Number.isInteger(delay) || delay < 0) {
    throw `invalid args \`restoreDelayMs\` for command \`inject_text\`: invalid type: floating point \`${delay}\`, expected u64`;
  }
  return null;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  configure();
  shell = new FakeShell().install();
  recorder = new FakeRecorder([0.25, null, -0.5]).attach(shell);
  transcript = "set up a web hook";
  shell
    .handle("current_level", () => 0.5)
    .handle("model_path", (a) => `/models/${a.name}`)
    .handle("transcribe_samples", () => transcript)
    .handle("inject_text", nativeInject);
  store = new AppStore({ storage: new MemoryStorage() });
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  configureCore({ platformUrl: PLATFORM_URL, getAuthToken: () => null });
});

async function record(session: DictationSession, ms: number) {
  await session.begin();
  await vi.advanceTimersByTimeAsync(ms);
  await session.end();
}

describe("a local dictation", () => {
  it("records, transcribes, applies the dictionary, pastes and keeps the entry", async () => {
    const s = new DictationSession(store);
    expect([s.state, s.level, s.error]).toEqual(["idle", 0, null]);
    await s.begin();
    expect(s.state).toBe("listening");
    await vi.advanceTimersByTimeAsync(1234);
    expect(s.level).toBe(0.5);
    const ending = s.end();
    expect([s.state, s.level]).toEqual(["processing", 0]);
    await ending;
    expect(s.state).toBe("idle");
    expect(shell.callsOf("model_path")).toEqual([{ name: "ggml-base.bin" }]);
    // "auto" leaves the language to the recogniser; a non-finite sample arrived as null.
    expect(shell.callsOf("transcribe_samples")).toEqual([{ samples: [0.25, 0, -0.5], modelPath: "/models/ggml-base.bin" }]);
    expect(shell.callsOf("inject_text")).toEqual([{ text: "set up a WebHook", restoreDelayMs: 500 }]);
    expect(store.getState().history).toEqual([
      { text: "set up a WebHook", at: T0 + 1234, durationMs: 1234, wordCount: 4, source: "Local", id: expect.stringMatching(/^tx-/) },
    ]);
    expect(error).not.toHaveBeenCalled();
  });

  it("sends a chosen language as it stands", async () => {
    store.setSettings({ language: "de", modelName: "ggml-tiny.bin" });
    await record(new DictationSession(store), 500);
    expect(shell.callsOf("transcribe_samples")[0]).toEqual({ samples: [0.25, 0, -0.5], modelPath: "/models/ggml-tiny.bin", language: "de" });
  });

  it("reads the settings once when the dictation ends, and the dictionary when it is applied", async () => {
    const stopped = deferred<unknown>();
    shell.handle("stop_recording", () => stopped.promise);
    const s = new DictationSession(store);
    await s.begin();
    const ending = s.end();
    store.setSettings({ modelName: "later.bin", clipboardRestoreMs: 900 });
    store.addDictionaryEntry({ spoken: "set up", replacement: "Configure" });
    stopped.resolve([0.1]);
    await ending;
    expect(shell.callsOf("model_path")).toEqual([{ name: "ggml-base.bin" }]);
    expect(shell.callsOf("inject_text")).toEqual([{ text: "Configure a WebHook", restoreDelayMs: 500 }]);
  });

  it("delivers the text untrimmed and counts its words", async () => {
    transcript = "  one\u3000two  ";
    await record(new DictationSession(store), 10);
    expect(shell.callsOf("inject_text")[0].text).toBe("  one\u3000two  ");
    expect(store.getState().history[0]).toMatchObject({ text: "  one\u3000two  ", wordCount: 2 });
  });
});

describe("the state table", () => {
  it("ignores presses and clicks while a start is under way, and does not remember them", async () => {
    const started = deferred<unknown>();
    shell.handle("start_recording", () => started.promise);
    const s = new DictationSession(store);
    const first = s.begin();
    await vi.advanceTimersByTimeAsync(0);
    await Promise.all([s.begin(), s.toggle(), s.pttPress()]);
    expect(s.state).toBe("idle");
    started.resolve(null);
    await first;
    expect(s.state).toBe("listening");
    expect(shell.callsOf("start_recording")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(s.state).toBe("listening");
  });

  it("ends the recording as soon as it has started when the end came during the start", async () => {
    const started = deferred<unknown>();
    shell.handle("start_recording", async () => {
      await started.promise;
      recorder.recording = true;
      return null;
    });
    const s = new DictationSession(store);
    const pressed = s.pttPress();
    await vi.advanceTimersByTimeAsync(5);
    await s.end();
    expect(s.state).toBe("idle");
    started.resolve(null);
    await pressed;
    expect(s.state).toBe("idle");
    expect(shell.callsOf("stop_recording")).toHaveLength(1);
    expect(shell.callsOf("inject_text")).toEqual([{ text: "set up a WebHook", restoreDelayMs: 500 }]);
    expect(store.getState().history).toHaveLength(1);
  });

  it.each([
    ["a failed start", () => Promise.reject("no input device available"), "idle"],
    ["a later start", () => Promise.resolve(null), "listening"],
  ])("forgets such an end after %s", async (_name, next, state) => {
    const failed = deferred<unknown>();
    shell.handle("start_recording", () => failed.promise);
    const s = new DictationSession(store);
    const first = s.begin();
    await vi.advanceTimersByTimeAsync(0);
    await s.end();
    failed.reject("no input device available");
    await first;
    expect([s.state, s.error]).toEqual(["idle", "no input device available"]);
    shell.handle("start_recording", next);
    await s.begin();
    expect(s.state).toBe(state);
    expect(shell.callsOf("stop_recording")).toHaveLength(0);
  });

  it("ignores every request while processing", async () => {
    const transcribed = deferred<unknown>();
    shell.handle("transcribe_samples", () => transcribed.promise);
    const s = new DictationSession(store);
    await s.begin();
    await vi.advanceTimersByTimeAsync(400);
    const ending = s.end();
    await vi.advanceTimersByTimeAsync(0);
    await Promise.all([s.begin(), s.toggle(), s.pttPress(), s.end()]);
    expect(s.state).toBe("processing");
    transcribed.resolve("done");
    await ending;
    expect(s.state).toBe("idle");
    expect(shell.callsOf("start_recording")).toHaveLength(1);
    expect(shell.callsOf("stop_recording")).toHaveLength(1);
  });

  it("ends push-to-talk on a press only after more than 350 ms, on a release at any time", async () => {
    const s = new DictationSession(store);
    await s.pttPress();
    expect(s.state).toBe("listening");
    await vi.advanceTimersByTimeAsync(350);
    await s.pttPress();
    expect(s.state).toBe("listening");
    await vi.advanceTimersByTimeAsync(1);
    await s.pttPress();
    expect(s.state).toBe("idle");
    expect(store.getState().history).toHaveLength(1);

    await s.pttPress();
    await vi.advanceTimersByTimeAsync(100);
    await s.end();
    expect(s.state).toBe("idle");
    expect(store.getState().history[0].durationMs).toBe(100);
  });

  it("runs the operation before a push-to-talk start, and not for an end", async () => {
    const before = vi.fn();
    const s = new DictationSession(store);
    await s.pttPress(before);
    expect(before).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(400);
    await s.pttPress(before);
    expect(before).toHaveBeenCalledTimes(1);
    expect(s.state).toBe("idle");
  });

  it("toggles between starting and ending", async () => {
    const s = new DictationSession(store);
    await s.toggle();
    expect(s.state).toBe("listening");
    await vi.advanceTimersByTimeAsync(20);
    await s.toggle();
    expect(s.state).toBe("idle");
    expect(store.getState().history).toHaveLength(1);
  });
});

describe("failures", () => {
  it("leaves a failed start idle with the native text, logging nothing", async () => {
    shell.handle("start_recording", () => {
      throw "no input device available";
    });
    const s = new DictationSession(store);
    await s.begin();
    expect([s.state, s.error]).toEqual(["idle", "no input device available"]);
    expect(error).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(500);
    expect(shell.callsOf("current_level")).toHaveLength(0);
    recorder.attach(shell);
    await s.begin();
    expect([s.state, s.error]).toEqual(["listening", null]);
  });

  const NO_XTEST = "the XTEST extension of the X server is required to type into other apps: display :9 does not offer it";
  it.each([
    [
      "a fractional restore delay",
      12.5,
      "invalid args `restoreDelayMs` for command `inject_text`: invalid type: floating point `12.5`, expected u64",
    ],
    ["a display without key synthesis", 500, NO_XTEST],
  ])("keeps what was said when the paste is refused (%s), and says the paste failed", async (_name, delay, native) => {
    if (delay === 500) {
      shell.handle("inject_text", () => {
        throw NO_XTEST;
      });
    }
    store.setSettings({ clipboardRestoreMs: delay });
    const s = new DictationSession(store);
    await record(s, 50);
    expect(shell.callsOf("inject_text")).toEqual([{ text: "set up a WebHook", restoreDelayMs: delay }]);
    const text = PASTE_FAILED_PREFIX + native;
    expect([s.state, s.error]).toEqual(["idle", text]);
    expect(store.getState().history).toEqual([
      { text: "set up a WebHook", at: T0 + 50, durationMs: 50, wordCount: 4, source: "Local", id: expect.stringMatching(/^tx-/) },
    ]);
    expect(error).toHaveBeenCalledWith("[VOICE] pipeline error:", text);
    // The next start clears the line as for any other failure.
    await s.begin();
    expect([s.state, s.error]).toEqual(["listening", null]);
  });

  it("keeps a cloud dictation whose paste fails as a cloud entry", async () => {
    store.setSettings({ cloudEnabled: true });
    fakeFetch(() => json({ text: "from the cloud" }));
    shell.handle("inject_text", () => {
      throw NO_XTEST;
    });
    const s = new DictationSession(store);
    await record(s, 50);
    expect(s.error).toBe(PASTE_FAILED_PREFIX + NO_XTEST);
    expect(store.getState().history).toMatchObject([{ text: "from the cloud", wordCount: 3, source: "Cloud" }]);
  });

  it.each([
    ["the stop", "stop_recording"],
    ["the model path", "model_path"],
    ["the transcription", "transcribe_samples"],
  ])("ends on a failure of %s without delivering", async (_name, cmd) => {
    shell.handle(cmd, () => {
      throw `${cmd} broke`;
    });
    const s = new DictationSession(store);
    await record(s, 50);
    expect([s.state, s.error]).toEqual(["idle", `${cmd} broke`]);
    expect(shell.callsOf("inject_text")).toEqual([]);
    expect(store.getState().history).toEqual([]);
    expect(error).toHaveBeenCalledWith("[VOICE] pipeline error:", `${cmd} broke`);
  });

  it("ends on a dictionary entry that is not text", async () => {
    store.addDictionaryEntry({ spoken: 7 as unknown as string, replacement: "x" });
    const s = new DictationSession(store);
    await record(s, 50);
    expect(s.state).toBe("idle");
    expect(s.error).toMatch(/not text/);
    expect(shell.callsOf("inject_text")).toEqual([]);
  });

  it("keeps the account token out of the console line", async () => {
    configure({ injectHandler: () => Promise.reject(new Error(`handler saw Bearer ${TOKEN}`)) });
    const s = new DictationSession(store);
    await record(s, 50);
    expect(s.error).toContain("handler saw");
    expect(error).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(error.mock.calls)).not.toContain(TOKEN);
    // A failed delivery is a failed paste: the text is kept, and not pasted another way.
    expect(s.error?.startsWith(PASTE_FAILED_PREFIX)).toBe(true);
    expect(shell.callsOf("inject_text")).toEqual([]);
    expect(store.getState().history).toHaveLength(1);
  });
});

describe("blank results", () => {
  it.each([
    ["a blank transcript", "  \n\u00a0", []],
    ["a transcript the dictionary empties", "um", [{ spoken: "um", replacement: " " }]],
  ])("%s warns, pastes nothing and keeps nothing", async (_name, text, entries) => {
    transcript = text;
    for (const e of entries) store.addDictionaryEntry(e);
    const s = new DictationSession(store);
    await record(s, 50);
    expect(warn).toHaveBeenCalledWith(EMPTY_WARNING);
    expect([s.state, s.error]).toEqual(["idle", null]);
    expect(shell.callsOf("inject_text")).toEqual([]);
    expect(store.getState().history).toEqual([]);
  });

  it("ends so when the stop returns no samples", async () => {
    recorder.samples = [];
    shell.handle("transcribe_samples", (a) => ((a.samples as unknown[]).length === 0 ? "" : "words"));
    await record(new DictationSession(store), 50);
    expect(warn).toHaveBeenCalledWith(EMPTY_WARNING);
    expect(store.getState().history).toEqual([]);
  });
});

describe("delivery", () => {
  it.each([
    [true, 0],
    [false, 1],
  ])("an injectHandler answering %s leads to %i inject_text calls", async (answer, calls) => {
    const handler = vi.fn(async () => answer);
    configure({ injectHandler: handler });
    await record(new DictationSession(store), 50);
    expect(handler).toHaveBeenCalledWith("set up a WebHook");
    expect(shell.callsOf("inject_text")).toHaveLength(calls);
    expect(store.getState().history).toHaveLength(1);
  });
});

describe("cloud dictations", () => {
  function service(cleanup: () => Response | Promise<Response>) {
    return fakeFetch((req) => {
      if (req.url.endsWith("/api/proxy/transcribe")) return json({ text: "cloud web hook text" });
      return cleanup();
    });
  }
  const cleaned = (content: string) => json({ choices: [{ message: { content } }] });

  it("goes to the service with forceCloud even when cloud is off, without the language for auto", async () => {
    configure({ forceCloud: true });
    const seen = service(() => cleaned("x"));
    await record(new DictationSession(store), 50);
    expect(seen.map((r) => r.url)).toEqual(["https://svc.test/api/proxy/transcribe"]);
    expect([...(seen[0].body as FormData).keys()]).toEqual(["provider", "model", "file"]);
    expect(shell.callsOf("model_path")).toEqual([]);
    expect(shell.callsOf("transcribe_samples")).toEqual([]);
    expect(store.getState().history[0]).toMatchObject({ text: "cloud WebHook text", source: "Cloud" });
  });

  it("follows cloudEnabled and only the boolean true of forceCloud", async () => {
    configure({ forceCloud: "yes" as unknown as boolean });
    const seen = service(() => cleaned("x"));
    await record(new DictationSession(store), 50);
    expect(seen).toHaveLength(0);
    store.setSettings({ cloudEnabled: true, language: "fr" });
    await record(new DictationSession(store), 50);
    expect((seen[0].body as FormData).get("language")).toBe("fr");
  });

  it("cleans up with non-blank instructions, sent as typed, after the dictionary", async () => {
    store.setSettings({ cloudEnabled: true });
    store.setCustomInstructions(" Capitalise. ");
    const seen = service(() => cleaned("  Cloud WebHook text.  "));
    await record(new DictationSession(store), 50);
    const body = JSON.parse(seen[1].body as string);
    expect(body.payload.messages).toEqual([
      { role: "system", content: " Capitalise. " },
      { role: "user", content: "cloud WebHook text" },
    ]);
    expect(shell.callsOf("inject_text")[0].text).toBe("Cloud WebHook text.");
    expect(store.getState().history[0]).toMatchObject({ text: "Cloud WebHook text.", wordCount: 3 });
  });

  it.each([
    ["a failed status", () => new Response("x", { status: 503 })],
    ["a network failure", () => Promise.reject(new TypeError("offline"))],
    ["an unreadable answer", () => new Response("<html>", { status: 200 })],
  ])("delivers the uncleaned text after %s of the clean-up", async (_name, answer) => {
    store.setSettings({ cloudEnabled: true });
    store.setCustomInstructions("Fix.");
    service(answer);
    const s = new DictationSession(store);
    await record(s, 50);
    expect([s.state, s.error]).toEqual(["idle", null]);
    expect(shell.callsOf("inject_text")[0].text).toBe("cloud WebHook text");
    expect(store.getState().history).toHaveLength(1);
  });

  it("skips the clean-up for blank instructions and for local dictations", async () => {
    store.setSettings({ cloudEnabled: true });
    store.setCustomInstructions(" \n\t\u3000");
    const seen = service(() => cleaned("changed"));
    await record(new DictationSession(store), 50);
    store.setSettings({ cloudEnabled: false });
    store.setCustomInstructions("Fix.");
    await record(new DictationSession(store), 50);
    expect(seen.map((r) => r.url)).toEqual(["https://svc.test/api/proxy/transcribe"]);
    expect(store.getState().history.map((e) => e.source)).toEqual(["Local", "Cloud"]);
  });

  it("shows the service's failure in the error slot", async () => {
    store.setSettings({ cloudEnabled: true });
    fakeFetch(() => new Response("no", { status: 401 }));
    const s = new DictationSession(store);
    await record(s, 50);
    expect([s.state, s.error]).toEqual(["idle", "Cloud transcription failed (401)."]);
    expect(store.getState().history).toEqual([]);
  });
});

describe("the level meter", () => {
  it("polls every 60 ms without waiting for earlier answers", async () => {
    const answers: ((v: number) => void)[] = [];
    shell.handle("current_level", () => new Promise<number>((res) => answers.push(res)));
    const s = new DictationSession(store);
    await s.begin();
    await vi.advanceTimersByTimeAsync(59);
    expect(answers).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1 + 120);
    expect(answers).toHaveLength(3);
    answers[1](0.3);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.level).toBe(0.3);
    const ending = s.end();
    answers[0](0.9);
    await ending;
    expect(s.level).toBe(0);
    const polls = answers.length;
    await vi.advanceTimersByTimeAsync(600);
    expect(answers).toHaveLength(polls);
  });

  it("reads a failed poll as 0", async () => {
    let fail = false;
    shell.handle("current_level", () => {
      if (fail) throw "state: poisoned lock: another task failed inside";
      return 0.7;
    });
    const s = new DictationSession(store);
    await s.begin();
    await vi.advanceTimersByTimeAsync(60);
    expect(s.level).toBe(0.7);
    fail = true;
    await vi.advanceTimersByTimeAsync(60);
    expect(s.level).toBe(0);
  });

  it("stops polling when the view goes away", async () => {
    const s = new DictationSession(store);
    await s.begin();
    await vi.advanceTimersByTimeAsync(120);
    const polls = shell.callsOf("current_level").length;
    expect(polls).toBe(2);
    s.detachView();
    await vi.advanceTimersByTimeAsync(600);
    expect(shell.callsOf("current_level")).toHaveLength(polls);
  });
});

describe("two windows over one recorder", () => {
  it("gives the samples to the first stop and 'not recording' to the other", async () => {
    const main = new DictationSession(store);
    const widgetStore = new AppStore({ storage: new MemoryStorage() });
    const widget = new DictationSession(widgetStore);
    await main.begin();
    await widget.begin();
    expect([main.state, widget.state]).toEqual(["listening", "listening"]);
    expect(recorder.starts).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    await widget.end();
    await main.end();
    expect([widget.state, widget.error]).toEqual(["idle", null]);
    expect([main.state, main.error]).toEqual(["idle", "not recording"]);
    expect(shell.callsOf("transcribe_samples")).toEqual([{ samples: [0.25, 0, -0.5], modelPath: "/models/ggml-base.bin" }]);
    expect(widgetStore.getState().history).toHaveLength(1);
    expect(store.getState().history).toEqual([]);
  });
});
