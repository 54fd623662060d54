/** Stored records are taken as they stand; a screen shows a value that is not text as its JSON. */
export function shownText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === undefined) return "";
  return JSON.stringify(value) ?? String(value);
}
