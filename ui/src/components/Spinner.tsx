import { LoaderCircle } from "lucide-react";

export interface SpinnerProps {
  size: number;
  className?: string;
}

/** An open arc turning once a second; stands still when reduced motion is asked for. */
export function Spinner({ size, className = "" }: SpinnerProps) {
  return <LoaderCircle size={size} aria-hidden="true" data-spinner="" className={`animate-spin ${className}`.trim()} />;
}
