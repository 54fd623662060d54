import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStore } from "../state/appStore";
import { deferred } from "../test/deferred";
import { MemoryStorage } from "../test/memoryStorage";
import { DownloadCapture } from "../test/screens-page";
import { dictionaryJson } from "./dictionary";
import { DictionaryTab } from "./DictionaryTab";

function storeWith(dictionary: unknown[]): AppStore {
  const storage = new MemoryStorage();
  storage.setItem("vezirivivur.state", JSON.stringify({ dictionary }));
  return new AppStore({ storage });
}

const spokenField = () => screen.getByPlaceholderText('Spoken (e.g. "web hook")') as HTMLInputElement;
const replacementField = () => screen.getByPlaceholderText("Replacement (e.g. WebHook)") as HTMLInputElement;
const type = (field: HTMLInputElement, text: string) => fireEvent.change(field, { target: { value: text } });
const rows = () => screen.queryAllByRole("row").map((tr) => within(tr).getAllByRole("cell").slice(0, 3).map((td) => td.textContent));

function choose(file: File) {
  const chooser = screen.getByTestId("dictionary-import") as HTMLInputElement;
  fireEvent.change(chooser, { target: { files: [file] } });
}

let downloads: DownloadCapture;
beforeEach(() => {
  downloads = new DownloadCapture().install();
});
afterEach(() => {
  cleanup();
  downloads.uninstall();
});

describe("adding", () => {
  const ws = " \t\u00a0\u3000\ufeff";

  it.each([
    ["both filled", "web hook", "WebHook", { spoken: "web hook", replacement: "WebHook" }],
    ["padded with white space", `${ws}next js `, `\v Next.js\u2028${ws}`, { spoken: "next js", replacement: "Next.js" }],
    ["inner spaces kept", "a  b", "A  B", { spoken: "a  b", replacement: "A  B" }],
    // A zero-width space and the Mongolian vowel separator are not white space.
    ["zero-width characters", "\u200b", "\u180e", { spoken: "\u200b", replacement: "\u180e" }],
    ["spoken empty", "", "X", null],
    ["replacement empty", "x", "", null],
    ["spoken blank", ws, "X", null],
    ["replacement blank", "x", `${ws}\v\u2029\u205f`, null],
  ])("with %s", (_what, spoken, replacement, added) => {
    const store = storeWith([{ spoken: "keep", replacement: "K" }]);
    render(<DictionaryTab store={store} />);
    type(spokenField(), spoken);
    type(replacementField(), replacement);
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    if (added) {
      expect(store.getState().dictionary).toEqual([{ spoken: "keep", replacement: "K" }, added]);
      expect([spokenField().value, replacementField().value]).toEqual(["", ""]);
      expect(rows().at(-1)).toEqual([added.spoken, "→", added.replacement]);
    } else {
      expect(store.getState().dictionary).toEqual([{ spoken: "keep", replacement: "K" }]);
      expect([spokenField().value, replacementField().value]).toEqual([spoken, replacement]);
    }
  });

  it("adds by Enter in the replacement field, replacing an entry with the same phrase at the end", () => {
    const store = storeWith([{ spoken: "ok", replacement: "old" }, { spoken: "b", replacement: "B" }]);
    render(<DictionaryTab store={store} />);
    type(spokenField(), "ok");
    type(replacementField(), "OK");
    fireEvent.keyDown(replacementField(), { key: "a" });
    expect(store.getState().dictionary).toHaveLength(2);
    fireEvent.keyDown(replacementField(), { key: "Enter", isComposing: true });
    expect(store.getState().dictionary[0].replacement).toBe("old");
    fireEvent.keyDown(replacementField(), { key: "Enter" });
    expect(store.getState().dictionary).toEqual([{ spoken: "b", replacement: "B" }, { spoken: "ok", replacement: "OK" }]);
    expect(rows()).toEqual([["b", "→", "B"], ["ok", "→", "OK"]]);
  });
});

