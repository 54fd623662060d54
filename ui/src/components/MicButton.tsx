import { Mic, Square } from "lucide-react";
import { useDictationSession } from "../dictation/useDictation";
import type { AppStore } from "../state/appStore";
import { useAppState } from "../state/useAppState";
import { LevelMeter } from "./LevelMeter";
import { Spinner } from "./Spinner";

export const HOLD_HINT = "Hold to talk";
export const CLICK_HINT = "Click to record";

const FILL = {
  idle: "bg-accent-orange hover:opacity-90 hover:transform-[scale(1.05)]",
  listening: "bg-accent-red",
  processing: "bg-raised",
} as const;

/**
 * The main window's record button: held for push-to-talk, clicked otherwise. Its session's
 * last failure stays under it until the next start.
 */
export function MicButton({ store }: { store: AppStore }) {
  const { state, level, error, begin, end, toggle } = useDictationSession(store);
  const mode = useAppState(store).settings.recordingMode;
  const ptt = mode === "ptt";

  const mouse = ptt
    ? {
        onMouseDown: () => void begin(),
        onMouseUp: () => void end(),
        onMouseLeave: () => {
          if (state === "listening") void end();
        },
      }
    : { onClick: () => void toggle() };

  return (
    <div className="flex flex-col items-center gap-2">
      <button
        type="button"
        data-testid="mic-button"
        data-state={state}
        className={`zq-press flex size-16 items-center justify-center rounded-full [transition:background-color_180ms_var(--ease-out),transform_140ms_var(--ease-out)] ${FILL[state]}`}
        {...mouse}
      >
        {/* The button, not an icon that the next state removes, stays under the pointer: WebKit
            sends no mouseleave for a hovered element once it is gone. */}
        {state === "idle" && <Mic size={26} className="pointer-events-none text-black" aria-hidden="true" />}
        {state === "listening" && <Square size={24} className="pointer-events-none text-white" aria-hidden="true" />}
        {state === "processing" && <Spinner size={26} className="pointer-events-none text-accent-orange" />}
      </button>
      {state === "listening" ? (
        <LevelMeter level={level} bands={7} />
      ) : (
        <span className="text-[11px] text-text-secondary">{ptt ? HOLD_HINT : CLICK_HINT}</span>
      )}
      {error ? <p className="px-4 text-center text-[10px] text-danger">{error}</p> : null}
    </div>
  );
}
