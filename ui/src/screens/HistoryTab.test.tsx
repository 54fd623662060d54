import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStore, type Transcription } from "../state/appStore";
import { deferred } from "../test/deferred";
import { MemoryStorage } from "../test/memoryStorage";
import { readCsv } from "../test/screens-csv";
import { DownloadCapture, stubClipboard } from "../test/screens-page";
import { HistoryTab } from "./HistoryTab";

let seq = 0;
function tx(text: string, over: Partial<Transcription> = {}): Transcription {
  seq++;
  return { text, at: Date.UTC(2026, 0, 2, 3, 4, 5), durationMs: 1000, wordCount: 1, source: "Local", id: `tx-${seq}`, ...over };
}

function storeWith(history: Transcription[], dictionary: unknown[] = []): AppStore {
  const storage = new MemoryStorage();
  storage.setItem("vezirivivur.state", JSON.stringify({ history, dictionary }));
  return new AppStore({ storage });
}

function items(): HTMLElement[] {
  const list = screen.queryByRole("list", { name: "Transcriptions" });
  return list ? within(list).getAllByRole("listitem") : [];
}

const texts = () => items().map((li) => li.querySelector("p")!.textContent);
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText("Search transcriptions…"), { target: { value: text } });

let downloads: DownloadCapture;
beforeEach(() => {
  downloads = new DownloadCapture().install();
});
afterEach(() => {
  cleanup();
  downloads.uninstall();
  vi.useRealTimers();
});

describe("the list", () => {
  it("shows each entry's text as it is, its local date and time with seconds, words, duration and source", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE"]);
    const text = "two  spaces\nand a line";
    render(<HistoryTab store={storeWith([tx(text, { wordCount: 6, durationMs: 1250, source: "Cloud" }), tx("b", { durationMs: 1450 })])} />);
    const [first, second] = items();
    expect(first.querySelector("p")!.textContent).toBe(text);
    // 03:04:05 UTC is 04:04:05 in Berlin winter time.
    for (const shown of ["2.1.2026, 04:04:05", "· 6w", "· 1.3s", "Cloud"]) expect(within(first).getByText(shown)).toBeTruthy();
    expect(within(second).getByText("· 1.4s")).toBeTruthy();
  });

  it("writes the date and time as the locale does", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
    render(<HistoryTab store={storeWith([tx("a")])} />);
    expect(within(items()[0]).getByText(/^1\/2\/2026, 4:04:05\sAM$/)).toBeTruthy();
  });

  it("says so when the history is empty", () => {
    render(<HistoryTab store={storeWith([])} />);
    expect(screen.getByText("No transcriptions.")).toBeTruthy();
  });
});

describe("search", () => {
  const history = [tx("Die Straße"), tx("İstanbul trip"), tx("ISTANBUL again"), tx("plain a b"), tx("b a plain")];

  it.each([
    ["", ["Die Straße", "İstanbul trip", "ISTANBUL again", "plain a b", "b a plain"]],
    ["STRAẞE", ["Die Straße"]],
    ["STRASSE", []],
    ["İST", ["İstanbul trip"]],
    ["ist", ["ISTANBUL again"]],
    ["PLAIN", ["plain a b", "b a plain"]],
    [" a b", ["plain a b"]],
    ["a b ", []],
    ["a ", ["plain a b", "b a plain"]],
    [" ", ["Die Straße", "İstanbul trip", "ISTANBUL again", "plain a b", "b a plain"]],
    ["Local", []],
  ])("for %j shows the matching entries in stored order", (text, want) => {
    render(<HistoryTab store={storeWith(history)} />);
    search(text);
    expect(texts()).toEqual(want);
    if (want.length === 0) expect(screen.getByText("No transcriptions.")).toBeTruthy();
  });

  it("follows changes of the history while a search is typed in", () => {
    const store = storeWith([tx("alpha")]);
    render(<HistoryTab store={store} />);
    search("ALP");
    act(() => void store.addTranscription({ text: "alpine", at: 0, durationMs: 0, wordCount: 1, source: "Local" }));
    expect(texts()).toEqual(["alpine", "alpha"]);
  });
});

