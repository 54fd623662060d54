import type { AppState, NewTranscription } from "../state/appStore";
import { authToken, coreConfig } from "../state/coreConfig";
import { countWords, isBlank } from "../state/whitespace";
import { cleanupText } from "./cloud";
import * as commands from "./commands";
import { failureText } from "../shell";
import { redactToken } from "./failure";

export type Phase = "idle" | "listening" | "processing";

export interface SessionSnapshot {
  state: Phase;
  level: number;
  error: string | null;
}

/** What the session needs of the window's interface state. */
export interface SessionStore {
  getState(): AppState;
  applyDictionary(text: string): string;
  addTranscription(entry: NewTranscription): unknown;
}

export const LEVEL_POLL_MS = 60;
/** A press ends a push-to-talk recording only after this long, so a key bounce cannot. */
export const PRESS_GUARD_MS = 350;

export const EMPTY_WARNING = "[VOICE] transcription was EMPTY — nothing to inject";
/** Starts the error line of a dictation that was transcribed and kept but not pasted. */
export const PASTE_FAILED_PREFIX = "Paste failed, the text is kept in History: ";

/**
 * One window's dictation: start, level meter, stop, transcription, dictionary, clean-up,
 * delivery and history. Phase changes take effect at once, so a request that arrives in
 * the same moment sees them.
 */
export class DictationSession {
  private snapshot: SessionSnapshot = { state: "idle", level: 0, error: null };
  private readonly listeners = new Set<() => void>();
  private starting = false;
  /** An end asked for while the start was under way: a key let go before the microphone opened. */
  private endWhenStarted = false;
  private startedAt = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private viewAttached = true;

  constructor(private readonly store: SessionStore) {}

  getSnapshot = (): SessionSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  get state(): Phase {
    return this.snapshot.state;
  }

  get level(): number {
    return this.snapshot.level;
  }

  get error(): string | null {
    return this.snapshot.error;
  }

  begin = async (): Promise<void> => {
    if (this.snapshot.state !== "idle" || this.starting) return;
    this.starting = true;
    this.endWhenStarted = false;
    this.set({ error: null });
    try {
      await commands.startRecording();
      this.startedAt = Date.now();
      this.set({ state: "listening" });
      this.startLevelTimer();
    } catch (failure) {
      this.set({ error: failureText(failure), state: "idle" });
    } finally {
      this.starting = false;
    }
    // Otherwise the microphone would stay open, with nobody holding the key, until the next press.
    if (this.endWhenStarted) {
      this.endWhenStarted = false;
      await this.end();
    }
  };

  end = async (): Promise<void> => {
    if (this.snapshot.state !== "listening") {
      if (this.starting) this.endWhenStarted = true;
      return;
    }
    this.stopLevelTimer();
    this.set({ level: 0, state: "processing" });
    const durationMs = Date.now() - this.startedAt;
    const { settings, customInstructions } = this.store.getState();
    const config = coreConfig();
    const cloud = config.forceCloud === true || settings.cloudEnabled;
    try {
      const samples = await commands.stopRecording();
      const result = await commands.transcribeAudio({
        samples,
        cloud,
        modelName: settings.modelName,
        language: settings.language,
      });
      let text = this.store.applyDictionary(result.text);
      if (cloud && !isBlank(customInstructions)) {
        try {
          text = await cleanupText(text, customInstructions);
        } catch {
          // The uncleaned text is still worth delivering.
        }
      }
      if (isBlank(text)) {
        console.warn(EMPTY_WARNING);
      } else {
        let pasted = true;
        let pasteFailure: unknown;
        try {
          const handler = coreConfig().injectHandler;
          const delivered = handler ? (await handler(text)) === true : false;
          if (!delivered) await commands.injectText(text, settings.clipboardRestoreMs);
        } catch (failure) {
          pasted = false;
          pasteFailure = failure;
        }
        // What the user said is kept even when it could not be pasted: it is in the history.
        this.store.addTranscription({
          text,
          at: Date.now(),
          durationMs,
          wordCount: countWords(text),
          source: result.source,
        });
        if (!pasted) throw new Error(PASTE_FAILED_PREFIX + failureText(pasteFailure), { cause: pasteFailure });
      }
    } catch (failure) {
      const message = failureText(failure);
      console.error("[VOICE] pipeline error:", redactToken(message, authToken()));
      this.set({ error: message });
    } finally {
      this.set({ state: "idle" });
    }
  };

  toggle = async (): Promise<void> => {
    if (this.snapshot.state === "listening") await this.end();
    else if (this.snapshot.state === "idle") await this.begin();
  };

  pttPress = async (beforeStart?: () => void | Promise<void>): Promise<void> => {
    const phase = this.snapshot.state;
    if (phase === "listening") {
      if (Date.now() - this.startedAt > PRESS_GUARD_MS) await this.end();
    } else if (phase === "idle") {
      try {
        await beforeStart?.();
      } catch {
        // The start goes ahead regardless.
      }
      await this.begin();
    }
  };

  /** The view is shown: the meter runs while listening. */
  attachView(): void {
    this.viewAttached = true;
    if (this.snapshot.state === "listening" && !this.timer) this.startLevelTimer();
  }

  /** The view went away: stop polling. */
  detachView(): void {
    this.viewAttached = false;
    this.stopLevelTimer();
  }

  private startLevelTimer(): void {
    this.stopLevelTimer();
    if (!this.viewAttached) return;
    const timer = setInterval(() => {
      // Each tick asks anew without waiting for the previous answer.
      void commands.currentLevel().then((level) => {
        if (this.timer === timer) this.set({ level });
      });
    }, LEVEL_POLL_MS);
    this.timer = timer;
  }

  private stopLevelTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private set(change: Partial<SessionSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
