import { describe, expect, it } from "vitest";
import type { Transcription } from "./appStore";
import { computeStats } from "./stats";

const H = 3_600_000;
const DAY = 24 * H;

function tx(at: number, wordCount: number, durationMs = 0): Transcription {
  return { text: "w", at, durationMs, wordCount, source: "Local", id: `tx-${at}` };
}

describe("computeStats", () => {
  it("gives zeros for an empty history", () => {
    expect(computeStats([])).toEqual({ totalWords: 0, totalMinutes: 0, sessions: 0, avgWpm: 0, last7: [0, 0, 0, 0, 0, 0, 0] });
  });

  it("rounds minutes and words per minute with halves upward", () => {
    const now = new Date(2026, 5, 10, 12).getTime();
    // 90 s and 3 words: 1.5 minutes, 2 words per minute.
    expect(computeStats([tx(0, 1, 30_000), tx(0, 2, 60_000)], now)).toMatchObject({
      totalWords: 3,
      totalMinutes: 2,
      sessions: 2,
      avgWpm: 2,
    });
    // 89.9 s: 1.498 minutes; 5 words over it: 3.337 words per minute.
    expect(computeStats([tx(0, 5, 89_900)], now)).toMatchObject({ totalMinutes: 1, avgWpm: 3 });
    // Words without any duration give no rate.
    expect(computeStats([tx(0, 7, 0)], now)).toMatchObject({ totalWords: 7, avgWpm: 0, totalMinutes: 0 });
  });

  it("counts an entry at today's midnight today, and one just before it yesterday", () => {
    const now = new Date(2026, 5, 10, 15, 30).getTime();
    const midnight = new Date(2026, 5, 10).getTime();
    const s = computeStats([tx(midnight, 4), tx(midnight - 1, 2), tx(midnight - 6 * DAY, 1), tx(midnight - 6 * DAY - 1, 100), tx(midnight + DAY, 50)], now);
    expect(s.last7).toEqual([1, 0, 0, 0, 0, 2, 4]);
    expect(s.totalWords).toBe(157);
    expect(s.sessions).toBe(5);
  });

  it("counts back 24-hour windows from midnight across a daylight-saving change", () => {
    // Summer time in Berlin begins on 29 March 2026: that calendar day lasts 23 hours.
    expect(new Date("2026-03-28T12:00:00Z").getTimezoneOffset()).toBe(-60);
    expect(new Date("2026-03-30T12:00:00Z").getTimezoneOffset()).toBe(-120);
    const now = new Date(2026, 2, 30, 12).getTime();
    const midnight = new Date(2026, 2, 30).getTime();
    expect(midnight).toBe(Date.parse("2026-03-29T22:00:00Z"));
    // 23:30 local time on 28 March is a calendar day before the 29th, yet it lies within the
    // 24 hours before the 29th's window ends at today's midnight.
    const lateOn28th = Date.parse("2026-03-28T22:30:00Z");
    expect(new Date(lateOn28th).getDate()).toBe(28);
    const s = computeStats([tx(lateOn28th, 3), tx(Date.parse("2026-03-28T21:59:59Z"), 5)], now);
    expect(s.last7).toEqual([0, 0, 0, 0, 5, 3, 0]);
  });
});
