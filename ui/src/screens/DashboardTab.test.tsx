import { act, cleanup, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStore, type Transcription } from "../state/appStore";
import { MemoryStorage } from "../test/memoryStorage";
import { DashboardTab } from "./DashboardTab";

const DAY = 86_400_000;
// Noon in Berlin (the test time zone); today's midnight is eleven hours before in UTC.
const NOW = Date.UTC(2026, 5, 10, 10, 0, 0);
const TODAY = new Date(2026, 5, 10, 0, 0, 0).getTime();

let seq = 0;
function tx(at: number, wordCount: number, over: Partial<Transcription> = {}): Transcription {
  seq++;
  return { text: `entry ${seq}`, at, durationMs: 0, wordCount, source: "Local", id: `tx-${seq}`, ...over };
}

function storeWith(history: Transcription[]): AppStore {
  const storage = new MemoryStorage();
  storage.setItem("vezirivivur.state", JSON.stringify({ history }));
  return new AppStore({ storage });
}

function card(label: string): string {
  const caption = screen.getByText(label);
  return caption.nextElementSibling!.textContent!;
}

function bars(): HTMLElement[] {
  return screen.getAllByTestId("day-bar");
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("DashboardTab", () => {
  it("shows zeros, seven 1 px bars and the empty line for an empty history", () => {
    render(<DashboardTab store={storeWith([])} />);
    expect(["Total words", "Speaking time", "Sessions", "Avg WPM"].map(card)).toEqual(["0", "0m", "0", "0"]);
    expect(bars().map((b) => b.style.height)).toEqual(Array(7).fill("1px"));
    expect(bars().map((b) => b.getAttribute("title"))).toEqual(Array(7).fill("0 words"));
    const days = within(screen.getByTestId("week-chart")).getAllByText(/^\dd$/);
    expect(days.map((d) => d.textContent)).toEqual(["6d", "5d", "4d", "3d", "2d", "1d", "0d"]);
    expect(screen.getByText("No transcriptions yet. Hold the mic to dictate.")).toBeTruthy();
  });

  it("fills today's bar when only today has words and keeps the other days at 1 px", () => {
    render(<DashboardTab store={storeWith([tx(TODAY + 3_600_000, 5), tx(TODAY, 7)])} />);
    const heights = bars().map((b) => [b.style.height, b.style.minHeight]);
    expect(heights.slice(0, 6)).toEqual(Array(6).fill(["1px", ""]));
    expect(heights[6]).toEqual(["100%", "4px"]);
    expect(bars()[6].getAttribute("title")).toBe("12 words");
  });

  it("gives a 1-word day a 4 px floor beside a 1000-word day, and groups the total by locale", () => {
    const store = storeWith([tx(TODAY, 1000, { durationMs: 120_000 }), tx(TODAY - 3 * DAY, 1, { durationMs: 30_000 })]);
    const languages = vi.spyOn(navigator, "languages", "get").mockReturnValue(["en-US"]);
    render(<DashboardTab store={store} />);
    const [, , , oneWord, , , today] = bars();
    expect([oneWord.style.height, oneWord.style.minHeight]).toEqual(["0.1%", "4px"]);
    expect(oneWord.getAttribute("title")).toBe("1 words");
    expect(today.style.height).toBe("100%");
    // 1001 words over 2.5 minutes.
    expect(["Total words", "Speaking time", "Sessions", "Avg WPM"].map(card)).toEqual(["1,001", "3m", "2", "400"]);
    cleanup();
    languages.mockReturnValue(["de-DE"]);
    render(<DashboardTab store={store} />);
    expect(card("Total words")).toBe("1.001");
  });

  it("lists the five newest entries with their time of day, words and source, and redraws on change", () => {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE"]);
    const history = [
      tx(Date.UTC(2026, 5, 10, 7, 8, 9), 3, { text: "newest", source: "Cloud" }),
      ...[2, 3, 4, 5, 6].map((n) => tx(TODAY - n * DAY, n, { text: `older ${n}` })),
    ];
    const store = storeWith(history);
    render(<DashboardTab store={store} />);
    const items = within(screen.getByRole("list", { name: "Recent" })).getAllByRole("listitem");
    expect(items.map((li) => li.querySelector("p")!.textContent)).toEqual(["newest", "older 2", "older 3", "older 4", "older 5"]);
    // 07:08:09 UTC is 09:08:09 in Berlin summer time.
    expect(within(items[0]).getByText("09:08:09")).toBeTruthy();
    expect(within(items[0]).getByText("· 3 words")).toBeTruthy();
    expect(within(items[0]).getByText("Cloud")).toBeTruthy();
    expect(card("Sessions")).toBe("6");

    act(() => store.deleteTranscription(history[0].id));
    expect(within(screen.getByRole("list", { name: "Recent" })).getAllByRole("listitem")[0].textContent).toContain("older 2");
    expect(card("Sessions")).toBe("5");
  });
});
