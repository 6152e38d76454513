import { describe, expect, it } from 'vitest';
import { dailyPoints, historyWindow, sampleTotal } from './history';
import type { DailyWellbeingRow } from './types';

describe('historyWindow', () => {
  const now = new Date(2026, 4, 10, 15, 30);
  it.each([
    [0, '2026-05-04', '2026-05-10'],
    [1, '2026-04-27', '2026-05-03'],
    [2, '2026-04-20', '2026-04-26'],
  ])('offset %i covers %s to %s', (offset, from, to) => {
    // The UTC dates of local mid-afternoon are the local dates wherever the
    // offset is within ±8 hours.
    expect(historyWindow(offset, now)).toEqual({ from, to });
  });

  it('names the window by UTC dates', () => {
    const late = new Date(Date.UTC(2026, 4, 10, 23, 30));
    expect(historyWindow(0, late).to).toBe(late.toISOString().slice(0, 10));
  });
});

const row = (giorno: string, extra: Partial<DailyWellbeingRow> = {}): DailyWellbeingRow => ({
  giorno,
  focus_medio: 0.4,
  stress_medio: null,
  exec_medio: 0.2,
  campioni_a_rischio: 0,
  campioni: 600,
  ...extra,
});

describe('dailyPoints', () => {
  it('puts each day at noon UTC and marks days with samples at risk', () => {
    expect(dailyPoints([row('2026-05-09', { campioni_a_rischio: 3 }), row('2026-05-10')])).toEqual([
      {
        recorded_at: '2026-05-09T12:00:00.000Z',
        focus_index: 0.4,
        stress_index: null,
        exec_paralysis_index: 0.2,
        is_at_risk: true,
      },
      {
        recorded_at: '2026-05-10T12:00:00.000Z',
        focus_index: 0.4,
        stress_index: null,
        exec_paralysis_index: 0.2,
        is_at_risk: false,
      },
    ]);
  });

  it('adds up the samples', () => {
    expect(sampleTotal([row('a', { campioni: 1000 }), row('b', { campioni: 234 })])).toBe(1234);
  });
});
