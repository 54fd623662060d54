import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../test/memoryStorage";
import { AppStore, DEFAULT_SETTINGS, STATE_KEY } from "./appStore";

function open(record: unknown): { store: AppStore; storage: MemoryStorage } {
  const storage = new MemoryStorage();
  storage.setItem(STATE_KEY, JSON.stringify(record));
  return { store: new AppStore({ storage }), storage };
}

function stored(storage: MemoryStorage): Record<string, unknown> {
  return JSON.parse(storage.getItem(STATE_KEY)!);
}

describe("stored settings of the wrong type", () => {
  it.each([
    ["recordingMode", "walkie", "toggle"],
    ["recordingMode", 1, "toggle"],
    ["recordingMode", "ptt", "ptt"],
    ["hotkey", 5, "RightControl"],
    ["showWidget", "yes", false],
    ["showWidget", 1, false],
    ["cloudEnabled", "true", false],
    ["launchAtLogin", true, true],
    ["modelName", ["ggml-tiny.bin"], "ggml-base.bin"],
    ["language", null, "auto"],
    ["silenceThreshold", "0.2", 0.01],
    ["maxDurationSec", 30, 30],
    ["clipboardRestoreMs", false, 500],
    ["widgetPosition", null, {}],
    ["widgetPosition", 3, {}],
    ["widgetPosition", { x: "5", y: 7 }, { y: 7 }],
  ])("%s stored as %j reads as %j and is written back as stored", (key, value, read) => {
    const { store, storage } = open({ settings: { [key]: value, future: { kept: 1 } } });
    expect(store.getState().settings[key]).toStrictEqual(read);
    store.setSettings({ language: key === "language" ? "de" : "fr" });
    const settings = stored(storage).settings as Record<string, unknown>;
    if (key !== "language") expect(settings[key]).toStrictEqual(value);
    expect(settings.future).toEqual({ kept: 1 });
    expect(store.getState().settings.future).toEqual({ kept: 1 });
  });

  it("reads a setting the user sets again as what was set", () => {
    const { store, storage } = open({ settings: { hotkey: 5, showWidget: "yes" } });
    store.setSettings({ hotkey: "F7", showWidget: true });
    expect(store.getState().settings).toEqual({ ...DEFAULT_SETTINGS, hotkey: "F7" });
    expect(stored(storage).settings).toMatchObject({ hotkey: "F7", showWidget: true });
  });
});

describe("stored entries with fields of the wrong type", () => {
  const odd = { text: { said: "x" }, at: "yesterday", durationMs: null, wordCount: "3", source: 7, id: 12, note: "kept" };

  it("reads text fields as their JSON and number fields as no number, keeping further keys", () => {
    const { store } = open({ history: [odd] });
    const [entry] = store.getState().history;
    expect(entry).toMatchObject({ text: '{"said":"x"}', source: "7", id: "12", note: "kept" });
    expect([entry.at, entry.durationMs, entry.wordCount]).toEqual([NaN, NaN, NaN]);
    expect(open({ history: [{}] }).store.getState().history[0]).toMatchObject({ text: "", source: "", id: "" });
  });

  it("deletes such an entry by the identifier it reads as, keeping every element that is no entry", () => {
    const good = { text: "a", at: 1, durationMs: 2, wordCount: 1, source: "Local", id: "tx-1" };
    const { store, storage } = open({ history: [null, odd, "12", good] });
    store.deleteTranscription("12");
    expect(stored(storage).history).toEqual([null, "12", good]);
    expect(store.getState().history.map((e) => e.id)).toEqual(["tx-1"]);
  });

  it("lists a phrase that is no text as its JSON, removes it by that text and still fails a dictation", () => {
    const { store, storage } = open({ dictionary: [{ spoken: 7, replacement: false }, "x", { spoken: "a", replacement: "b" }] });
    expect(store.getState().dictionary).toEqual([
      { spoken: "7", replacement: "false" },
      { spoken: "a", replacement: "b" },
    ]);
    expect(() => store.applyDictionary("a 7")).toThrow(/not text/);
    store.removeDictionaryEntry("7");
    expect(stored(storage).dictionary).toEqual(["x", { spoken: "a", replacement: "b" }]);
    expect(store.applyDictionary("a 7")).toBe("b 7");
  });

  it("reads instructions that are no text as none and writes them back as stored", () => {
    const { store, storage } = open({ customInstructions: ["be brief"] });
    expect(store.getState().customInstructions).toBe("");
    store.setSettings({ hotkey: "F2" });
    expect(stored(storage).customInstructions).toEqual(["be brief"]);
  });
});
