// The backend's calendar replies as the settings read them, and the wording
// of the warnings for sources that stopped updating.

export interface CalendarFeed {
  id: string;
  label: string;
}

export interface CalendarStatus {
  google: boolean;
  google_oauth_url: string | null;
  microsoft: boolean;
  ms_oauth_url: string | null;
  feeds: CalendarFeed[];
}

export interface CalendarSourceStatus {
  source: string;
  status: string;
  status_since: string;
}

type Loose = Record<string, unknown>;

const isObject = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));

// Reads the reply of `get_calendar_status`; null when it is not an object.
// A missing feed list counts as empty.
export function readCalendarStatus(reply: unknown): CalendarStatus | null {
  if (!isObject(reply)) return null;
  const feeds = Array.isArray(reply.feeds) ? reply.feeds : [];
  return {
    google: reply.google === true,
    google_oauth_url: textOrNull(reply.google_oauth_url),
    microsoft: reply.microsoft === true,
    ms_oauth_url: textOrNull(reply.ms_oauth_url),
    feeds: feeds.filter(isObject).map((f) => ({ id: text(f.id), label: text(f.label) })),
  };
}

// Reads the reply of `get_calendar_source_status`; anything but a list is
// treated as a failed query.
export function readSourceRows(reply: unknown): CalendarSourceStatus[] {
  if (!Array.isArray(reply)) throw 'risposta non valida';
  return reply.filter(isObject).map((r) => ({
    source: text(r.source),
    status: text(r.status),
    status_since: text(r.status_since),
  }));
}

const ICS_PREFIX = 'ics:';

export function sourceLabel(source: string, feeds: readonly CalendarFeed[]): string {
  if (source === 'google-oauth') return 'Google Calendar';
  if (source === 'ms-graph') return 'Microsoft 365';
  if (source.startsWith(ICS_PREFIX)) {
    const id = source.slice(ICS_PREFIX.length);
    return feeds.find((f) => f.id === id)?.label ?? 'Calendario ICS';
  }
  return source;
}

const HOUR_MS = 3_600_000;

// How long a source has been stalled, from `since` (an ISO time) to `now`.
export function stalledText(since: string | null | undefined, now: number): string {
  const at = since ? Date.parse(since) : Number.NaN;
  if (Number.isNaN(at)) return 'fermo';
  const hours = Math.floor((now - at) / HOUR_MS);
  if (hours >= 48) return `fermo da ${Math.floor(hours / 24)} giorni`;
  if (hours >= 1) return `fermo da ${hours} ${hours === 1 ? 'ora' : 'ore'}`;
  return 'fermo da pochi minuti';
}
