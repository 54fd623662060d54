// What the page under test offers to the browser tests, on `window.__vzTest`.
import type { FakeCall } from "../src/shell/fake";

export interface TestHarness {
  /** Every call the page made to the fake shell, in order. */
  calls(): FakeCall[];
  /** Labels that `plugin:window|get_all_windows` answers. */
  windows: string[];
  /** Holds the next transcriptions until `release`. */
  hold(): void;
  release(text?: string): void;
  /** Makes the next starts of a recording fail with this text; null lets them succeed. */
  failStart: string | null;
  /** Sends a report of the global hot key to the page, as the shell would. */
  hotkey(state: "Pressed" | "Released"): void;
}

declare global {
  interface Window {
    __vzTest: TestHarness;
  }
}
