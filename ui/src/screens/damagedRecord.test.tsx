import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { AppStore, STATE_KEY } from "../state/appStore";
import { MemoryStorage } from "../test/memoryStorage";
import { DashboardTab } from "./DashboardTab";
import { DictionaryTab } from "./DictionaryTab";
import { historyCsv } from "./history";
import { dictionaryJson } from "./dictionary";
import { HistoryTab } from "./HistoryTab";

// Records as a hand edit or a damaged file may leave them: the window must still draw them.
const A = { text: "<b>alpha</b> beta", at: Date.UTC(2026, 0, 2), durationMs: 90_000, wordCount: 2, source: "Local", id: "tx-a" };
const B = { text: "gamma", at: Date.UTC(2026, 0, 1), durationMs: 30_000, wordCount: 1, source: "Cloud", id: "tx-b" };
const STRAYS = [null, "stray", 7, [1, 2], true];

function open(record: unknown): { store: AppStore; storage: MemoryStorage } {
  const storage = new MemoryStorage();
  storage.setItem(STATE_KEY, JSON.stringify(record));
  return { store: new AppStore({ storage }), storage };
}

function stored(storage: MemoryStorage): Record<string, unknown> {
  return JSON.parse(storage.getItem(STATE_KEY)!);
}

function card(label: string): string {
  return screen.getByText(label).nextElementSibling!.textContent!;
}

afterEach(cleanup);

describe("a history that holds more than entries", () => {
  it.each([
    ["stray elements", [A, ...STRAYS, B], "3", "2", "2m"],
    ["an object", { 0: A }, "0", "0", "0m"],
    ["a text", "alpha", "0", "0", "0m"],
    ["a number", 3, "0", "0", "0m"],
  ])("the Dashboard counts the entries of %s", (_name, history, words, sessions, minutes) => {
    render(<DashboardTab store={open({ history }).store} />);
    expect([card("Total words"), card("Sessions"), card("Speaking time")]).toEqual([words, sessions, minutes]);
  });

  it("the History lists the entries, markup as text, and deletes one keeping the rest as stored", () => {
    const { store, storage } = open({ history: [A, ...STRAYS, B] });
    render(<HistoryTab store={store} />);
    const items = within(screen.getByRole("list", { name: "Transcriptions" })).getAllByRole("listitem");
    expect(items.map((li) => li.querySelector("p")!.textContent)).toEqual([A.text, B.text]);
    expect(items[0].querySelector("b")).toBeNull();
    fireEvent.click(within(items[0]).getByRole("button", { name: "Delete" }));
    expect(stored(storage).history).toEqual([...STRAYS, B]);
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
  });

  it("the CSV holds the entries", () => {
    const csv = (history: unknown) => historyCsv(open({ history }).store.getState().history);
    expect(csv([A, ...STRAYS, B]).split("\n")).toHaveLength(3);
    expect(csv({ 0: A })).toBe("timestamp,source,words,durationMs,text");
  });
});

describe("a dictionary that holds more than entries", () => {
  it("lists the entries and adds and removes beside the other elements", () => {
    const { store, storage } = open({ dictionary: [null, "x", { spoken: "next js", replacement: "Next.js" }] });
    render(<DictionaryTab store={store} />);
    expect(screen.getAllByRole("row")).toHaveLength(1);
    fireEvent.change(screen.getByLabelText("Spoken"), { target: { value: "ostrel" } });
    fireEvent.change(screen.getByLabelText("Replacement"), { target: { value: "Ostrel" } });
    fireEvent.click(screen.getByRole("button", { name: /Add/ }));
    expect(stored(storage).dictionary).toEqual([
      null,
      "x",
      { spoken: "next js", replacement: "Next.js" },
      { spoken: "ostrel", replacement: "Ostrel" },
    ]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]);
    expect(stored(storage).dictionary).toEqual([null, "x", { spoken: "ostrel", replacement: "Ostrel" }]);
  });

  it("shows one that is no list as empty, exports it so and makes it a list at the next addition", () => {
    const { store, storage } = open({ dictionary: { spoken: "a", replacement: "b" } });
    render(<DictionaryTab store={store} />);
    expect(screen.getByText("No entries.")).toBeTruthy();
    expect(dictionaryJson(store.getState().dictionary)).toBe("[]");
    fireEvent.change(screen.getByLabelText("Spoken"), { target: { value: "a" } });
    fireEvent.change(screen.getByLabelText("Replacement"), { target: { value: "c" } });
    fireEvent.click(screen.getByRole("button", { name: /Add/ }));
    expect(stored(storage).dictionary).toEqual([{ spoken: "a", replacement: "c" }]);
  });
});
