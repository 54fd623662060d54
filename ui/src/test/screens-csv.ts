/**
 * A strict RFC 4180 reader for checking exported files: records end at CRLF or LF, a field is
 * either bare (no quote, comma or line break inside) or quoted with inner quotes doubled.
 * Malformed input throws instead of being guessed at.
 */
export function readCsv(text: string): string[][] {
  const records: string[][] = [];
  let record: string[] = [];
  let i = 0;
  const atRecordEnd = () => i >= text.length || text[i] === "\n" || text.startsWith("\r\n", i);
  for (;;) {
    let field = "";
    if (text[i] === '"') {
      i++;
      for (;;) {
        if (i >= text.length) throw new Error("unterminated quoted field");
        if (text[i] === '"') {
          if (text[i + 1] === '"') {
            field += '"';
            i += 2;
            continue;
          }
          i++;
          break;
        }
        field += text[i++];
      }
      if (!(atRecordEnd() || text[i] === ",")) throw new Error(`text after a closing quote at ${i}`);
    } else {
      while (!(atRecordEnd() || text[i] === ",")) {
        if (text[i] === '"' || text[i] === "\r") throw new Error(`stray character in a bare field at ${i}`);
        field += text[i++];
      }
    }
    record.push(field);
    if (text[i] === ",") {
      i++;
      continue;
    }
    records.push(record);
    record = [];
    if (i >= text.length) return records;
    i += text[i] === "\r" ? 2 : 1;
    if (i >= text.length) return records;
  }
}
