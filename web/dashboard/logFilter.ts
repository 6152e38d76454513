import type { TrendPoint } from './types';

export type RiskChoice = 'all' | 'risk' | 'normal';
export type Period = 'today' | '24h' | '7d' | 'all' | 'custom';

// `source` is "all" or one `source_type` value ("" for samples without one);
// the bounds are inclusive, in ms since the epoch.
export interface LogFilter {
  source: string;
  risk: RiskChoice;
  from?: number;
  to?: number;
}

export interface Bounds {
  from?: number;
  to?: number;
}

const DAY_MS = 86_400_000;
const WEEK_MS = 604_800_000;

// A date-and-time input's value in local time; empty or unreadable gives none.
export function parseLocalDateTime(text: string): number | undefined {
  if (text.trim() === '') return undefined;
  const t = Date.parse(text);
  return Number.isNaN(t) ? undefined : t;
}

export function periodBounds(period: Period, customFrom: string, customTo: string, now: Date): Bounds {
  const t = now.getTime();
  switch (period) {
    case 'today': {
      const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
      return { from: midnight.getTime(), to: t };
    }
    case '24h':
      return { from: t - DAY_MS, to: t };
    case '7d':
      return { from: t - WEEK_MS, to: t };
    case 'custom':
      return { from: parseLocalDateTime(customFrom), to: parseLocalDateTime(customTo) };
    case 'all':
      return {};
  }
}

const sourceOf = (p: TrendPoint) => p.source_type ?? '';

// The samples that pass the filter, in the order given (newest first).
export function filterLogPoints(trend: readonly TrendPoint[], filter: LogFilter): TrendPoint[] {
  const bounded = filter.from !== undefined || filter.to !== undefined;
  return trend.filter((p) => {
    if (filter.source !== 'all' && sourceOf(p) !== filter.source) return false;
    if (filter.risk === 'risk' && p.is_at_risk !== true) return false;
    if (filter.risk === 'normal' && p.is_at_risk === true) return false;
    if (!bounded) return true;
    const t = Date.parse(p.recorded_at);
    if (Number.isNaN(t)) return false;
    if (filter.from !== undefined && t < filter.from) return false;
    if (filter.to !== undefined && t > filter.to) return false;
    return true;
  });
}

// The distinct sources of the whole trend, in the locale's text order.
export function logSources(trend: readonly TrendPoint[]): string[] {
  return Array.from(new Set(trend.map(sourceOf))).sort((a, b) => a.localeCompare(b));
}

// The mark of a sample whose risk differs from the next older one's.
export function transitionMark(point: TrendPoint, older: TrendPoint | undefined): string | null {
  if (!older) return null;
  const atRisk = point.is_at_risk === true;
  if (atRisk === (older.is_at_risk === true)) return null;
  return atRisk ? '→ a rischio' : '→ sereno';
}
