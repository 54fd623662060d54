// The host side of the account module for unit tests: a credential store with one entry and
// the key-value store service with its files, answering on a FakeShell.
import { vi } from "vitest";
import type { FakeShell } from "../shell/fake";

export const NO_CREDENTIAL_STORE = "no credential store: org.freedesktop.secrets was not provided by any service";

export class FakeAccountHost {
  /** The credential entry as the operating system keeps it. */
  credential: string | null = null;
  /** Every credential command fails, as without a reachable credential store. */
  credentialsFail = false;
  /** Only writes fail (reads still work). */
  credentialWritesFail = false;
  /** Held before `plugin:credentials|get` answers, when set. */
  credentialGate: Promise<void> | null = null;
  /** Held before each `plugin:credentials|set` answers, when set. */
  credentialSetGate: Promise<void> | null = null;
  /** Store files as saved on disk, by path. */
  files = new Map<string, Record<string, unknown>>();
  storeFails = false;
  /** The handles `plugin:store|load` gave out, in order. */
  readonly rids: number[] = [];

  private loaded = new Map<number, { path: string; map: Record<string, unknown> }>();
  private nextRid = 40;

  attach(shell: FakeShell): this {
    const mapOf = (rid: unknown) => {
      const entry = this.loaded.get(Number(rid));
      if (!entry) throw "invalid resource id " + String(rid);
      return entry;
    };
    shell
      .handle("plugin:credentials|get", async () => {
        // The entry is read when the call arrives; a gate only holds back the answer.
        const value = this.credential;
        if (this.credentialGate) await this.credentialGate;
        if (this.credentialsFail) throw NO_CREDENTIAL_STORE;
        return value;
      })
      .handle("plugin:credentials|set", async (args) => {
        if (this.credentialSetGate) await this.credentialSetGate;
        if (this.credentialsFail || this.credentialWritesFail) throw NO_CREDENTIAL_STORE;
        if (typeof args.value !== "string") throw "invalid args `value`";
        this.credential = args.value;
        return null;
      })
      .handle("plugin:credentials|delete", () => {
        if (this.credentialsFail || this.credentialWritesFail) throw NO_CREDENTIAL_STORE;
        this.credential = null;
        return null;
      })
      .handle("plugin:store|load", (args) => {
        if (this.storeFails) throw "failed to load store: permission denied";
        const path = String(args.path);
        const options = args.options as { defaults?: Record<string, unknown> } | undefined;
        const rid = this.nextRid++;
        this.rids.push(rid);
        this.loaded.set(rid, { path, map: { ...(options?.defaults ?? {}), ...(this.files.get(path) ?? {}) } });
        return rid;
      })
      .handle("plugin:store|get", (args) => {
        const { map } = mapOf(args.rid);
        const key = String(args.key);
        return key in map ? [map[key], true] : [null, false];
      })
      .handle("plugin:store|delete", (args) => {
        const { map } = mapOf(args.rid);
        const key = String(args.key);
        const had = key in map;
        delete map[key];
        return had;
      })
      .handle("plugin:store|save", (args) => {
        const { path, map } = mapOf(args.rid);
        this.files.set(path, { ...map });
        return null;
      });
    return this;
  }
}

function lineText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return JSON.stringify(value) ?? String(value);
}

/** Every console line of a test, as text, so that tests can look for secrets in them. */
export function captureConsole(): { lines: string[]; warnings: unknown[][] } {
  const lines: string[] = [];
  const warnings: unknown[][] = [];
  for (const level of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push(args.map(lineText).join(" "));
      if (level === "warn") warnings.push(args);
    });
  }
  return { lines, warnings };
}
