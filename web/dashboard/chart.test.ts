import { describe, expect, it } from 'vitest';
import { layoutChart, type ChartPoint } from './chart';

const at = (minute: number) => new Date(Date.UTC(2026, 4, 10, 12, minute)).toISOString();

function p(minute: number, values: Partial<ChartPoint> = {}): ChartPoint {
  return { recorded_at: at(minute), focus_index: 0.5, stress_index: 0.5, exec_paralysis_index: 0.5, ...values };
}

const blank = { focus_index: null, stress_index: null, exec_paralysis_index: null };

describe('layoutChart', () => {
  it('has nothing to draw for an empty list or unreadable times', () => {
    expect(layoutChart([])).toBeNull();
    expect(layoutChart([{ recorded_at: 'mai' }])).toBeNull();
  });

  it('puts a single point at the left edge and 0.5 at y 92', () => {
    const layout = layoutChart([p(0)])!;
    expect(layout.paths.map((s) => s.d)).toEqual(['M26.0 92.0', 'M26.0 92.0', 'M26.0 92.0']);
    expect(layout.gaps).toEqual([]);
  });

  it('runs oldest to newest across the plot width and clamps values', () => {
    // Newest first in, oldest first on the time axis.
    const layout = layoutChart([p(10, { focus_index: 1.3 }), p(0, { focus_index: -1 })])!;
    expect(layout.paths[0]).toEqual({ key: 'focus_index', color: '#1e9db6', d: 'M26.0 174.0 L348.0 10.0' });
  });

  it('joins a series across a null value without drawing a gap', () => {
    const layout = layoutChart([p(20), p(10, { stress_index: null }), p(0)])!;
    expect(layout.paths[1].d).toBe('M26.0 92.0 L348.0 92.0');
    expect(layout.paths[0].d).toBe('M26.0 92.0 L187.0 92.0 L348.0 92.0');
    expect(layout.gaps).toEqual([]);
  });

  it('draws one gap per run of empty points, from its first to its last x', () => {
    // Times 0..40 min span the 322 units: 10 min is x 106.5, 30 min x 267.5.
    const three = layoutChart([p(40), p(30, blank), p(20, blank), p(10, blank), p(0)])!;
    expect(three.gaps).toEqual([{ x: 106.5, width: 161 }]);
    const split = layoutChart([p(40), p(30, blank), p(20), p(10, blank), p(0)])!;
    expect(split.gaps).toEqual([
      { x: 106.5, width: 1 },
      { x: 267.5, width: 1 },
    ]);
  });

  it('gives a lone empty point a gap one unit wide, also at the end', () => {
    const layout = layoutChart([{ recorded_at: at(40) }, p(0)])!;
    expect(layout.gaps).toEqual([{ x: 348, width: 1 }]);
  });

  it('marks the points at risk', () => {
    const layout = layoutChart([p(10, { is_at_risk: true }), p(0, { is_at_risk: false })])!;
    expect(layout.risks).toEqual([348]);
  });
});

describe('layoutChart order', () => {
  it('draws the line in time order also for a list that comes oldest first', () => {
    const newestFirst = layoutChart([p(20, { focus_index: 1 }), p(10, { focus_index: 0 }), p(0)])!;
    const oldestFirst = layoutChart([p(0), p(10, { focus_index: 0 }), p(20, { focus_index: 1 })])!;
    expect(oldestFirst.paths[0].d).toBe('M26.0 92.0 L187.0 174.0 L348.0 10.0');
    expect(oldestFirst).toEqual(newestFirst);
  });
});
