import { afterEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "../test/memoryStorage";
import {
  AppStore,
  DEFAULT_DICTIONARY,
  DEFAULT_SETTINGS,
  STATE_KEY,
  applyDictionary,
  createIdSource,
  loadAppState,
  type DictionaryEntry,
  type NewTranscription,
} from "./appStore";
import { countWords, isBlank, trimWhite } from "./whitespace";

function storageWith(text: string | null): MemoryStorage {
  const s = new MemoryStorage();
  if (text !== null) s.setItem(STATE_KEY, text);
  return s;
}

function stored(s: MemoryStorage): Record<string, unknown> {
  return JSON.parse(s.getItem(STATE_KEY)!);
}

const entry = (text: string, at = 0): NewTranscription => ({
  text,
  at,
  durationMs: 1000,
  wordCount: countWords(text),
  source: "Local",
});

describe("loading the stored record", () => {
  it.each([
    ["missing key", null],
    ["empty text", ""],
    ["broken JSON", '{"settings":'],
    ["JSON that is not an object", "[1,2]"],
    ["JSON null", "null"],
  ])("gives the defaults for %s", (_name, text) => {
    const state = loadAppState(storageWith(text));
    expect(state).toEqual({
      settings: DEFAULT_SETTINGS,
      history: [],
      dictionary: DEFAULT_DICTIONARY,
      customInstructions: "",
    });
  });

  it("gives the defaults when the storage cannot be read", () => {
    const s = storageWith('{"customInstructions":"x"}');
    s.failReads = true;
    expect(loadAppState(s).customInstructions).toBe("");
  });

  it("lays partial stored settings over the defaults and keeps unknown keys", () => {
    const state = loadAppState(storageWith('{"settings":{"hotkey":"F9","future":7}}'));
    expect(state.settings).toEqual({ ...DEFAULT_SETTINGS, hotkey: "F9", future: 7 });
  });

  it("replaces the widget position whole", () => {
    const state = loadAppState(storageWith('{"settings":{"widgetPosition":{"x":5}}}'));
    expect(state.settings.widgetPosition).toEqual({ x: 5 });
  });

  it("keeps a stored empty dictionary empty, and brings the defaults back only when it is absent or null", () => {
    expect(loadAppState(storageWith('{"dictionary":[]}')).dictionary).toEqual([]);
    expect(loadAppState(storageWith('{"history":[]}')).dictionary).toEqual(DEFAULT_DICTIONARY);
    expect(loadAppState(storageWith('{"dictionary":null,"history":null,"customInstructions":null}'))).toMatchObject({
      dictionary: DEFAULT_DICTIONARY,
      history: [],
      customInstructions: "",
    });
  });

  it("does not let a window's changes touch the shared defaults", () => {
    const store = new AppStore({ storage: new MemoryStorage() });
    store.setSettings({ hotkey: "F2" });
    store.addDictionaryEntry({ spoken: "web hook", replacement: "X" });
    expect(DEFAULT_SETTINGS.hotkey).toBe("RightControl");
    expect(new AppStore({ storage: new MemoryStorage() }).getState().dictionary).toEqual(DEFAULT_DICTIONARY);
  });
});

describe("writing the record", () => {
  it("writes compact JSON with keys in the stated orders and extra settings keys last", () => {
    const s = storageWith('{"customInstructions":"be brief","settings":{"zeta":1,"language":"de","10":"n"}}');
    const store = new AppStore({ storage: s, now: () => Date.UTC(2026, 0, 1) });
    store.addTranscription({ source: "Cloud", wordCount: 2, durationMs: 3, at: 5, text: "hi there" } as NewTranscription);
    expect(s.getItem(STATE_KEY)).toBe(
      '{"settings":{"recordingMode":"ptt","hotkey":"RightControl","showWidget":true,' +
        '"widgetPosition":{"x":40,"y":40},"modelName":"ggml-base.bin","language":"de",' +
        '"cloudEnabled":false,"silenceThreshold":0.01,"maxDurationSec":120,"clipboardRestoreMs":500,' +
        '"launchAtLogin":false,"10":"n","zeta":1},' +
        '"history":[{"text":"hi there","at":5,"durationMs":3,"wordCount":2,"source":"Cloud","id":"tx-mjuohs00-1"}],' +
        '"dictionary":[{"spoken":"web hook","replacement":"WebHook"},{"spoken":"next js","replacement":"Next.js"},' +
        '{"spoken":"ostrel","replacement":"Ostrel"}],"customInstructions":"be brief"}',
    );
  });

  it("writes after every action, also one that changes nothing", () => {
    const s = new MemoryStorage();
    const store = new AppStore({ storage: s });
    store.deleteTranscription("tx-unknown-1");
    expect(s.writes).toBe(1);
    store.applyDictionary("web hook");
    expect(s.writes).toBe(1);
    store.removeDictionaryEntry("nothing");
    store.setCustomInstructions("x");
    store.setSettings({});
    expect(s.writes).toBe(4);
  });

  it("keeps earlier unwritten changes when later writes fail too", () => {
    const s = storageWith('{"customInstructions":"stored"}');
    const store = new AppStore({ storage: s });
    s.failWrites = true;
    store.setCustomInstructions("one");
    store.setSettings({ hotkey: "F5" });
    store.refresh();
    expect(store.getState()).toMatchObject({ customInstructions: "one", settings: { hotkey: "F5" } });
    s.failWrites = false;
    store.addDictionaryEntry({ spoken: "a", replacement: "b" });
    expect(loadAppState(s)).toEqual(store.getState());
    expect(loadAppState(s).customInstructions).toBe("one");
  });

  it("keeps the change in memory when the write fails", () => {
    const s = new MemoryStorage();
    s.failWrites = true;
    const store = new AppStore({ storage: s });
    store.setCustomInstructions("one");
    store.setSettings({ hotkey: "F5" });
    expect(store.getState()).toMatchObject({ customInstructions: "one", settings: { hotkey: "F5" } });
  });
});

describe("actions", () => {
  it("setSettings replaces given keys one level deep and notifies", () => {
    const store = new AppStore({ storage: new MemoryStorage() });
    const seen = vi.fn();
    store.subscribe(seen);
    store.setSettings({ widgetPosition: { x: 1, y: 2 }, cloudEnabled: true });
    expect(store.getState().settings).toEqual({ ...DEFAULT_SETTINGS, widgetPosition: { x: 1, y: 2 }, cloudEnabled: true });
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("keeps 1000 entries: the 1001st drops the oldest and goes first", () => {
    const history = Array.from({ length: 1000 }, (_, i) => ({ ...entry(`e${i}`), id: `old-${i}` }));
    const s = storageWith(JSON.stringify({ history }));
    const store = new AppStore({ storage: s });
    const added = store.addTranscription(entry("newest"));
    const kept = store.getState().history;
    expect(kept).toHaveLength(1000);
    expect(kept[0]).toEqual(added);
    expect(kept[1].id).toBe("old-0");
    expect(kept.at(-1)!.id).toBe("old-998");
    expect((stored(s).history as unknown[]).length).toBe(1000);
  });

  it("deleteTranscription removes every entry with the identifier", () => {
    const history = [{ ...entry("a"), id: "x" }, { ...entry("b"), id: "y" }, { ...entry("c"), id: "x" }];
    const store = new AppStore({ storage: storageWith(JSON.stringify({ history })) });
    store.deleteTranscription("x");
    expect(store.getState().history.map((e) => e.text)).toEqual(["b"]);
  });

  it("addDictionaryEntry replaces an exactly equal phrase and appends at the end", () => {
    const store = new AppStore({ storage: new MemoryStorage() });
    store.addDictionaryEntry({ spoken: "web hook", replacement: "Webhook" });
    expect(store.getState().dictionary).toEqual([
      { spoken: "next js", replacement: "Next.js" },
      { spoken: "ostrel", replacement: "Ostrel" },
      { spoken: "web hook", replacement: "Webhook" },
    ]);
    store.addDictionaryEntry({ spoken: "Web Hook", replacement: "WH", note: "kept" });
    expect(store.getState().dictionary.map((e) => e.spoken)).toEqual(["next js", "ostrel", "web hook", "Web Hook"]);
    expect(store.getState().dictionary.at(-1)).toEqual({ spoken: "Web Hook", replacement: "WH", note: "kept" });
    store.removeDictionaryEntry("web hook");
    expect(store.getState().dictionary.map((e) => e.spoken)).toEqual(["next js", "ostrel", "Web Hook"]);
  });
});

describe("identifiers", () => {
  afterEach(() => vi.useRealTimers());

  it("makes tx-mjuohs00-1 first at the start of 2026, counting per window", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-01-01T00:00:00.000Z"));
    const next = createIdSource();
    expect(next()).toBe("tx-mjuohs00-1");
    expect(next()).toBe("tx-mjuohs00-2");
    vi.setSystemTime(Date.UTC(2026, 0, 1) + 35);
    expect(next()).toBe("tx-mjuohs0z-3");
    const store = new AppStore({ storage: new MemoryStorage() });
    expect(store.addTranscription(entry("a")).id).toBe("tx-mjuohs0z-1");
  });
});

describe("applyDictionary", () => {
  const d = (...pairs: [string, string][]): DictionaryEntry[] => pairs.map(([spoken, replacement]) => ({ spoken, replacement }));

  it.each([
    ["set up a WEB HOOK in the next js app", DEFAULT_DICTIONARY, "set up a WebHook in the Next.js app"],
    ["web hooks and next jsx", DEFAULT_DICTIONARY, "web hooks and next jsx"],
    ["a b", d(["a", "b"], ["b", "c"]), "c c"],
    ["Foo bar", d(["foo", "[$&]"]), "[Foo] bar"],
    ["ok! go", d(["ok!", "X"]), "ok! go"],
    ["ok!x", d(["ok!", "X"]), "Xx"],
    ["pay 5 $ now", d(["5 $", "five dollars"]), "pay 5 $ now"],
    ["x a.b y", d(["a.b", "Q"]), "x Q y"],
    ["x axb y", d(["a.b", "Q"]), "x axb y"],
    ["one two three", d(["two", "<$`|$'>"]), "one <one | three> three"],
    ["cost", d(["cost", "$$5 $1 $<n> $"]), "$5 $1 $<n> $"],
    ["aa aa", d(["aa", "aa aa"]), "aa aa aa aa"],
    ["xǅx xǆx xǄx", d(["xǆx", "Z"]), "Z Z Z"],
    ["Straße STRASSE", d(["straße", "S"]), "S STRASSE"],
    ["snake_case case", d(["case", "C"]), "snake_case C"],
    ["café", d(["caf", "X"]), "Xé"],
    ["été", d(["été", "E"]), "été"],
  ])("%j becomes the expected text", (text, dict, want) => {
    expect(applyDictionary(text, dict)).toBe(want);
  });

  it("passes over elements that are not entries, and still applies the entries around them", () => {
    const damaged = [null, "x", 7, [1], { spoken: "a", replacement: "b" }] as unknown as DictionaryEntry[];
    expect(applyDictionary("a c", damaged)).toBe("b c");
    expect(applyDictionary("a c", { spoken: "a", replacement: "b" } as unknown as DictionaryEntry[])).toBe("a c");
  });

  it("fails on an entry whose phrase is not text", () => {
    expect(() => applyDictionary("a", [{ spoken: 5 as unknown as string, replacement: "b" }])).toThrow();
  });
});

describe("white space", () => {
  it("trims and counts with the full set, and nothing else", () => {
    const ws = "\t\n\v\f\r \u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000\ufeff";
    expect(trimWhite(ws + "a b" + ws)).toBe("a b");
    expect(isBlank(ws)).toBe(true);
    expect(countWords(`${ws}one${ws}two\u3000three${ws}`)).toBe(3);
    expect(countWords(ws)).toBe(0);
    expect(countWords("")).toBe(0);
    // Zero-width space and the Mongolian vowel separator are not white space here.
    expect(isBlank("\u200b")).toBe(false);
    expect(countWords("a\u200bb\u180ec")).toBe(1);
  });
});

describe("two windows over one stored record", () => {
  it("loses neither window's changes through interleaved writes", () => {
    const shared = new MemoryStorage();
    const main = new AppStore({ storage: shared });
    const widget = new AppStore({ storage: shared });
    const added = widget.addTranscription(entry("from the widget"));
    main.setSettings({ cloudEnabled: true });
    widget.addDictionaryEntry({ spoken: "vz", replacement: "VeziriVivur" });
    main.setCustomInstructions("Fix punctuation.");
    widget.addTranscription(entry("second"));
    main.deleteTranscription(added.id);
    main.removeDictionaryEntry("ostrel");

    const fresh = new AppStore({ storage: shared }).getState();
    expect(fresh.settings.cloudEnabled).toBe(true);
    expect(fresh.customInstructions).toBe("Fix punctuation.");
    expect(fresh.history.map((e) => e.text)).toEqual(["second"]);
    expect(fresh.dictionary.map((e) => e.spoken)).toEqual(["web hook", "next js", "vz"]);
    expect(main.getState()).toEqual(fresh);
    expect(widget.getState().history).toHaveLength(2);
    widget.refresh();
    expect(widget.getState()).toEqual(fresh);
  });

  it("takes up the other window's write when the page reports it", () => {
    const shared = new MemoryStorage();
    const main = new AppStore({ storage: shared });
    const widget = new AppStore({ storage: shared });
    const events = new EventTarget();
    const stop = widget.followStorageEvents(events);
    const redraw = vi.fn();
    widget.subscribe(redraw);
    main.setSettings({ hotkey: "F8" });
    events.dispatchEvent(new StorageEvent("storage", { key: "other" }));
    expect(redraw).not.toHaveBeenCalled();
    events.dispatchEvent(new StorageEvent("storage", { key: STATE_KEY }));
    expect(widget.getState().settings.hotkey).toBe("F8");
    expect(redraw).toHaveBeenCalledTimes(1);
    stop();
    main.setSettings({ hotkey: "F9" });
    events.dispatchEvent(new StorageEvent("storage", { key: STATE_KEY }));
    expect(widget.getState().settings.hotkey).toBe("F8");
  });

  it("falls back to its own copy while the record cannot be read", () => {
    const shared = new MemoryStorage();
    const store = new AppStore({ storage: shared });
    store.setCustomInstructions("kept");
    shared.failReads = true;
    store.setSettings({ hotkey: "F3" });
    expect(store.getState()).toMatchObject({ customInstructions: "kept", settings: { hotkey: "F3" } });
  });

  it("keeps the other window's writes after one of its own writes failed", () => {
    const shared = new MemoryStorage();
    const main = new AppStore({ storage: shared });
    const widget = new AppStore({ storage: shared });
    shared.failWrites = true;
    main.setCustomInstructions("Fix punctuation.");
    shared.failWrites = false;
    const added = widget.addTranscription(entry("from the widget"));
    widget.setSettings({ language: "de" });
    main.refresh();
    expect(main.getState()).toMatchObject({ customInstructions: "Fix punctuation.", history: [added], settings: { language: "de" } });
    main.setSettings({ hotkey: "F4" });

    const fresh = loadAppState(shared);
    expect(fresh.history).toEqual([added]);
    expect(fresh.settings).toMatchObject({ language: "de", hotkey: "F4" });
    expect(fresh.customInstructions).toBe("Fix punctuation.");
    expect(main.getState()).toEqual(fresh);
  });
});
