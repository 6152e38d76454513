import { invoke } from './bridge';
import { bandLabel } from './bands';

export interface TrendPoint {
  recorded_at: string;
  focus_index: number | null;
  stress_index: number | null;
  exec_paralysis_index: number | null;
  is_at_risk: boolean;
  risk_cause?: string;
  source_type?: string;
}

export interface WellbeingSummary {
  focus_index: number | null;
  stress_index: number | null;
  exec_paralysis_index: number | null;
  wellbeing_band: string;
  is_at_risk: boolean;
  trend: TrendPoint[];
}

// The tray's second status row for the newest sample's time.
export function updatedLabel(time?: string | null, now: Date = new Date()): string {
  const at = time ? Date.parse(time) : Number.NaN;
  if (Number.isNaN(at)) return 'Aggiornato: —';
  const minutes = Math.max(0, Math.round((now.getTime() - at) / 60_000));
  if (minutes < 1) return 'Aggiornato adesso';
  if (minutes < 60) return `Aggiornato ${minutes} min fa`;
  const clock = new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return `Aggiornato alle ${clock}`;
}

// One run of the tray-status poll; `alive` tells whether the shell is still shown.
export async function refreshTrayStatus(alive: () => boolean): Promise<void> {
  const reply = await invoke<WellbeingSummary[] | null>('get_wellbeing', { trendCount: 1 });
  if (!alive()) return;
  const summary = Array.isArray(reply) ? reply[0] : undefined;
  if (!summary) return;
  await invoke('set_tray_status', {
    band: bandLabel(summary.wellbeing_band),
    updated: updatedLabel(summary.trend?.[0]?.recorded_at),
  });
}
