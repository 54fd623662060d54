import type { Transcription } from "./appStore";

export interface Stats {
  totalWords: number;
  totalMinutes: number;
  sessions: number;
  avgWpm: number;
  last7: number[];
}

const DAY_MS = 86_400_000;

/**
 * Totals over the whole history, and words per day for seven 24-hour windows counted back
 * from today's local midnight (spans of fixed length, not calendar days).
 */
export function computeStats(history: readonly Transcription[], now: number = Date.now()): Stats {
  let totalWords = 0;
  let totalMs = 0;
  for (const entry of history) {
    totalWords += entry.wordCount;
    totalMs += entry.durationMs;
  }
  const minutes = totalMs / 60_000;
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  const firstStart = midnight.getTime() - 6 * DAY_MS;
  const last7 = [0, 0, 0, 0, 0, 0, 0];
  for (const entry of history) {
    const offset = entry.at - firstStart;
    if (offset >= 0 && offset < 7 * DAY_MS) last7[Math.floor(offset / DAY_MS)] += entry.wordCount;
  }
  return {
    totalWords,
    totalMinutes: Math.round(minutes),
    sessions: history.length,
    avgWpm: minutes > 0 ? Math.round(totalWords / minutes) : 0,
    last7,
  };
}
