import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Transcription } from "../state/appStore";
import { readCsv } from "../test/screens-csv";
import { DownloadCapture, bytesOf } from "../test/screens-page";
import { exportHistoryCsv, formatDuration, historyCsv, matchesSearch, phraseFromText } from "./history";

function tx(text: string, over: Partial<Transcription> = {}): Transcription {
  return { text, at: Date.UTC(2026, 0, 2, 3, 4, 5, 67), durationMs: 1500, wordCount: 1, source: "Local", id: "tx-1", ...over };
}

describe("formatDuration", () => {
  it.each([
    [1250, "1.3"], // exactly halfway: the larger tenth
    [1450, "1.4"], // 1.45 is held slightly below 1.45
    [1150, "1.1"], // 1.15 is held slightly below
    [1050, "1.1"], // 1.05 is held slightly above
    [2350, "2.4"],
    [750, "0.8"],
    [250, "0.3"],
    [0, "0.0"],
    [49, "0.0"],
    [999, "1.0"],
    [61_000, "61.0"],
    [-1250, "-1.2"], // a negative tie still takes the larger neighbour
    [-1450, "-1.4"],
  ])("writes %d ms as %s", (ms, want) => {
    expect(formatDuration(ms)).toBe(want);
  });
});

describe("matchesSearch", () => {
  it.each([
    ["Hello World", "WORLD", true],
    ["Hello World", "", true],
    ["Hello World", "xyz", false],
    // The German sharp s: lower-casing is not case folding, so "SS" never reaches "ß".
    ["Die Straße", "STRAẞE", true],
    ["Die Straße", "straße", true],
    ["Die Straße", "STRASSE", false],
    ["DIE STRASSE", "straße", false],
    // The Turkish dotted capital I lower-cases to i and a combining dot, in every locale.
    ["İstanbul", "İST", true],
    ["İstanbul", "i̇st", true],
    ["İstanbul", "ist", false],
    ["ISTANBUL", "ist", true],
    ["ISTANBUL", "ıst", false],
    ["ΣΟΦΙΑ", "σοφια", true],
    // Not trimmed: the spaces belong to what is searched for.
    ["a b", " a", false],
    ["b a", " a", true],
    ["a b", "a ", true],
    ["b a", "a ", false],
    ["one", " ", false],
  ])("%j contains %j: %s", (text, search, want) => {
    expect(matchesSearch(text, search)).toBe(want);
  });
});

describe("phraseFromText", () => {
  it.each([
    ["a".repeat(60), "a".repeat(40)],
    ["short text  ", "short text  "],
    // UTF-16 code units, not characters: twenty emoji fill forty units.
    ["😀".repeat(30), "😀".repeat(20)],
  ])("takes the first 40 code units of %j", (text, want) => {
    expect(phraseFromText(text)).toBe(want);
  });
});

describe("historyCsv", () => {
  it("is the header alone for an empty history, without a line feed", () => {
    expect(historyCsv([])).toBe("timestamp,source,words,durationMs,text");
  });

  it("writes each field as given, and only the text quoted", () => {
    const csv = historyCsv([
      tx("newest", { at: Date.UTC(2026, 5, 10, 22, 5, 9, 7), durationMs: 980, wordCount: 1, source: "Cloud" }),
      tx("older one", { at: 0, durationMs: 12_345, wordCount: 2 }),
    ]);
    expect(csv).toBe(
      "timestamp,source,words,durationMs,text\n" +
        '2026-06-10T22:05:09.007Z,Cloud,1,980,"newest"\n' +
        '1970-01-01T00:00:00.000Z,Local,2,12345,"older one"',
    );
  });

  it.each([
    ["not a number", "yesterday"],
    ["NaN", Number.NaN],
    ["beyond the dates there are", 9e15],
    ["missing", undefined],
  ])("leaves the time empty when the stored one is %s, and still writes every entry", (_, at) => {
    const damaged = { ...tx("damaged"), at } as unknown as Transcription;
    const csv = historyCsv([tx("fine", { at: 0, id: "tx-2" }), damaged]);
    expect(csv.split("\n")).toEqual([
      "timestamp,source,words,durationMs,text",
      '1970-01-01T00:00:00.000Z,Local,1,1500,"fine"',
      ',Local,1,1500,"damaged"',
    ]);
  });

  it("keeps quotes, commas and line breaks of a text in one field that a CSV reader reads back", () => {
    const text = 'He said "hi, there",\nthen left.\r\nDone "" twice\n';
    const history = [tx(text), tx("second, plain", { id: "tx-2" })];
    const csv = historyCsv(history);
    expect(csv).toContain('"He said ""hi, there"",\nthen left.\r\nDone """" twice\n"');
    const records = readCsv(csv);
    expect(records).toHaveLength(3);
    expect(records.every((r) => r.length === 5)).toBe(true);
    expect(records[1][4]).toBe(text);
    expect(records[2][4]).toBe("second, plain");
  });
});

describe("exportHistoryCsv", () => {
  let downloads: DownloadCapture;
  beforeEach(() => {
    downloads = new DownloadCapture().install();
  });
  afterEach(() => downloads.uninstall());

  it("offers the file by name as UTF-8 without a byte-order mark, and releases its URL after the click", async () => {
    exportHistoryCsv([tx("Grüße, 😀")]);
    const d = downloads.only();
    expect(d).toMatchObject({ name: "vezirivivur-history.csv", linkInPage: false, liveAtClick: true });
    expect(d.blob.type).toBe("text/csv");
    expect(downloads.revoked).toEqual([d.href]);
    const bytes = await bytesOf(d.blob);
    const want = new TextEncoder().encode('timestamp,source,words,durationMs,text\n2026-01-02T03:04:05.067Z,Local,1,1500,"Grüße, 😀"');
    // Exactly the UTF-8 encoding: no byte-order mark in front, no line feed behind.
    expect(bytes).toEqual(Array.from(want));
  });
});
