import type { TrendPoint, WellbeingSummary } from '../app/trayStatus';

export type { TrendPoint, WellbeingSummary };

// One reading of this device's sampler.
export interface Indices {
  focus_index: number;
  stress_index: number;
  exec_paralysis_index: number;
  dopamine_foraging_index?: number;
  away?: boolean;
}

// The latest state of one of the user's devices, as the backend keeps it.
export interface DeviceStateRow {
  device_id: string;
  source_type?: string | null;
  focus_index: number | null;
  stress_index: number | null;
  exec_paralysis_index: number | null;
  updated_at: string;
}

// The means of one day.
export interface DailyWellbeingRow {
  giorno: string;
  focus_medio: number | null;
  stress_medio: number | null;
  exec_medio: number | null;
  campioni_a_rischio: number;
  campioni: number;
}

export interface InterventionQuality {
  window_days: number;
  overall?: {
    responded: number;
    precision: number | null;
    response_rate: number | null;
    median_response_min: number | null;
    helpful: number;
    not_helpful: number;
    deferred: number;
    total: number;
    missed_help: number;
  } | null;
}

// What a `get_wellbeing` reply gives a view: its first summary, or EMPTY
// when the backend has none yet.
export const EMPTY = 'empty';
export type SummaryState = WellbeingSummary | typeof EMPTY;

export function firstSummary(reply: unknown): SummaryState {
  const first: unknown = Array.isArray(reply) ? reply[0] : undefined;
  if (!first || typeof first !== 'object') return EMPTY;
  const summary = first as WellbeingSummary;
  // A summary without a trend list is drawn as one with no samples.
  return Array.isArray(summary.trend) ? summary : { ...summary, trend: [] };
}

// The band of a `get_wellbeing` reply's first summary, or null without one.
export function bandOf(reply: unknown): string | null {
  const summary = firstSummary(reply);
  if (summary === EMPTY) return null;
  const band = summary.wellbeing_band;
  return typeof band === 'string' && band !== '' ? band : null;
}
