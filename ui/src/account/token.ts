// The window's account token: held in memory, persisted in the system's credential store
// through the shell. Older versions kept it in the key-value store file or in local
// storage; the first load moves it from there once.
import { deleteCredential, getCredential, loadStore, setCredential, storeDelete, storeGet, storeSave } from "../shell";
import { readItemQuietly, removeItemQuietly } from "./webStorage";

export const STORE_FILE = "ostrel-voice-auth.json";
export const STORE_TOKEN_KEY = "token";
export const LEGACY_TOKEN_KEY = "ostrel.auth.token";

export type TokenListener = (token: string | null) => void;

interface Subscription {
  listener: TokenListener;
}

let current: string | null = null;
let subscriptions: Subscription[] = [];
let firstLoad: Promise<void> | null = null;
// Set once a token was accepted in this window; from then on the first load leaves the
// token alone, since whatever it finds in storage is older.
let accepted = false;
// Credential writes go one after the other so that the entry ends as the last write said.
let credentialWrites: Promise<unknown> = Promise.resolve();

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

function writeCredential(call: () => Promise<void>): Promise<unknown> {
  const write = credentialWrites.then(call);
  credentialWrites = write.catch(() => {});
  return write;
}

function notify(token: string | null): void {
  for (const subscription of [...subscriptions]) {
    if (subscriptions.includes(subscription)) subscription.listener(token);
  }
}

function adopt(token: string | null): void {
  if (accepted || token === current) return;
  current = token;
  notify(token);
}

/** The handle of the opened store file, or null when the store service cannot open it. */
async function openStoreFile(): Promise<number | null> {
  try {
    const rid = await loadStore(STORE_FILE, { defaults: {}, autoSave: true });
    return typeof rid === "number" ? rid : null;
  } catch {
    return null;
  }
}

/** The first non-empty token of the older places; one that cannot be read counts as empty. */
async function readOlderPlaces(rid: number | null): Promise<string | null> {
  if (rid !== null) {
    try {
      const answer = await storeGet(rid, STORE_TOKEN_KEY);
      const value = nonEmptyText(Array.isArray(answer) ? answer[0] : null);
      if (value !== null) return value;
    } catch {
      // Counts as empty.
    }
  }
  return nonEmptyText(readItemQuietly("localStorage", LEGACY_TOKEN_KEY));
}

async function clearOlderPlaces(rid: number | null): Promise<void> {
  if (rid !== null) {
    await storeDelete(rid, STORE_TOKEN_KEY).catch(() => {});
    await storeSave(rid).catch(() => {});
  }
  removeItemQuietly("localStorage", LEGACY_TOKEN_KEY);
}

async function runFirstLoad(): Promise<void> {
  let token: string | null;
  let credentialRead = true;
  try {
    token = nonEmptyText(await getCredential());
  } catch {
    credentialRead = false;
    token = null;
  }
  const rid = await openStoreFile();
  if (!credentialRead) {
    // No credential store this run: use the older places as they are and leave them for
    // the next start.
    adopt(await readOlderPlaces(rid));
    return;
  }
  if (token === null) {
    const older = await readOlderPlaces(rid);
    if (older !== null) {
      // A token accepted meanwhile is newer; writing the older one would overwrite it. The
      // older places stay until a later start finds the credential entry filled.
      if (accepted) return;
      try {
        await writeCredential(() => setCredential(older));
      } catch {
        adopt(older);
        return;
      }
      token = older;
    }
  }
  await clearOlderPlaces(rid);
  adopt(token);
}

/** The window's first load; every call answers the same promise, which never rejects. */
export function loadToken(): Promise<void> {
  firstLoad ??= runFirstLoad().catch(() => {});
  return firstLoad;
}

export function getToken(): string | null {
  return current;
}

export function hasToken(): boolean {
  return nonEmptyText(current) !== null;
}

/** Takes the token at once; the credential write runs behind and its failure is ignored. */
export function setToken(token: string | null | undefined): void {
  const next = token ?? null;
  accepted = true;
  current = next;
  notify(next);
  const write = writeCredential(next ? () => setCredential(next) : () => deleteCredential());
  write.catch(() => {});
}

/** Listeners are called in the order in which they were added; the result removes this one. */
export function subscribeToken(listener: TokenListener): () => void {
  const subscription: Subscription = { listener };
  subscriptions.push(subscription);
  return () => {
    subscriptions = subscriptions.filter((s) => s !== subscription);
  };
}

/** For tests only: the state of a freshly loaded window. */
export function resetTokenStateForTests(): void {
  current = null;
  subscriptions = [];
  firstLoad = null;
  accepted = false;
  credentialWrites = Promise.resolve();
}

/** For tests only: how many listeners are attached. */
export function tokenListenerCountForTests(): number {
  return subscriptions.length;
}
