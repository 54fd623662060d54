import { Mic, X } from "lucide-react";
import { hideWindow } from "../shell";

function hideMainWindow(): void {
  // A failed hide leaves the window where it is.
  hideWindow("main").catch(() => {});
}

/** The page draws the main window's title bar; pressing on it moves the window. */
export function TitleBar() {
  return (
    <header className="drag flex h-9 shrink-0 items-center justify-between border-b border-border px-3">
      <div className="flex items-center gap-1.5">
        <Mic size={14} className="text-accent-orange" aria-hidden="true" />
        <span className="text-sm font-semibold tracking-wide text-accent-orange">Ostrel</span>
        <span className="text-xs text-text-secondary">Vezez</span>
      </div>
      <button
        type="button"
        aria-label="Close"
        className="no-drag rounded p-1 text-text-secondary hover:bg-raised hover:text-text-primary"
        onClick={hideMainWindow}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </header>
  );
}
