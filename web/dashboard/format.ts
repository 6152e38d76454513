// How the dashboards write numbers, times, sources and devices.

export function clamp01(value: number): number {
  if (Number.isNaN(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function isNumber(value: unknown): value is number {
  return typeof value === 'number' && !Number.isNaN(value);
}

// An index as the signal log and the output panel write it: two decimals, or
// a dash when there is no value.
export function formatIndex(value: unknown): string {
  return isNumber(value) ? clamp01(value).toFixed(2) : '—';
}

// A 0..1 share as a whole percentage; halves round up.
export function wholePercent(value: number): number {
  return Math.round(clamp01(value) * 100);
}

// A whole number with the Italian thousands separator.
export function groupThousands(n: number): string {
  return String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

const two = (n: number) => String(n).padStart(2, '0');

// Local time of day as HH:MM.
export function clockTime(t: number): string {
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

// DD/MM HH:MM:SS in local time; an unreadable time is shown as it came.
export function formatEventTime(text: string): string {
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text;
  const d = new Date(t);
  return `${two(d.getDate())}/${two(d.getMonth() + 1)} ${clockTime(t)}:${two(d.getSeconds())}`;
}

// Short date and time in the user's locale; an unreadable time as it came.
export function formatDeviceTime(text: string): string {
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text;
  return new Date(t).toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' });
}

export const sampleSourceLabels: Readonly<Record<string, string>> = {
  'desktop-heuristic': 'Uso del computer',
  mobile: 'Biometria (telefono)',
  'mobile-usage': 'Uso del telefono',
  'watch-hrv': 'Biometria (watch)',
  'watch-native': 'Battito (watch)',
  tablet: 'Tablet',
  calendar: 'Calendario',
};

export function sourceLabel(source: string | null | undefined): string {
  if (source == null || source === '') return '—';
  return Object.hasOwn(sampleSourceLabels, source) ? sampleSourceLabels[source] : source;
}

export const riskCauseLabels: Readonly<Record<string, string>> = {
  stress: 'da stress fisiologico',
  exec: 'da blocco esecutivo',
  overuse: 'da durata eccessiva',
  manual: 'segnalato manualmente',
};

export function riskCauseLabel(cause: string | null | undefined): string | null {
  return cause != null && Object.hasOwn(riskCauseLabels, cause) ? riskCauseLabels[cause] : null;
}

export function deviceName(deviceId: string, ownId: string | null): string {
  return deviceId === ownId ? 'questo dispositivo' : `dispositivo ${deviceId.slice(0, 8)}`;
}
