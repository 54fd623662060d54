// The page's storage areas, reached afresh at each use: a blocked area can throw on the
// property itself, not only on its methods, and callers treat both the same way.
export type StorageArea = "localStorage" | "sessionStorage";

export function storageArea(area: StorageArea): Storage {
  const found = (globalThis as Record<StorageArea, Storage | undefined>)[area];
  if (!found) throw new Error(`${area} is not available`);
  return found;
}

/** The item's text; null when it is absent or the area cannot be read. */
export function readItemQuietly(area: StorageArea, key: string): string | null {
  try {
    return storageArea(area).getItem(key);
  } catch {
    return null;
  }
}

export function removeItemQuietly(area: StorageArea, key: string): void {
  try {
    storageArea(area).removeItem(key);
  } catch {
    // Nothing to do: the value stays where it was.
  }
}
