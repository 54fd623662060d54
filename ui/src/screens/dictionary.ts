import type { AppStore, DictionaryEntry } from "../state/appStore";
import { offerDownload } from "./download";

export const DICTIONARY_JSON_NAME = "vezirivivur-dictionary.json";
export const DICTIONARY_JSON_TYPE = "application/json";

const INDENT = "  ";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A nested value, pretty-printed and indented to sit at `depth`. */
function nested(value: unknown, depth: number): string {
  return (JSON.stringify(value, null, 2) ?? "null").replaceAll("\n", "\n" + INDENT.repeat(depth));
}

function entryJson(entry: DictionaryEntry): string {
  // spoken and replacement lead even where the engine would put integer-like keys first.
  const keys = ["spoken", "replacement"].filter((k) => Object.hasOwn(entry, k));
  keys.push(...Object.keys(entry).filter((k) => k !== "spoken" && k !== "replacement"));
  const members = keys
    .filter((k) => entry[k] !== undefined && typeof entry[k] !== "function")
    .map((k) => INDENT.repeat(2) + JSON.stringify(k) + ": " + nested(entry[k], 2));
  if (members.length === 0) return "{}";
  return "{\n" + members.join(",\n") + "\n" + INDENT + "}";
}

/** The dictionary as a pretty JSON array, members in stored order; no line feed at the end. */
export function dictionaryJson(dictionary: readonly DictionaryEntry[]): string {
  if (dictionary.length === 0) return "[]";
  return "[\n" + dictionary.map((e) => INDENT + entryJson(e)).join(",\n") + "\n]";
}

export function exportDictionaryJson(dictionary: readonly DictionaryEntry[]): void {
  offerDownload(dictionaryJson(dictionary), DICTIONARY_JSON_TYPE, DICTIONARY_JSON_NAME);
}

function isNonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/**
 * The elements of a parsed import that may enter the dictionary, in file order and unchanged.
 * Entries hold texts only, so an element whose spoken or replacement is anything but a
 * non-empty text is skipped; a value that is not an array gives nothing.
 */
export function acceptedImport(value: unknown): DictionaryEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (el): el is DictionaryEntry => isRecord(el) && isNonEmptyText(el.spoken) && isNonEmptyText(el.replacement),
  );
}

/** Reads a chosen file and adds what it accepts; an unreadable or unparsable file adds nothing, silently. */
export async function importDictionaryJson(file: Blob, store: AppStore): Promise<void> {
  let value: unknown;
  try {
    value = JSON.parse(await file.text());
  } catch {
    return;
  }
  for (const entry of acceptedImport(value)) store.addDictionaryEntry(entry);
}
