import { indexSeries, type IndexKey } from '../app/bands';
import { isNumber } from './format';

// A point the trend chart can draw: a sample of the trend or a day's means.
export interface ChartPoint {
  recorded_at: string;
  focus_index?: number | null;
  stress_index?: number | null;
  exec_paralysis_index?: number | null;
  is_at_risk?: boolean;
}

export const CHART_WIDTH = 360;
export const CHART_HEIGHT = 200;
export const PLOT = { left: 26, right: CHART_WIDTH - 12, top: 10, bottom: CHART_HEIGHT - 26 } as const;
const PLOT_WIDTH = PLOT.right - PLOT.left;
const PLOT_HEIGHT = PLOT.bottom - PLOT.top;

export function chartY(value: number): number {
  return PLOT.bottom - Math.min(1, Math.max(0, value)) * PLOT_HEIGHT;
}

export interface ChartLayout {
  tMin: number;
  tMax: number;
  gaps: Array<{ x: number; width: number }>;
  risks: number[];
  paths: Array<{ key: IndexKey; color: string; d: string }>;
}

const isEmptyPoint = (p: ChartPoint) => indexSeries.every((s) => p[s.key] == null);

// Where everything goes, for a list given newest first; null when there is
// nothing to draw. A point whose time does not read has no place on the
// time axis and is left out. The lines run in time order whatever order the
// list came in (the daily rows arrive oldest first), so they never double back.
export function layoutChart(trend: readonly ChartPoint[]): ChartLayout | null {
  const points = trend
    .map((p) => ({ p, t: Date.parse(p.recorded_at) }))
    .filter(({ t }) => !Number.isNaN(t))
    .reverse()
    .sort((a, b) => a.t - b.t);
  if (points.length === 0) return null;

  const times = points.map(({ t }) => t);
  const tMin = Math.min(...times);
  const tMax = Math.max(...times);
  const span = tMax - tMin || 1;
  const xs = times.map((t) => PLOT.left + ((t - tMin) / span) * PLOT_WIDTH);

  const gaps: ChartLayout['gaps'] = [];
  let runStart = -1;
  points.forEach(({ p }, i) => {
    const empty = isEmptyPoint(p);
    if (empty && runStart < 0) runStart = i;
    const runEnds = runStart >= 0 && (!empty || i === points.length - 1);
    if (runEnds) {
      const last = empty ? i : i - 1;
      gaps.push({ x: xs[runStart], width: Math.max(1, xs[last] - xs[runStart]) });
      runStart = -1;
    }
  });

  const risks = xs.filter((_, i) => points[i].p.is_at_risk === true);

  const paths: ChartLayout['paths'] = [];
  for (const series of indexSeries) {
    const steps: string[] = [];
    points.forEach(({ p }, i) => {
      const v = p[series.key];
      if (!isNumber(v)) return;
      steps.push(`${steps.length === 0 ? 'M' : 'L'}${xs[i].toFixed(1)} ${chartY(v).toFixed(1)}`);
    });
    if (steps.length > 0) paths.push({ key: series.key, color: series.color, d: steps.join(' ') });
  }

  return { tMin, tMax, gaps, risks, paths };
}
