import { Mic } from "lucide-react";
import { useEffect, type MouseEvent } from "react";
import { LevelMeter } from "../components/LevelMeter";
import { Spinner } from "../components/Spinner";
import type { Phase } from "../dictation/session";
import { useDictationSession, useGlobalHotkey } from "../dictation/useDictation";
import { allWindowLabels, focusWindow, setWindowSize, showWindow } from "../shell";
import type { AppStore } from "../state/appStore";
import { useAppState } from "../state/useAppState";
import { WIDGET_LABEL } from "./ensureWidgetWindow";

/** The widget window's size for each phase, in logical pixels. */
export const WIDGET_SIZES: Record<Phase, { width: number; height: number }> = {
  idle: { width: 200, height: 40 },
  listening: { width: 280, height: 60 },
  processing: { width: 220, height: 50 },
};

const LOOK: Record<Phase, string> = {
  idle: "opacity-85 border-border",
  listening: "opacity-100 border-accent-red",
  processing: "opacity-100 border-border",
};

function resizeWidget(phase: Phase): void {
  // A failed resize keeps the size the window has.
  setWindowSize(WIDGET_LABEL, WIDGET_SIZES[phase]).catch(() => {});
}

async function bringBackMain(): Promise<void> {
  try {
    const labels = await allWindowLabels();
    if (!Array.isArray(labels) || !labels.includes("main")) return;
    await showWindow("main");
    await focusWindow("main");
  } catch {
    // Nothing changes.
  }
}

/**
 * The floating pill: shows the dictation phase, holds the global hot key, and sizes its
 * window to the phase. Double-click toggles a recording; right-click brings the main
 * window back; dragging moves the window.
 */
export function WidgetWindow({ store }: { store: AppStore }) {
  const { session, state, level, toggle } = useDictationSession(store);
  const hotkey = useAppState(store).settings.hotkey;
  useGlobalHotkey(session, store, hotkey);

  useEffect(() => {
    resizeWidget(state);
  }, [state]);

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    void bringBackMain();
  };

  return (
    <div
      data-testid="widget-pill"
      data-state={state}
      className={`zq-press zq-pop-in drag widget-body flex h-full w-full items-center gap-2 rounded-full border bg-surface/95 px-3 shadow-lg [transition:opacity_180ms_var(--ease-out),border-color_180ms_var(--ease-out),transform_140ms_var(--ease-out)] ${LOOK[state]}`}
      onDoubleClick={() => void toggle()}
      onContextMenu={onContextMenu}
    >
      {state === "idle" && (
        <>
          <Mic size={14} className="shrink-0 text-accent-orange" aria-hidden="true" />
          <span className="text-xs font-medium text-text-primary">VeziriVivur</span>
        </>
      )}
      {state === "listening" && (
        <>
          <span className="relative flex size-3 shrink-0">
            <span data-ping="" className="absolute inset-0 animate-ping rounded-full bg-accent-red opacity-60" />
            <span className="relative size-3 rounded-full bg-accent-red" />
          </span>
          <LevelMeter level={level} bands={7} />
          <span className="ml-auto text-xs text-text-secondary">Listening…</span>
        </>
      )}
      {state === "processing" && (
        <>
          <Spinner size={14} className="shrink-0 text-accent-orange" />
          <span className="text-xs text-text-secondary">Transcribing…</span>
        </>
      )}
    </div>
  );
}
