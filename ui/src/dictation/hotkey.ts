import { Channel, registerShortcuts, unregisterShortcuts } from "../shell";
import type { Settings } from "../state/appStore";

export const DEFAULT_ACCELERATOR = "CommandOrControl+Shift+Space";

/** The default setting names a key that the shortcut service cannot grab on its own. */
export function mapHotkey(hotkey: string): string {
  return hotkey === "RightControl" ? DEFAULT_ACCELERATOR : hotkey;
}

export type Unregister = () => Promise<void>;

interface HotkeyReport {
  state?: unknown;
}

/**
 * Registers the accelerator of the `hotkey` setting. Reports are dispatched by the
 * `recordingMode` in force when each arrives. Resolves to the removal; when the service
 * refuses, to an operation that does nothing.
 */
export async function registerHotkey(
  onPress: () => unknown,
  onRelease: () => unknown,
  settings: () => Settings,
): Promise<Unregister> {
  const accelerator = mapHotkey(settings().hotkey);
  let live = true;
  const handler = new Channel<HotkeyReport>((report) => {
    if (!live) return;
    const ptt = settings().recordingMode === "ptt";
    if (report.state === "Pressed") void onPress();
    else if (report.state === "Released" && ptt) void onRelease();
  });
  try {
    await registerShortcuts([accelerator], handler);
  } catch {
    handler.close();
    return async () => {};
  }
  return async () => {
    live = false;
    handler.close();
    try {
      await unregisterShortcuts([accelerator]);
    } catch {
      // Nothing to do: the key is gone either way once the window closes.
    }
  };
}

/**
 * Keeps one registration in step with the view: each `bind` removes the previous one
 * before registering anew, and a registration that completes after it was superseded is
 * removed at once. Steps run one after another, so the removal of an accelerator can never
 * undo a newer registration of the same accelerator.
 */
export class HotkeyBinding {
  private chain: Promise<void> = Promise.resolve();
  private active: Unregister | null = null;
  private generation = 0;

  constructor(private readonly register: () => Promise<Unregister>) {}

  bind(): Promise<void> {
    const mine = ++this.generation;
    return this.enqueue(async () => {
      await this.removeActive();
      if (mine !== this.generation) return;
      const unregister = await this.register();
      if (mine !== this.generation) await unregister();
      else this.active = unregister;
    });
  }

  dispose(): Promise<void> {
    ++this.generation;
    return this.enqueue(() => this.removeActive());
  }

  private async removeActive(): Promise<void> {
    const unregister = this.active;
    this.active = null;
    if (unregister) await unregister();
  }

  private enqueue(step: () => Promise<void>): Promise<void> {
    this.chain = this.chain.then(step).catch(() => {});
    return this.chain;
  }
}