describe("CSV export", () => {
  it("holds every entry, newest first, even while a search matches none", async () => {
    const text = 'A "quoted", comma\nnew line';
    const history = [tx(text), tx("second")];
    render(<HistoryTab store={storeWith(history)} />);
    search("nothing matches this");
    fireEvent.click(screen.getByRole("button", { name: "CSV" }));
    const d = downloads.only();
    expect(d.name).toBe("vezirivivur-history.csv");
    const records = readCsv(await d.blob.text());
    expect(records.map((r) => r[4])).toEqual(["text", text, "second"]);
  });

  it("holds only the header for an empty history", async () => {
    render(<HistoryTab store={storeWith([])} />);
    fireEvent.click(screen.getByRole("button", { name: "CSV" }));
    expect(await downloads.only().blob.text()).toBe("timestamp,source,words,durationMs,text");
  });
});

describe("copy", () => {
  const copyButton = (i: number) => within(items()[i]).getByRole("button", { name: "Copy" });
  const marked = () => items().map((li) => within(li).queryByRole("img", { name: "Copied" }) !== null);

  it("moves the mark to a second copy and clears it 1200 ms after the first one", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    const unstub = stubClipboard(writeText);
    try {
      render(<HistoryTab store={storeWith([tx("first"), tx("second")])} />);
      fireEvent.click(copyButton(0));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(marked()).toEqual([true, false]);
      await act(() => vi.advanceTimersByTimeAsync(500));
      fireEvent.click(copyButton(1));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(marked()).toEqual([false, true]);
      expect(writeText.mock.calls).toEqual([["first"], ["second"]]);
      await act(() => vi.advanceTimersByTimeAsync(699));
      expect(marked()).toEqual([false, true]);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(marked()).toEqual([false, false]);
    } finally {
      unstub();
    }
  });

  it.each([
    ["refuses", () => Promise.reject(new DOMException("denied", "NotAllowedError"))],
    ["throws", () => {
      throw new TypeError("no clipboard");
    }],
  ])("shows no mark when the clipboard %s", async (_what, writeText) => {
    const unstub = stubClipboard(writeText as () => Promise<void>);
    try {
      render(<HistoryTab store={storeWith([tx("first")])} />);
      fireEvent.click(copyButton(0));
      await act(async () => {});
      expect(marked()).toEqual([false]);
    } finally {
      unstub();
    }
  });

  it("shows no mark without a clipboard at all", async () => {
    render(<HistoryTab store={storeWith([tx("first")])} />);
    fireEvent.click(copyButton(0));
    await act(async () => {});
    expect(marked()).toEqual([false]);
  });

  it("never carries the mark over to a later visit", async () => {
    const answer = deferred<void>();
    const unstub = stubClipboard(() => answer.promise);
    try {
      const store = storeWith([tx("first")]);
      const view = render(<HistoryTab store={store} />);
      fireEvent.click(copyButton(0));
      view.unmount();
      render(<HistoryTab store={store} />);
      await act(async () => answer.resolve());
      expect(marked()).toEqual([false]);
    } finally {
      unstub();
    }
  });
});

describe("add to dictionary and delete", () => {
  it("adds the first 40 code units as phrase and replacement; a second click moves the entry to the end", () => {
    const long = "0123456789".repeat(6);
    const store = storeWith([tx(long)], [{ spoken: "keep", replacement: "K" }]);
    render(<HistoryTab store={store} />);
    const add = within(items()[0]).getByRole("button", { name: "Add to dictionary" });
    expect(add.getAttribute("title")).toBe("Add to dictionary");
    fireEvent.click(add);
    const phrase = long.slice(0, 40);
    expect(store.getState().dictionary).toEqual([
      { spoken: "keep", replacement: "K" },
      { spoken: phrase, replacement: phrase },
    ]);
    act(() => store.addDictionaryEntry({ spoken: "later", replacement: "L" }));
    fireEvent.click(add);
    expect(store.getState().dictionary.map((e) => e.spoken)).toEqual(["keep", "later", phrase]);
  });

  it("does not trim the phrase", () => {
    const store = storeWith([tx("  padded text \n")]);
    render(<HistoryTab store={store} />);
    fireEvent.click(within(items()[0]).getByRole("button", { name: "Add to dictionary" }));
    expect(store.getState().dictionary).toEqual([{ spoken: "  padded text \n", replacement: "  padded text \n" }]);
  });

  it("deletes an entry at once", () => {
    const history = [tx("one"), tx("two"), tx("three")];
    const store = storeWith(history);
    render(<HistoryTab store={store} />);
    fireEvent.click(within(items()[1]).getByRole("button", { name: "Delete" }));
    expect(texts()).toEqual(["one", "three"]);
    expect(store.getState().history.map((e) => e.id)).toEqual([history[0].id, history[2].id]);
  });
});
