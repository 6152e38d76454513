import { describe, expect, it } from 'vitest';
import { filterLogPoints, logSources, periodBounds, transitionMark, type LogFilter } from './logFilter';
import type { TrendPoint } from './types';

const NOW = new Date(2026, 4, 10, 15, 30, 0);
const hoursAgo = (h: number) => new Date(NOW.getTime() - h * 3_600_000).toISOString();

function point(recorded_at: string, extra: Partial<TrendPoint> = {}): TrendPoint {
  return {
    recorded_at,
    focus_index: 0.5,
    stress_index: 0.5,
    exec_paralysis_index: 0.5,
    is_at_risk: false,
    ...extra,
  };
}

// Newest first, as the backend sends them.
const trend: TrendPoint[] = [
  point(hoursAgo(1), { source_type: 'desktop-heuristic', is_at_risk: true }),
  point(hoursAgo(10), { source_type: 'mobile' }),
  point(hoursAgo(20)),
  point('non è una data', { source_type: 'mobile', is_at_risk: true }),
  point(hoursAgo(30), { source_type: 'desktop-heuristic' }),
  point(hoursAgo(200), { source_type: 'mobile', is_at_risk: true }),
];

describe('filterLogPoints', () => {
  const all: LogFilter = { source: 'all', risk: 'all' };
  it.each<[string, LogFilter, number[]]>([
    ['no filter keeps everything, unreadable times included', all, [0, 1, 2, 3, 4, 5]],
    ['one source', { ...all, source: 'mobile' }, [1, 3, 5]],
    ['samples without a source', { ...all, source: '' }, [2]],
    ['at risk', { ...all, risk: 'risk' }, [0, 3, 5]],
    ['normal', { ...all, risk: 'normal' }, [1, 2, 4]],
    ['a bound drops unreadable times', { ...all, from: 0 }, [0, 1, 2, 4, 5]],
    ['only a start', { ...all, from: Date.parse(hoursAgo(20)) }, [0, 1, 2]],
    ['only an end', { ...all, to: Date.parse(hoursAgo(20)) }, [2, 4, 5]],
    [
      'both bounds inclusive, combined with source',
      { source: 'mobile', risk: 'all', from: Date.parse(hoursAgo(200)), to: Date.parse(hoursAgo(10)) },
      [1, 5],
    ],
  ])('%s', (_, filter, kept) => {
    expect(filterLogPoints(trend, filter)).toEqual(kept.map((i) => trend[i]));
  });
});

describe('periodBounds', () => {
  const t = NOW.getTime();
  it.each([
    ['today', { from: new Date(2026, 4, 10).getTime(), to: t }],
    ['24h', { from: t - 86_400_000, to: t }],
    ['7d', { from: t - 604_800_000, to: t }],
    ['all', {}],
  ] as const)('%s', (period, bounds) => {
    expect(periodBounds(period, '', '', NOW)).toEqual(bounds);
  });

  it('custom reads local date-and-time inputs; empty or unreadable ones give no bound', () => {
    expect(periodBounds('custom', '2026-05-09T08:15', '', NOW)).toEqual({
      from: new Date(2026, 4, 9, 8, 15).getTime(),
      to: undefined,
    });
    expect(periodBounds('custom', 'domani', '2026-05-10T09:00', NOW)).toEqual({
      from: undefined,
      to: new Date(2026, 4, 10, 9, 0).getTime(),
    });
  });
});

describe('logSources', () => {
  it('lists each source once, a missing one as empty, in text order', () => {
    expect(logSources(trend)).toEqual(['', 'desktop-heuristic', 'mobile']);
  });
});

describe('transitionMark', () => {
  const atRisk = point(hoursAgo(1), { is_at_risk: true });
  const normal = point(hoursAgo(2));
  it.each([
    ['risk after normal', atRisk, normal, '→ a rischio'],
    ['normal after risk', normal, atRisk, '→ sereno'],
    ['same state', normal, normal, null],
    ['the oldest sample', atRisk, undefined, null],
  ])('%s', (_, p, older, mark) => {
    expect(transitionMark(p, older)).toBe(mark);
  });
});
