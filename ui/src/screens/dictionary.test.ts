import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppStore, type DictionaryEntry } from "../state/appStore";
import { MemoryStorage } from "../test/memoryStorage";
import { DownloadCapture } from "../test/screens-page";
import { acceptedImport, dictionaryJson, exportDictionaryJson, importDictionaryJson } from "./dictionary";

function storeWith(dictionary: unknown[]): AppStore {
  const storage = new MemoryStorage();
  storage.setItem("vezirivivur.state", JSON.stringify({ dictionary }));
  return new AppStore({ storage });
}

const file = (text: string) => new File([text], "dictionary.json", { type: "application/json" });

describe("dictionaryJson", () => {
  it("writes an empty dictionary as [] on one line", () => {
    expect(dictionaryJson([])).toBe("[]");
  });

  it("pretty-prints with two spaces, every member on its own line, no line feed at the end", () => {
    expect(dictionaryJson([{ spoken: "web hook", replacement: "WebHook" }, { spoken: 'say "x"', replacement: "a\nb" }])).toBe(
      "[\n" +
        "  {\n" +
        '    "spoken": "web hook",\n' +
        '    "replacement": "WebHook"\n' +
        "  },\n" +
        "  {\n" +
        '    "spoken": "say \\"x\\"",\n' +
        '    "replacement": "a\\nb"\n' +
        "  }\n" +
        "]",
    );
  });

  it("keeps further members after spoken and replacement, in their order, nested values indented", () => {
    const entry = { replacement: "R", spoken: "s", note: "n", "7": true, tags: ["a", { deep: 1 }], empty: {} } as DictionaryEntry;
    expect(dictionaryJson([entry])).toBe(
      "[\n" +
        "  {\n" +
        '    "spoken": "s",\n' +
        '    "replacement": "R",\n' +
        '    "7": true,\n' +
        '    "note": "n",\n' +
        '    "tags": [\n' +
        '      "a",\n' +
        "      {\n" +
        '        "deep": 1\n' +
        "      }\n" +
        "    ],\n" +
        '    "empty": {}\n' +
        "  }\n" +
        "]",
    );
  });

  it("is read back by JSON.parse as the same dictionary", () => {
    const dictionary = [
      { spoken: "ok", replacement: "OK", extra: [1, 2] },
      { spoken: "ß", replacement: "\u2028" },
    ];
    expect(JSON.parse(dictionaryJson(dictionary))).toEqual(dictionary);
  });
});

describe("exportDictionaryJson", () => {
  let downloads: DownloadCapture;
  beforeEach(() => {
    downloads = new DownloadCapture().install();
  });
  afterEach(() => downloads.uninstall());

  it("offers the whole dictionary under its file name as JSON", async () => {
    const dictionary = [{ spoken: "a", replacement: "b" }];
    exportDictionaryJson(dictionary);
    const d = downloads.only();
    expect(d).toMatchObject({ name: "vezirivivur-dictionary.json", liveAtClick: true, linkInPage: false });
    expect(d.blob.type).toBe("application/json");
    expect(await d.blob.text()).toBe(dictionaryJson(dictionary));
    expect(downloads.revoked).toEqual([d.href]);
  });
});

describe("acceptedImport", () => {
  it.each<[string, unknown[]]>([
    ["a text, a number, null, an array", ["web hook", 5, null, [["a", "b"]], true]],
    ["a missing replacement or spoken", [{ spoken: "a" }, { replacement: "b" }, {}]],
    ["an empty spoken or replacement", [{ spoken: "", replacement: "b" }, { spoken: "a", replacement: "" }]],
    [
      "a spoken or replacement that is not text",
      [
        { spoken: 5, replacement: "five" },
        { spoken: "five", replacement: 5 },
        { spoken: true, replacement: "yes" },
        { spoken: ["a"], replacement: "b" },
        { spoken: "a", replacement: { text: "b" } },
        { spoken: "a", replacement: null },
      ],
    ],
  ])("skips %s", (_what, elements) => {
    expect(acceptedImport(elements)).toEqual([]);
  });

  it("keeps good elements in order and unchanged, untrimmed and with further members", () => {
    const good1 = { spoken: " padded ", replacement: "P ", note: { k: 1 } };
    const good2 = { spoken: "b", replacement: "B" };
    expect(acceptedImport([good1, 7, { spoken: 1, replacement: "x" }, good2])).toEqual([good1, good2]);
  });

  it.each([[{ spoken: "a", replacement: "b" }], ["text"], [null], [42]])("gives nothing for the non-array %j", (value) => {
    expect(acceptedImport(value)).toEqual([]);
  });
});

describe("importDictionaryJson", () => {
  it("reading its own export into the same dictionary leaves it unchanged", async () => {
    const dictionary = [
      { spoken: "web hook", replacement: "WebHook" },
      { spoken: "next js", replacement: "Next.js", note: "kept" },
      { spoken: "ostrel", replacement: "Ostrel" },
    ];
    const store = storeWith(dictionary);
    await importDictionaryJson(file(dictionaryJson(dictionary)), store);
    expect(store.getState().dictionary).toEqual(dictionary);
  });

  it("keeps entries the file lacks in front, replaces same phrases and puts imported ones last", async () => {
    const store = storeWith([
      { spoken: "keep", replacement: "K" },
      { spoken: "web hook", replacement: "old" },
    ]);
    const text = JSON.stringify([
      { spoken: "web hook", replacement: "WebHook" },
      { spoken: 3, replacement: "x" },
      "loose text",
      { spoken: "dup", replacement: "first" },
      { spoken: "dup", replacement: "second" },
    ]);
    await importDictionaryJson(file(text), store);
    expect(store.getState().dictionary).toEqual([
      { spoken: "keep", replacement: "K" },
      { spoken: "web hook", replacement: "WebHook" },
      { spoken: "dup", replacement: "second" },
    ]);
  });

  it.each([
    ["a JSON object", JSON.stringify({ spoken: "a", replacement: "b" })],
    ["a text file", "spoken,replacement\na,b"],
    ["an empty file", ""],
    ["JSON text", '"[{\\"spoken\\":\\"a\\",\\"replacement\\":\\"b\\"}]"'],
  ])("adds nothing from %s", async (_what, text) => {
    const store = storeWith([{ spoken: "x", replacement: "y" }]);
    await importDictionaryJson(file(text), store);
    expect(store.getState().dictionary).toEqual([{ spoken: "x", replacement: "y" }]);
  });

  it("adds nothing and does not fail when the file cannot be read", async () => {
    const store = storeWith([]);
    const unreadable = { text: () => Promise.reject(new DOMException("gone", "NotReadableError")) } as unknown as Blob;
    await expect(importDictionaryJson(unreadable, store)).resolves.toBeUndefined();
    expect(store.getState().dictionary).toEqual([]);
  });
});
