import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LevelMeter } from "./LevelMeter";
import { centreWeight, createMeter, stepMeter, type MeterState } from "./meterModel";

afterEach(cleanup);

/** Feeds levels as the session reports them: a repeated level is not a change. */
function meterAfter(levels: number[], bands = 7): MeterState {
  let meter = createMeter(bands, levels[0]);
  let last = levels[0];
  for (const level of levels.slice(1)) {
    if (level !== last) meter = stepMeter(meter, level);
    last = level;
  }
  return meter;
}

function barHeights(): number[] {
  return screen.getAllByTestId("level-bar").map((bar) => parseFloat(bar.style.height));
}

describe("level meter values", () => {
  // Worked out by hand from the meter's rule, to four places.
  it.each([
    { levels: [0], tick: 1, values: [0.09, 0.09, 0.09, 0.09, 0.09, 0.09, 0.09] },
    { levels: [0.02], tick: 1, values: [0.09, 0.09, 0.09, 0.09, 0.09, 0.09, 0.09] },
    { levels: [1], tick: 1, values: [0.55, 0.55, 0.55, 0.55, 0.489, 0.5412, 0.55] },
    { levels: [1, 1, 1], tick: 1, values: [0.55, 0.55, 0.55, 0.55, 0.489, 0.5412, 0.55] },
    { levels: [0.5, 0.5], tick: 1, values: [0.409, 0.5099, 0.4894, 0.3792, 0.2695, 0.2956, 0.3794] },
    { levels: [0, 0.5], tick: 2, values: [0.447, 0.4798, 0.4008, 0.3055, 0.2806, 0.3627, 0.4308] },
    { levels: [0.3, 0.8, 0.1], tick: 3, values: [0.3977, 0.406, 0.3834, 0.3184, 0.2932, 0.378, 0.3939] },
  ])("levels $levels give tick $tick and $values", ({ levels, tick, values }) => {
    const meter = meterAfter(levels);
    expect(meter.tick).toBe(tick);
    expect(meter.values).toHaveLength(7);
    meter.values.forEach((v, i) => expect(v).toBeCloseTo(values[i], 4));
  });

  it("weighs the middle band fully and the outer ones least", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map((i) => centreWeight(i, 7))).toEqual(
      [4, 5, 6, 7, 6, 5, 4].map((k) => expect.closeTo(k / 7, 12)),
    );
  });

  it("works for another band count", () => {
    const meter = meterAfter([1], 5);
    meter.values.forEach((v, i) => expect(v).toBeCloseTo([0.55, 0.55, 0.55, 0.55, 0.4115][i], 4));
  });

  it("never lets a target pass 1, however loud", () => {
    // From 0.1, half-way to 1 is the most a band can reach on the first step.
    expect(Math.max(...createMeter(7, 50).values)).toBeCloseTo(0.55, 12);
  });
});

describe("LevelMeter", () => {
  it("stands at the 10 % floor while the level stays 0", () => {
    const view = render(<LevelMeter level={0} />);
    expect(barHeights()).toEqual([10, 10, 10, 10, 10, 10, 10]);
    view.rerender(<LevelMeter level={0} />);
    expect(barHeights()).toEqual([10, 10, 10, 10, 10, 10, 10]);
  });

  it("moves only when the level changes", () => {
    const view = render(<LevelMeter level={0} />);
    view.rerender(<LevelMeter level={0.5} />);
    const afterChange = barHeights();
    afterChange.forEach((h, i) => expect(h).toBeCloseTo([44.7, 47.98, 40.08, 30.55, 28.06, 36.27, 43.08][i], 2));
    view.rerender(<LevelMeter level={0.5} />);
    expect(barHeights()).toEqual(afterChange);
    view.rerender(<LevelMeter level={0.3} />);
    expect(barHeights()).not.toEqual(afterChange);
  });

  it("starts afresh when created anew", () => {
    const first = render(<LevelMeter level={1} />);
    first.rerender(<LevelMeter level={0.7} />);
    first.unmount();
    render(<LevelMeter level={1} />);
    barHeights().forEach((h, i) => expect(h).toBeCloseTo([55, 55, 55, 55, 48.9, 54.12, 55][i], 2));
  });
});
