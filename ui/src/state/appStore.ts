import {
  DECLARED_KEYS,
  defaultRecord,
  isObject,
  parseRecord,
  readRecord,
  recordsIn,
  textOf,
  type AppState,
  type NewTranscription,
  type Settings,
  type StoredRecord,
  type Transcription,
  type DictionaryEntry,
} from "./storedRecord";

export {
  DEFAULT_DICTIONARY,
  DEFAULT_SETTINGS,
  type AppState,
  type DictionaryEntry,
  type NewTranscription,
  type RecordingMode,
  type Settings,
  type Source,
  type Transcription,
  type WidgetPosition,
} from "./storedRecord";

export const STATE_KEY = "vezirivivur.state";
export const HISTORY_LIMIT = 1000;

export function defaultState(): AppState {
  return readRecord(defaultRecord());
}

/** The stored record, or null when it is unreadable, missing, empty or not a JSON object. */
function readStoredRecord(storage: Pick<Storage, "getItem"> | null): StoredRecord | null {
  let text: string | null;
  try {
    text = storage ? storage.getItem(STATE_KEY) : null;
  } catch {
    return null;
  }
  return parseRecord(text);
}

export function loadAppState(storage: Pick<Storage, "getItem"> | null): AppState {
  return readRecord(readStoredRecord(storage) ?? defaultRecord());
}

function settingsJson(settings: Record<string, unknown>): string {
  // Declared keys first, in their declared order, then whatever else the record held.
  const keys = [...DECLARED_KEYS, ...Object.keys(settings).filter((k) => !DECLARED_KEYS.includes(k))];
  const parts: string[] = [];
  for (const key of keys) {
    const value = JSON.stringify(settings[key]);
    if (value !== undefined) parts.push(JSON.stringify(key) + ":" + value);
  }
  return "{" + parts.join(",") + "}";
}

function serializeRecord(record: StoredRecord): string {
  return (
    '{"settings":' +
    settingsJson(record.settings) +
    ',"history":' +
    JSON.stringify(record.history) +
    ',"dictionary":' +
    JSON.stringify(record.dictionary) +
    ',"customInstructions":' +
    JSON.stringify(record.customInstructions) +
    "}"
  );
}

/** Writes the whole record; a full or unavailable storage is ignored. Answers whether it was written. */
export function saveAppState(storage: Pick<Storage, "setItem"> | null, record: StoredRecord): boolean {
  try {
    if (!storage) return false;
    storage.setItem(STATE_KEY, serializeRecord(record));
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
export function applyDictionary(text: string, dictionary: unknown): string {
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
type Change = (base: StoredRecord) => StoredRecord;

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

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** Whether a stored element is an entry whose `key` reads as `text`. */
function entryWith(key: string, text: string): (element: unknown) => boolean {
  return (element) => isObject(element) && textOf(element[key]) === text;
}

/**
 * One window's copy of the interface state. Both windows share the stored record, so every
 * action is applied to the record as it is stored at that moment (falling back to this
 * window's copy when it cannot be read) and written back at once: a change made by the
 * other window is never overwritten by a stale copy. The views read the record's checked
 * values (`getState`); whatever else the record holds is written back as it stands.
 */
export class AppStore {
  private record: StoredRecord;
  private state: AppState;
  private readonly storage: Storage | null;
  private readonly listeners = new Set<Listener>();
  /** This window's changes whose writes failed, so the stored record lacks them. */
  private pending: Change[] = [];
  readonly nextTranscriptionId: () => string;

  constructor(options: AppStoreOptions = {}) {
    this.storage = options.storage === undefined ? defaultStorage() : options.storage;
    this.record = readStoredRecord(this.storage) ?? defaultRecord();
    this.state = readRecord(this.record);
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
    const stored = readStoredRecord(this.storage);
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
    this.update((r) => {
      const settings = { ...r.settings };
      for (const [key, value] of Object.entries(partial)) {
        if (value !== undefined) settings[key] = value;
      }
      return { ...r, settings };
    });
  }

  addTranscription(entry: NewTranscription): Transcription {
    const { text, at, durationMs, wordCount, source } = entry;
    // Written in the record's key order, whatever order the caller built the entry in.
    const stored: Transcription = Object.assign({ text, at, durationMs, wordCount, source }, entry, {
      id: this.nextTranscriptionId(),
    });
    this.update((r) => ({ ...r, history: [stored, ...listOf(r.history)].slice(0, HISTORY_LIMIT) }));
    return stored;
  }

  deleteTranscription(id: string): void {
    const match = entryWith("id", id);
    this.update((r) => ({ ...r, history: listOf(r.history).filter((e) => !match(e)) }));
  }

  addDictionaryEntry(entry: DictionaryEntry): void {
    const match = entryWith("spoken", textOf(entry.spoken));
    this.update((r) => ({ ...r, dictionary: [...listOf(r.dictionary).filter((e) => !match(e)), { ...entry }] }));
  }

  removeDictionaryEntry(spoken: string): void {
    const match = entryWith("spoken", spoken);
    this.update((r) => ({ ...r, dictionary: listOf(r.dictionary).filter((e) => !match(e)) }));
  }

  setCustomInstructions(text: string): void {
    this.update((r) => ({ ...r, customInstructions: text }));
  }

  /** Applies the dictionary as stored, so that an entry whose phrase is not text fails the call. */
  applyDictionary(text: string): string {
    return applyDictionary(text, this.record.dictionary);
  }

  private update(change: Change): void {
    // The window's own copy already holds its unwritten changes; the stored record gets them
    // laid over it again, so that neither window's changes are dropped.
    const stored = readStoredRecord(this.storage);
    const next = change(stored ? this.withPending(stored) : this.record);
    if (saveAppState(this.storage, next)) this.pending = [];
    else if (this.storage) this.pending.push(change);
    this.replace(next);
  }

  private withPending(stored: StoredRecord): StoredRecord {
    return this.pending.reduce((record, change) => change(record), stored);
  }

  private replace(next: StoredRecord): void {
    this.record = next;
    this.state = readRecord(next);
    for (const listener of [...this.listeners]) listener();
  }
}
