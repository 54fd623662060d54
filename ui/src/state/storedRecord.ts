// The stored record as the windows read it. What a hand edit or a damaged file left in the
// record is written back as it stands (see `StoredRecord`); the views get checked values
// only, read from it once per change (see `readRecord`).

export type RecordingMode = "ptt" | "toggle";

/** A stored widget position; a coordinate that is missing or no number is left to the shell. */
export interface WidgetPosition {
  x?: number;
  y?: number;
}

export interface Settings {
  recordingMode: RecordingMode;
  hotkey: string;
  showWidget: boolean;
  widgetPosition: WidgetPosition;
  modelName: string;
  language: string;
  cloudEnabled: boolean;
  silenceThreshold: number;
  maxDurationSec: number;
  clipboardRestoreMs: number;
  launchAtLogin: boolean;
  /** Keys of a stored record that this version does not know are kept and written back. */
  [key: string]: unknown;
}

export type Source = "Local" | "Cloud";

export interface NewTranscription {
  text: string;
  at: number;
  durationMs: number;
  wordCount: number;
  source: Source;
}

/**
 * A history entry as the views read it. `source` is the stored text: "Local" or "Cloud" for
 * every entry this program made.
 */
export interface Transcription extends Omit<NewTranscription, "source"> {
  source: string;
  id: string;
}

export interface DictionaryEntry {
  spoken: string;
  replacement: string;
  [key: string]: unknown;
}

/** The interface state as every part of the window reads it. */
export interface AppState {
  settings: Settings;
  history: Transcription[];
  dictionary: DictionaryEntry[];
  customInstructions: string;
}

/** The record as stored: values as they stand, written back unchanged unless an action replaces them. */
export interface StoredRecord {
  settings: Record<string, unknown>;
  history: unknown;
  dictionary: unknown;
  customInstructions: unknown;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  recordingMode: "ptt",
  hotkey: "RightControl",
  showWidget: true,
  widgetPosition: Object.freeze({ x: 40, y: 40 }),
  modelName: "ggml-base.bin",
  language: "auto",
  cloudEnabled: false,
  silenceThreshold: 0.01,
  maxDurationSec: 120,
  clipboardRestoreMs: 500,
  launchAtLogin: false,
}) as Readonly<Settings>;

export const DECLARED_KEYS: readonly string[] = Object.keys(DEFAULT_SETTINGS);

export const DEFAULT_DICTIONARY: readonly Readonly<DictionaryEntry>[] = Object.freeze([
  Object.freeze({ spoken: "web hook", replacement: "WebHook" }),
  Object.freeze({ spoken: "next js", replacement: "Next.js" }),
  Object.freeze({ spoken: "ostrel", replacement: "Ostrel" }),
]);

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function defaultRecord(): StoredRecord {
  return {
    settings: { ...DEFAULT_SETTINGS, widgetPosition: { ...DEFAULT_SETTINGS.widgetPosition } },
    history: [],
    dictionary: DEFAULT_DICTIONARY.map((e) => ({ ...e })),
    customInstructions: "",
  };
}

/**
 * The record from its stored text, or null when the text is missing, empty, unparsable or
 * not a JSON object. Stored settings are laid over the defaults one level deep; every other
 * field falls back only when it is absent or null.
 */
export function parseRecord(text: string | null): StoredRecord | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  const defaults = defaultRecord();
  return {
    settings: isObject(parsed.settings) ? { ...defaults.settings, ...parsed.settings } : defaults.settings,
    history: parsed.history ?? defaults.history,
    dictionary: parsed.dictionary ?? defaults.dictionary,
    customInstructions: parsed.customInstructions ?? defaults.customInstructions,
  };
}

/** A stored value where text belongs: text as it is, anything else as its JSON, nothing as "". */
export function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "";
  return JSON.stringify(value) ?? String(value);
}

/** A stored value where a number belongs; anything else reads as no number (NaN). */
function numberOf(value: unknown): number {
  return typeof value === "number" ? value : Number.NaN;
}

function positionOf(value: unknown): WidgetPosition {
  const position: WidgetPosition = {};
  if (!isObject(value)) return position;
  if (typeof value.x === "number") position.x = value.x;
  if (typeof value.y === "number") position.y = value.y;
  return position;
}

// Readers whose rule is not "the stored value when it has the default's type, else the default".
const SETTING_READERS: Record<string, (value: unknown) => unknown> = {
  // Anything but push-to-talk is handled as toggle.
  recordingMode: (v) => (v === "ptt" ? "ptt" : "toggle"),
  // A switch is on only when it is stored as true.
  showWidget: (v) => v === true,
  cloudEnabled: (v) => v === true,
  launchAtLogin: (v) => v === true,
  widgetPosition: positionOf,
};

function checkedSetting(key: string, value: unknown): unknown {
  const reader = SETTING_READERS[key];
  if (reader) return reader(value);
  const fallback = (DEFAULT_SETTINGS as Record<string, unknown>)[key];
  return typeof value === typeof fallback ? value : fallback;
}

/** Declared settings read by their rules above; unknown keys as they stand. */
export function readSettings(stored: Record<string, unknown>): Settings {
  const settings: Record<string, unknown> = { ...stored };
  for (const key of DECLARED_KEYS) settings[key] = checkedSetting(key, stored[key]);
  return settings as Settings;
}

/**
 * The elements of a stored list that are records: a damaged record may hold a list that is
 * not one, or elements that are not entries, and those are left out of what is shown and
 * counted (they stay in the record as they are).
 */
export function recordsIn(value: unknown): Record<string, unknown>[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject);
}

export function readTranscription(stored: Record<string, unknown>): Transcription {
  return {
    ...stored,
    text: textOf(stored.text),
    at: numberOf(stored.at),
    durationMs: numberOf(stored.durationMs),
    wordCount: numberOf(stored.wordCount),
    source: textOf(stored.source),
    id: textOf(stored.id),
  };
}

export function readDictionaryEntry(stored: Record<string, unknown>): DictionaryEntry {
  return { ...stored, spoken: textOf(stored.spoken), replacement: textOf(stored.replacement) };
}

/** The checked values of a stored record, for the views. */
export function readRecord(record: StoredRecord): AppState {
  return {
    settings: readSettings(record.settings),
    history: recordsIn(record.history).map(readTranscription),
    dictionary: recordsIn(record.dictionary).map(readDictionaryEntry),
    customInstructions: typeof record.customInstructions === "string" ? record.customInstructions : "",
  };
}
