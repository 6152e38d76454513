import { invoke } from '../app/bridge';
import { isBlank } from '../app/text';
import { readJson, writeItem } from './storage';

export { localDate, tzOffsetMinutes } from './dates';

// One check-in answer as `submit_feedback` takes it. Builders write the
// members in the order the backend body keeps.
export type FeedbackKind = 'end_of_day' | 'momentary' | 'missed_help';
export type Load = 0 | 1 | 2;

export interface FeedbackRecord {
  capturedAt: string;
  kind: FeedbackKind;
  perceivedLoad?: Load;
  interventionId?: string;
  agreed?: boolean;
  note?: string;
  labelWeight?: number;
  variant?: 'breathing_v1';
  selfInitiated?: true;
}

export interface LoadOption {
  load: Load;
  label: string;
}

export const endOfDayLoadOptions: readonly LoadOption[] = [
  { load: 0, label: 'Tranquilla' },
  { load: 1, label: 'Ok' },
  { load: 2, label: 'Pesante' },
];

export const momentaryLoadOptions: readonly LoadOption[] = [
  { load: 0, label: 'Tranquillo' },
  { load: 1, label: 'Ok' },
  { load: 2, label: 'Teso' },
];

export const EVENING_HOUR = 17;
export const QUICK_ANSWER_MS = 800;
const REPEATED_RUN = 3;
export const REDUCED_WEIGHT = 0.5;
const RECENT_LOADS_LENGTH = 5;
export const RECENT_LOADS_KEY = 'pemo_recent_loads';

// The moment of an answer as the backend records it (UTC, ms, Z).
export function capturedNow(now: Date = new Date()): string {
  return now.toISOString();
}

export function endOfDayLoadRecord(capturedAt: string, load: Load, weight?: number): FeedbackRecord {
  const record: FeedbackRecord = { capturedAt, kind: 'end_of_day', perceivedLoad: load };
  if (weight !== undefined && weight < 1) record.labelWeight = weight;
  return record;
}

export function endOfDayNoteRecord(capturedAt: string, note: string): FeedbackRecord {
  return { capturedAt, kind: 'end_of_day', note };
}

export function interventionLoadRecord(capturedAt: string, load: Load, interventionId: string): FeedbackRecord {
  return { capturedAt, kind: 'momentary', perceivedLoad: load, interventionId };
}

export function interventionAgreedRecord(capturedAt: string, agreed: boolean, interventionId: string): FeedbackRecord {
  return { capturedAt, kind: 'momentary', agreed, interventionId };
}

export function breathingRecord(capturedAt: string, agreed: boolean, selfInitiated: boolean): FeedbackRecord {
  const record: FeedbackRecord = { capturedAt, kind: 'momentary', agreed, variant: 'breathing_v1' };
  if (selfInitiated) record.selfInitiated = true;
  return record;
}

export function selfMarkRecord(capturedAt: string, load: Load): FeedbackRecord {
  return { capturedAt, kind: 'momentary', perceivedLoad: load, selfInitiated: true };
}

// Sends one answer; the backend's reply carries nothing the page uses.
export async function submitFeedback(record: FeedbackRecord): Promise<void> {
  await invoke('submit_feedback', { ...record });
}

// Questions about the day wait for the evening.
export function shouldAskNow(flag: unknown, hour: number): boolean {
  return Boolean(flag) && hour >= EVENING_HOUR;
}

export function shouldRemindNow(flag: unknown, hour: number, episodeCount: number): boolean {
  return shouldAskNow(flag, hour) && episodeCount > 0;
}

// An end-of-day answer given in a hurry and identical to the last three
// counts for half: it is likely a reflex tap rather than an answer.
export function quickAnswerWeight(elapsedMs: number, recent: readonly number[], load: Load): number {
  const last = recent.slice(-REPEATED_RUN);
  const same = last.length === REPEATED_RUN && last.every((l) => l === load);
  return elapsedMs < QUICK_ANSWER_MS && same ? REDUCED_WEIGHT : 1;
}

const isLoad = (v: unknown): v is Load => v === 0 || v === 1 || v === 2;

// The last end-of-day loads, oldest first; anything unreadable counts as none.
export function readRecentLoads(): Load[] {
  const stored = readJson(RECENT_LOADS_KEY);
  return Array.isArray(stored) ? stored.filter(isLoad) : [];
}

export function rememberLoad(load: Load): void {
  const loads = [...readRecentLoads(), load].slice(-RECENT_LOADS_LENGTH);
  writeItem(RECENT_LOADS_KEY, JSON.stringify(loads));
}

export interface DayReviewOption {
  id: string;
  label: string;
}

export interface DayReviewEpisode {
  id: string;
  premise: string;
  question: string;
  options: DayReviewOption[];
  allowFreeText: boolean;
}

export interface DayReview {
  episodes: DayReviewEpisode[];
}

type Loose = Record<string, unknown>;
const asObject = (v: unknown): Loose => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Loose) : {});

// The usable episodes of a `get_day_review` reply: each needs its texts and
// at least two labelled answers.
export function parseDayReview(reply: unknown): DayReview {
  const raw = asObject(reply).episodes;
  const episodes: DayReviewEpisode[] = [];
  for (const item of Array.isArray(raw) ? raw : []) {
    const e = asObject(item);
    if (typeof e.id !== 'string' || typeof e.premise !== 'string' || typeof e.question !== 'string') continue;
    const options: DayReviewOption[] = [];
    for (const o of Array.isArray(e.options) ? e.options : []) {
      const opt = asObject(o);
      if (typeof opt.id === 'string' && typeof opt.label === 'string' && !isBlank(opt.label))
        options.push({ id: opt.id, label: opt.label });
    }
    if (options.length < 2) continue;
    episodes.push({
      id: e.id,
      premise: e.premise,
      question: e.question,
      options,
      allowFreeText: e.allow_free_text !== false,
    });
  }
  return { episodes };
}
