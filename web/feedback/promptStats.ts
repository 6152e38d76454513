import { invoke } from '../app/bridge';
import { isoWeekKey, localDate } from './dates';
import { readItem, readJson, removeItem, writeItem } from './storage';

export { isoWeekKey } from './dates';

// How often the confounder card was offered and answered, kept on the device
// for a week; the card goes quiet for a week when it keeps being ignored.

export type PromptEventKind = 'shown' | 'answered';

export interface PromptEvent {
  t: number;
  kind: PromptEventKind;
}

export interface PromptStatRow {
  iso_week: string;
  shown: number;
  answered: number;
}

export const EVENTS_KEY = 'pemo_confounder_prompt_events';
export const LIGHT_UNTIL_KEY = 'pemo_confounder_light_until';
export const SYNC_KEY = 'pemo_prompt_stats_sync';

export const EVENT_WINDOW_MS = 604_800_000;
const LIGHT_MIN_SHOWN = 8;
const LIGHT_ANSWER_RATIO = 0.4;
export const LIGHT_DURATION_MS = 604_800_000;
const MAX_WEEKLY_SHOWN = 10_000;

// Each kind is recorded at most once while the page stays loaded (the page
// lives as long as the program: closing the window only hides it).
const recorded: Record<PromptEventKind, boolean> = { shown: false, answered: false };

// Forgets what this page load recorded, as a fresh load would.
export function resetPromptRecording(): void {
  recorded.shown = false;
  recorded.answered = false;
}

const isPromptEvent = (v: unknown): v is PromptEvent => {
  if (v === null || typeof v !== 'object') return false;
  const e = v as Record<string, unknown>;
  return typeof e.t === 'number' && (e.kind === 'shown' || e.kind === 'answered');
};

export function readPromptEvents(): PromptEvent[] {
  const stored = readJson(EVENTS_KEY);
  return Array.isArray(stored) ? stored.filter(isPromptEvent) : [];
}

export function eventsInWindow(events: readonly PromptEvent[], now: number): PromptEvent[] {
  return events.filter((e) => e.t <= now && now - e.t < EVENT_WINDOW_MS);
}

function appendEvent(kind: PromptEventKind, now: number): void {
  const events = [...eventsInWindow(readPromptEvents(), now), { t: now, kind }];
  writeItem(EVENTS_KEY, JSON.stringify(events));
}

function recordOnce(kind: PromptEventKind, now: number): void {
  if (recorded[kind]) return;
  recorded[kind] = true;
  appendEvent(kind, now);
}

export function recordPromptShown(now: number = Date.now()): void {
  recordOnce('shown', now);
}

export function recordPromptAnswered(now: number = Date.now()): void {
  recordOnce('answered', now);
}

export function isLightMode(now: number = Date.now()): boolean {
  const until = Number(readItem(LIGHT_UNTIL_KEY));
  if (Number.isFinite(until) && until > 0 && now < until) return true;
  removeItem(LIGHT_UNTIL_KEY);
  return false;
}

// True when the card has just gone quiet: offered often lately and mostly ignored.
export function enterLightModeIfDue(now: number = Date.now()): boolean {
  const events = eventsInWindow(readPromptEvents(), now);
  const shown = events.filter((e) => e.kind === 'shown').length;
  if (shown < LIGHT_MIN_SHOWN) return false;
  const answered = events.length - shown;
  if (answered / shown >= LIGHT_ANSWER_RATIO) return false;
  return writeItem(LIGHT_UNTIL_KEY, String(now + LIGHT_DURATION_MS));
}

// Counts per ISO week of the events still in the window, oldest week first.
export function weeklyPromptRows(events: readonly PromptEvent[], now: number): PromptStatRow[] {
  const weeks = new Map<string, { shown: number; answered: number }>();
  for (const e of eventsInWindow(events, now)) {
    const key = isoWeekKey(e.t);
    const counts = weeks.get(key) ?? { shown: 0, answered: 0 };
    counts[e.kind] += 1;
    weeks.set(key, counts);
  }
  const rows: PromptStatRow[] = [];
  for (const key of [...weeks.keys()].sort()) {
    const counts = weeks.get(key)!;
    const shown = Math.min(MAX_WEEKLY_SHOWN, counts.shown);
    if (shown === 0) continue;
    rows.push({ iso_week: key, shown, answered: Math.min(shown, counts.answered) });
  }
  return rows;
}

// Uploads the weekly counts once per local day. Never fails towards its
// caller: an unfinished run leaves the day unmarked for the next call.
export async function syncPromptStatsDaily(now: number = Date.now()): Promise<void> {
  try {
    const day = localDate(new Date(now));
    if (readItem(SYNC_KEY) === day) return;
    const rows = weeklyPromptRows(readPromptEvents(), now);
    if (rows.length > 0) await invoke('sync_prompt_stats', { rows });
    writeItem(SYNC_KEY, day);
  } catch {
    // Tried again on the next tick.
  }
}
