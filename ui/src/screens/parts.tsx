import { LoaderCircle, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

// Recurring forms of the screens.
export const CARD = "rounded border border-border bg-surface p-2";
export const CAPTION = "text-[10px] uppercase tracking-wide text-text-dim";

export function Caption({ children }: { children: ReactNode }) {
  return <div className={CAPTION}>{children}</div>;
}

export function Badge({ children }: { children: ReactNode }) {
  return <span className="rounded bg-raised px-1.5">{children}</span>;
}

export function SmallButton({ icon: Icon, text, onClick }: { icon: LucideIcon; text: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex items-center gap-1 rounded border border-border px-2 py-1 text-[10px] text-text-secondary hover:bg-raised"
    >
      <Icon size={11} />
      {text}
    </button>
  );
}

/** An open arc that turns; the frame's stylesheet stills it when reduced motion is asked for. */
export function Spinner({ size, label }: { size: number; label?: string }) {
  return (
    <LoaderCircle
      size={size}
      className="animate-spin text-accent-orange"
      role={label ? "status" : undefined}
      aria-label={label}
    />
  );
}
