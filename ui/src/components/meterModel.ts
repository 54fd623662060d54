/** One meter's bands and the number of times it has computed them. */
export interface MeterState {
  values: number[];
  tick: number;
}

export const METER_START_VALUE = 0.1;
const TARGET_FLOOR = 0.08;
const SMOOTHING = 0.5;
/** Bars never drop below this share of the row's height, in percent. */
export const BAR_FLOOR_PERCENT = 10;

/** Weight of band `i` of `n`: the middle band counts fully, the outer ones least. */
export function centreWeight(i: number, n: number): number {
  return 1 - Math.abs(i - (n - 1) / 2) / n;
}

/** A new meter: every band at its start value, computed once for the level it starts with. */
export function createMeter(bands: number, level: number): MeterState {
  return stepMeter({ values: new Array<number>(bands).fill(METER_START_VALUE), tick: 0 }, level);
}

/** The next state for a new level: each band moves half-way to a target that wobbles with the tick. */
export function stepMeter(state: MeterState, level: number): MeterState {
  const tick = state.tick + 1;
  const n = state.values.length;
  const values = state.values.map((old, i) => {
    const wobble = 0.5 + 0.5 * Math.sin(0.6 * tick + i);
    const raw = level * (0.6 + centreWeight(i, n)) * (0.6 + 0.8 * wobble);
    const target = Math.min(1, Math.max(TARGET_FLOOR, raw));
    return old + (target - old) * SMOOTHING;
  });
  return { values, tick };
}

/** A bar's height in percent of the row. */
export function barHeightPercent(value: number): number {
  return Math.max(BAR_FLOOR_PERCENT, value * 100);
}
