import type { Transcription } from "../state/appStore";
import { offerDownload } from "./download";

export const HISTORY_CSV_NAME = "vezirivivur-history.csv";
export const HISTORY_CSV_TYPE = "text/csv";
const CSV_HEADER = "timestamp,source,words,durationMs,text";

/**
 * Seconds with one decimal: the nearer tenth of the double ms / 1000, the larger one when it
 * lies exactly halfway. toFixed already takes the nearer tenth of the exact double and the
 * larger magnitude on a tie; only a negative tie needs the other neighbour.
 */
export function formatDuration(durationMs: number): string {
  const seconds = durationMs / 1000;
  // A double lies exactly halfway between two tenths only when it is an odd number of quarters.
  const tie = Number.isInteger(seconds * 4) && !Number.isInteger(seconds * 2);
  if (tie && seconds < 0) return (Math.round(seconds * 10) / 10).toFixed(1);
  return seconds.toFixed(1);
}

/**
 * Plain substring match after the full default Unicode lower-casing (the same in every locale,
 * so "İ" becomes "i̇" and not the Turkish "i"). The search text is not trimmed.
 */
export function matchesSearch(text: string, search: string): boolean {
  return text.toLowerCase().includes(search.toLowerCase());
}

/** A dictionary phrase made from a history text: its first 40 UTF-16 code units. */
export function phraseFromText(text: string): string {
  return text.slice(0, 40);
}

// A stored time that is no date (a damaged record) leaves its field empty rather than stopping
// the whole export.
function csvTime(at: number): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? "" : date.toISOString();
}

function csvLine(entry: Transcription): string {
  return [
    csvTime(entry.at),
    entry.source,
    String(entry.wordCount),
    String(entry.durationMs),
    '"' + entry.text.replaceAll('"', '""') + '"',
  ].join(",");
}

/** The whole history, newest first, whatever is being searched; no line feed after the last line. */
export function historyCsv(history: readonly Transcription[]): string {
  return [CSV_HEADER, ...history.map(csvLine)].join("\n");
}

export function exportHistoryCsv(history: readonly Transcription[]): void {
  offerDownload(historyCsv(history), HISTORY_CSV_TYPE, HISTORY_CSV_NAME);
}
