/** A Web Storage area in memory; `failWrites` / `failReads` make it behave like a full or blocked one. */
export class MemoryStorage implements Storage {
  private items = new Map<string, string>();
  failWrites = false;
  failReads = false;
  writes = 0;

  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
  }
  getItem(key: string): string | null {
    if (this.failReads) throw new DOMException("blocked", "SecurityError");
    return this.items.get(key) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    this.items.delete(key);
  }
  setItem(key: string, value: string): void {
    if (this.failWrites) throw new DOMException("full", "QuotaExceededError");
    this.writes++;
    this.items.set(key, String(value));
  }
}
