// The one set of white space used wherever the interface trims a text or tests it for
// blankness. Written out rather than taken from \s so that it cannot drift with the
// engine's Unicode tables.
const WS = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const EDGES = new RegExp(`^[${WS}]+|[${WS}]+$`, "g");
const RUNS = new RegExp(`[${WS}]+`);
const NON_WS = new RegExp(`[^${WS}]`);

export function trimWhite(text: string): string {
  return text.replace(EDGES, "");
}

export function isBlank(text: string): boolean {
  return !NON_WS.test(text);
}

export function countWords(text: string): number {
  const trimmed = trimWhite(text);
  return trimmed === "" ? 0 : trimmed.split(RUNS).length;
}
