import type { ChartPoint } from './chart';
import type { DailyWellbeingRow } from './types';

// The UTC calendar date of an instant, YYYY-MM-DD.
export function utcDay(d: Date): string {
  return d.toISOString().slice(0, 10);
}

// Seven calendar days ending `offset` weeks before now; the time of day is
// kept, so the UTC dates can be a day away from the local ones near midnight.
export function historyWindow(offset: number, now: Date): { from: string; to: string } {
  const end = new Date(now);
  end.setDate(end.getDate() - 7 * offset);
  const start = new Date(end);
  start.setDate(start.getDate() - 6);
  return { from: utcDay(start), to: utcDay(end) };
}

// One chart point per day, at noon UTC.
export function dailyPoints(rows: readonly DailyWellbeingRow[]): ChartPoint[] {
  return rows.map((r) => ({
    recorded_at: `${r.giorno}T12:00:00.000Z`,
    focus_index: r.focus_medio,
    stress_index: r.stress_medio,
    exec_paralysis_index: r.exec_medio,
    is_at_risk: r.campioni_a_rischio > 0,
  }));
}

export function sampleTotal(rows: readonly DailyWellbeingRow[]): number {
  return rows.reduce((sum, r) => sum + (Number.isFinite(r.campioni) ? r.campioni : 0), 0);
}