describe("the table", () => {
  it("shows the entries in stored order and removes one at once", () => {
    const store = storeWith([{ spoken: "a", replacement: "A" }, { spoken: "b", replacement: "B" }, { spoken: "c", replacement: "C" }]);
    render(<DictionaryTab store={store} />);
    expect(rows()).toEqual([["a", "→", "A"], ["b", "→", "B"], ["c", "→", "C"]]);
    fireEvent.click(within(screen.getAllByRole("row")[1]).getByRole("button", { name: "Remove" }));
    expect(rows()).toEqual([["a", "→", "A"], ["c", "→", "C"]]);
    expect(store.getState().dictionary.map((e) => e.spoken)).toEqual(["a", "c"]);
  });

  it("says so when the dictionary is empty", () => {
    render(<DictionaryTab store={storeWith([])} />);
    expect(screen.getByText("No entries.")).toBeTruthy();
    expect(screen.queryByRole("table")).toBeNull();
  });
});

describe("export and import", () => {
  it("exports the whole dictionary as the pretty JSON file", async () => {
    const dictionary = [{ spoken: "a", replacement: "A", note: 1 }, { spoken: "b", replacement: "B" }];
    render(<DictionaryTab store={storeWith(dictionary)} />);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    const d = downloads.only();
    expect(d.name).toBe("vezirivivur-dictionary.json");
    expect(await d.blob.text()).toBe(dictionaryJson(dictionary));
    expect(JSON.parse(await d.blob.text())).toEqual(dictionary);
  });

  it("opens the hidden chooser for JSON files from the import button", () => {
    render(<DictionaryTab store={storeWith([])} />);
    const chooser = screen.getByTestId("dictionary-import") as HTMLInputElement;
    const opened = vi.spyOn(chooser, "click").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(opened).toHaveBeenCalledTimes(1);
    expect(chooser.type).toBe("file");
    expect(chooser.accept).toBe("application/json");
    expect(chooser.hidden).toBe(true);
  });

  it("imports its own export of another window unchanged, after the entries it lacks", async () => {
    const exported = [{ spoken: "web hook", replacement: "WebHook", extra: ["x"] }, { spoken: "b", replacement: "B" }];
    const store = storeWith([{ spoken: "b", replacement: "old" }, { spoken: "mine", replacement: "M" }]);
    render(<DictionaryTab store={store} />);
    choose(new File([dictionaryJson(exported)], "d.json", { type: "application/json" }));
    await vi.waitFor(() => expect(store.getState().dictionary).toHaveLength(3));
    expect(store.getState().dictionary).toEqual([{ spoken: "mine", replacement: "M" }, ...exported]);
    expect(rows()).toEqual([["mine", "→", "M"], ["web hook", "→", "WebHook"], ["b", "→", "B"]]);
  });

  it("imports only the acceptable elements of a mixed array", async () => {
    const store = storeWith([]);
    render(<DictionaryTab store={store} />);
    const mixed = [
      { spoken: "good", replacement: "Good" },
      { spoken: 12, replacement: "twelve" },
      { spoken: "yes", replacement: true },
      { spoken: "obj", replacement: { a: 1 } },
      { spoken: "", replacement: "empty" },
      { spoken: "nothing" },
      "text",
      null,
      4,
      { spoken: " also good ", replacement: "Also" },
    ];
    choose(new File([JSON.stringify(mixed)], "d.json"));
    await vi.waitFor(() => expect(store.getState().dictionary).toHaveLength(2));
    expect(store.getState().dictionary).toEqual([{ spoken: "good", replacement: "Good" }, { spoken: " also good ", replacement: "Also" }]);
  });

  it("adds nothing from an object or a text file, and shows nothing", async () => {
    const store = storeWith([{ spoken: "x", replacement: "y" }]);
    render(<DictionaryTab store={store} />);
    const before = document.body.textContent;
    for (const text of ['{"spoken":"a","replacement":"b"}', "not json at all"]) {
      const file = new File([text], "d.json");
      const read = vi.spyOn(file, "text");
      choose(file);
      await vi.waitFor(() => expect(read).toHaveBeenCalled());
      await act(async () => {});
    }
    expect(store.getState().dictionary).toEqual([{ spoken: "x", replacement: "y" }]);
    expect(document.body.textContent).toBe(before);
  });

  it("still adds what a file holds when its reading ends after the screen was left", async () => {
    const store = storeWith([]);
    const view = render(<DictionaryTab store={store} />);
    const text = deferred<string>();
    const file = new File([""], "d.json");
    vi.spyOn(file, "text").mockReturnValue(text.promise);
    choose(file);
    view.unmount();
    await act(async () => text.resolve('[{"spoken":"late","replacement":"Late"}]'));
    await vi.waitFor(() => expect(store.getState().dictionary).toEqual([{ spoken: "late", replacement: "Late" }]));
  });
});
