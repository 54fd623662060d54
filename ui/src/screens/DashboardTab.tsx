import type { CSSProperties } from "react";
import { computeStats } from "../state/stats";
import { useAppState } from "../state/useAppState";
import { formatGrouped, formatTimeOfDay } from "./locale";
import { Badge, CARD, CAPTION, Caption } from "./parts";
import type { TabScreenProps } from "./types";

export function StatCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded border border-border bg-surface p-2.5">
      <div className={CAPTION}>{label}</div>
      <div className="mt-0.5 text-lg font-semibold text-text-primary">{value}</div>
    </div>
  );
}

/** A day's bar: its share of the week's largest day (at least 1), never thinner than 4 px above 0. */
export function barStyle(value: number, scale: number): CSSProperties {
  if (!(value > 0)) return { height: "1px" };
  return { height: `${(value / scale) * 100}%`, minHeight: "4px" };
}

function WeekChart({ days }: { days: readonly number[] }) {
  const scale = Math.max(1, ...days);
  return (
    <div className="mt-1 flex h-20 gap-1.5" data-testid="week-chart">
      {days.map((value, i) => (
        <div key={i} className="flex h-full flex-1 flex-col items-center justify-end gap-1">
          <div className="relative w-full flex-1">
            <div
              className="absolute bottom-0 w-full rounded-t bg-accent-orange"
              style={barStyle(value, scale)}
              title={`${value} words`}
              data-testid="day-bar"
            />
          </div>
          <div className="text-[8px] text-text-dim">{`${days.length - 1 - i}d`}</div>
        </div>
      ))}
    </div>
  );
}

export function DashboardTab({ store }: TabScreenProps) {
  const { history } = useAppState(store);
  const stats = computeStats(history);
  const recent = history.slice(0, 5);
  return (
    <div className="flex flex-col gap-4 p-3">
      <div className="grid grid-cols-2 gap-2">
        <StatCard label="Total words" value={formatGrouped(stats.totalWords)} />
        <StatCard label="Speaking time" value={`${stats.totalMinutes}m`} />
        <StatCard label="Sessions" value={String(stats.sessions)} />
        <StatCard label="Avg WPM" value={String(stats.avgWpm)} />
      </div>
      <div>
        <Caption>Last 7 days</Caption>
        <WeekChart days={stats.last7} />
      </div>
      <div>
        <Caption>Recent</Caption>
        {recent.length === 0 ? (
          <p className="mt-1 text-xs text-text-dim">No transcriptions yet. Hold the mic to dictate.</p>
        ) : (
          <ul className="mt-1 flex flex-col gap-1" aria-label="Recent">
            {recent.map((entry, i) => (
              <li key={`${entry.id}-${i}`} className={CARD}>
                <p className="line-clamp-2 text-xs leading-4 text-text-primary">{entry.text}</p>
                <div className="mt-1 flex items-center gap-2 text-[9px] text-text-dim">
                  <span>{formatTimeOfDay(entry.at)}</span>
                  <span>{`· ${entry.wordCount} words`}</span>
                  <span className="ml-auto">
                    <Badge>{entry.source}</Badge>
                  </span>
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
