export type RecordingMode = "ptt" | "toggle";

export interface Settings {
  recordingMode: RecordingMode;
  hotkey: string;
  showWidget: boolean;
  widgetPosition: { x: number; y: number };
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

export interface Transcription extends NewTranscription {
  id: string;
}

export interface DictionaryEntry {
  spoken: string;
  replacement: string;
  [key: string]: unknown;
}

export interface AppState {
  settings: Settings;
  history: Transcription[];
  dictionary: DictionaryEntry[];
  customInstructions: string;
}

export const STATE_KEY = "vezirivivur.state";
export const HISTORY_LIMIT = 1000;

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

const DECLARED_KEYS = Object.keys(DEFAULT_SETTINGS);

export const DEFAULT_DICTIONARY: readonly Readonly<DictionaryEntry>[] = Object.freeze([
  Object.freeze({ spoken: "web hook", replacement: "WebHook" }),
  Object.freeze({ spoken: "next js", replacement: "Next.js" }),
  Object.freeze({ spoken: "ostrel", replacement: "Ostrel" }),
]);

export function defaultState(): AppState {
  return {
    settings: { ...DEFAULT_SETTINGS, widgetPosition: { ...DEFAULT_SETTINGS.widgetPosition } },
    history: [],
    dictionary: DEFAULT_DICTIONARY.map((e) => ({ ...e })),
    customInstructions: "",
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The stored record, or null when it is unreadable, missing, empty or not a JSON object. */
export function readStoredState(storage: Pick<Storage, "getItem"> | null): AppState | null {
  let text: string | null;
  try {
    text = storage ? storage.getItem(STATE_KEY) : null;
  } catch {
    return null;
  }
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  const defaults = defaultState();
  // Values are taken as they stand; only absent or null fields fall back.
  return {
    settings: isObject(parsed.settings)
      ? ({ ...defaults.settings, ...parsed.settings } as Settings)
      : defaults.settings,
    history: (parsed.history ?? defaults.history) as Transcription[],
    dictionary: (parsed.dictionary ?? defaults.dictionary) as DictionaryEntry[],
    customInstructions: (parsed.customInstructions ?? defaults.customInstructions) as string,
  };
}

export function loadAppState(storage: Pick<Storage, "getItem"> | null): AppState {
  return readStoredState(storage) ?? defaultState();
}

function settingsJson(settings: Settings): string {
  // Declared keys first, in their declared order, then whatever else the record held.
  const keys = [...DECLARED_KEYS, ...Object.keys(settings).filter((k) => !DECLARED_KEYS.includes(k))];
  const parts: string[] = [];
  for (const key of keys) {
    const value = JSON.stringify(settings[key]);
    if (value !== undefined) parts.push(JSON.stringify(key) + ":" + value);
  }
  return "{" + parts.join(",") + "}";
}

export function serializeAppState(state: AppState): string {
  return (
    '{"settings":' +
    settingsJson(state.settings) +
    ',"history":' +
    JSON.stringify(state.history) +
    ',"dictionary":' +
    JSON.stringify(state.dictionary) +
    ',"customInstructions":' +
    JSON.stringify(state.customInstructions) +
    "}"
  );
}

/** Writes the whole record; a full or unavailable storage is ignored. Answers whether it was written. */
export function saveAppState(storage: Pick<Storage, "setItem"> | null, state: AppState): boolean {
  try {
    if (!storage) return false;
    storage.setItem(STATE_KEY, serializeAppState(state));
    return true;
  } catch {
    // The state in memory keeps the change.
    return false;
  }
}

/** Makes identifiers "tx-<base-36 epoch ms>-<counter>", the counter starting at 1 per window. */
export function createIdSource(now: () => number = Date.now): () => string {
  let counter = 0;
  return () => `tx-${now().toString(36)}-${++counter}`;
}

function escapeLiteral(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * Applies each entry in list order to the result of the one before. Matches are literal,
 * bounded by ASCII word boundaries, letter case ignored; the replacement understands
 * $$, $&, $` and $'.
 */
export function applyDictionary(text: string, dictionary: readonly DictionaryEntry[]): string {
  let result = text;
  // Elements that are not entries at all (a damaged record) are not shown by the Dictionary
  // screen, so the user could never remove them: they are passed over.
  for (const entry of recordsIn(dictionary)) {
    if (typeof entry.spoken !== "string") {
      throw new TypeError("dictionary entry has a spoken phrase that is not text");
    }
    // Without the u flag, \b means ASCII word characters and i uses simple case mapping.
    // The pattern has no groups, so $1 and $<name> stay as they are.
    const pattern = new RegExp("\\b" + escapeLiteral(entry.spoken) + "\\b", "gi");
    result = result.replace(pattern, String(entry.replacement));
  }
  return result;
}

type Listener = () => void;
type Change = (base: AppState) => AppState;

export interface AppStoreOptions {
  storage?: Storage | null;
  now?: () => number;
}

function defaultStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/**
 * One window's copy of the interface state. Both windows share the stored record, so every
 * action is applied to the record as it is stored at that moment (falling back to this
 * window's copy when it cannot be read) and written back at once: a change made by the
 * other window is never overwritten by a stale copy.
 */
export class AppStore {
  private state: AppState;
  private readonly storage: Storage | null;
  private readonly listeners = new Set<Listener>();
  /** This window's changes whose writes failed, so the stored record lacks them. */
  private pending: Change[] = [];
  readonly nextTranscriptionId: () => string;

  constructor(options: AppStoreOptions = {}) {
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.state = loadAppState(this.storage);
    this.nextTranscriptionId = createIdSource(options.now);
  }

  getState = (): AppState => this.state;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Takes up the stored record, as after the other window wrote it. */
  refresh(): void {
    const stored = readStoredState(this.storage);
    if (stored) this.replace(this.withPending(stored));
  }

  /** Follows the other window's writes as the page's storage events report them. */
  followStorageEvents(target: EventTarget = globalThis): () => void {
    const onStorage = (event: Event) => {
      const key = (event as StorageEvent).key;
      if (key === STATE_KEY || key === null) this.refresh();
    };
    target.addEventListener("storage", onStorage);
    return () => target.removeEventListener("storage", onStorage);
  }

  setSettings(partial: Partial<Settings>): void {
    this.update((s) => {
      const settings = { ...s.settings };
      for (const [key, value] of Object.entries(partial)) {
        if (value !== undefined) settings[key] = value;
      }
      return { ...s, settings };
    });
  }

  addTranscription(entry: NewTranscription): Transcription {
    const { text, at, durationMs, wordCount, source } = entry;
    // Written in the record's key order, whatever order the caller built the entry in.
    const stored: Transcription = Object.assign({ text, at, durationMs, wordCount, source }, entry, {
      id: this.nextTranscriptionId(),
    });
    this.update((s) => ({ ...s, history: [stored, ...listOf(s.history)].slice(0, HISTORY_LIMIT) }));
    return stored;
  }

  deleteTranscription(id: string): void {
    this.update((s) => ({ ...s, history: listOf(s.history).filter((e) => e?.id !== id) }));
  }

  addDictionaryEntry(entry: DictionaryEntry): void {
    this.update((s) => ({
      ...s,
      dictionary: [...listOf(s.dictionary).filter((e) => e?.spoken !== entry.spoken), { ...entry }],
    }));
  }

  removeDictionaryEntry(spoken: string): void {
    this.update((s) => ({ ...s, dictionary: listOf(s.dictionary).filter((e) => e?.spoken !== spoken) }));
  }

  setCustomInstructions(text: string): void {
    this.update((s) => ({ ...s, customInstructions: text }));
  }

  applyDictionary(text: string): string {
    return applyDictionary(text, this.state.dictionary);
  }

  private update(change: Change): void {
    // The window's own copy already holds its unwritten changes; the stored record gets them
    // laid over it again, so that neither window's changes are dropped.
    const stored = readStoredState(this.storage);
    const next = change(stored ? this.withPending(stored) : this.state);
    if (saveAppState(this.storage, next)) this.pending = [];
    else if (this.storage) this.pending.push(change);
    this.replace(next);
  }

  private withPending(stored: AppState): AppState {
    return this.pending.reduce((state, change) => change(state), stored);
  }

  private replace(next: AppState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }
}

function listOf<T>(value: T[]): T[] {
  return Array.isArray(value) ? value : [];
}

/**
 * The elements of a stored list that are records, for the views: a damaged record may hold a
 * list that is not one, or elements that are not entries, and those are left out of what is
 * shown and counted (they stay in the record as they are).
 */
export function recordsIn<T extends object>(value: readonly T[]): T[] {
  const list: unknown = value;
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is T => typeof e === "object" && e !== null && !Array.isArray(e));
}
