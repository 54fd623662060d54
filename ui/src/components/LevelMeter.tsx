import { useState } from "react";
import { barHeightPercent, createMeter, stepMeter } from "./meterModel";

export interface LevelMeterProps {
  /** The session's input level, 0 to 1. */
  level: number;
  bands?: number;
}

/**
 * A row of bars that follows the level. It computes once when created and again only when the
 * level changes, so a steady level holds the bars still.
 */
export function LevelMeter({ level, bands = 7 }: LevelMeterProps) {
  const [meter, setMeter] = useState(() => ({ ...createMeter(bands, level), level }));
  if (!Object.is(meter.level, level)) {
    setMeter({ ...stepMeter(meter, level), level });
  }
  return (
    <div className="flex h-6 items-center gap-0.5" data-testid="level-meter">
      {meter.values.map((value, i) => (
        <span
          key={i}
          data-testid="level-bar"
          className="w-1 rounded-full bg-accent-orange"
          style={{ height: `${barHeightPercent(value)}%` }}
        />
      ))}
    </div>
  );
}
