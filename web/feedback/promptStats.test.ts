import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installBridgeDouble } from '../app/testBridge';
import {
  enterLightModeIfDue,
  EVENT_WINDOW_MS,
  EVENTS_KEY,
  isLightMode,
  isoWeekKey,
  LIGHT_DURATION_MS,
  LIGHT_UNTIL_KEY,
  readPromptEvents,
  recordPromptAnswered,
  recordPromptShown,
  resetPromptRecording,
  SYNC_KEY,
  syncPromptStatsDaily,
  weeklyPromptRows,
  type PromptEvent,
} from './promptStats';

const NOW = new Date(2026, 4, 13, 12, 0).getTime(); // Wednesday 13 May 2026, local
const HOUR = 3_600_000;

const events = (kind: PromptEvent['kind'], count: number, t = NOW - HOUR): PromptEvent[] =>
  Array.from({ length: count }, () => ({ t, kind }));
const store = (list: unknown) => window.localStorage.setItem(EVENTS_KEY, JSON.stringify(list));

beforeEach(() => resetPromptRecording());

describe('isoWeekKey', () => {
  it.each([
    [new Date(2021, 0, 1, 23, 30), '2020-W53'],
    [new Date(2024, 11, 30, 0, 5), '2025-W01'],
    [new Date(2026, 0, 1), '2026-W01'],
    [new Date(2025, 11, 28), '2025-W52'],
    [new Date(2026, 4, 10, 23, 59), '2026-W19'],
    [new Date(2026, 4, 11, 0, 0), '2026-W20'],
  ])('%s is in %s', (date, key) => {
    expect(isoWeekKey(date.getTime())).toBe(key);
  });
});

describe('the event log', () => {
  it.each([
    ['absent', null, []],
    ['not JSON', '[{', []],
    ['not an array', '{"t":1,"kind":"shown"}', []],
    [
      'mixed entries',
      JSON.stringify([{ t: 5, kind: 'shown' }, { t: '6', kind: 'shown' }, { t: 7, kind: 'seen' }, 3, null, { t: 8, kind: 'answered' }]),
      [{ t: 5, kind: 'shown' }, { t: 8, kind: 'answered' }],
    ],
  ])('reads %s as its valid entries', (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(EVENTS_KEY, stored);
    expect(readPromptEvents()).toEqual(expected);
  });

  it('drops events older than a week, and future ones, when appending', () => {
    const kept = { t: NOW - EVENT_WINDOW_MS + 1, kind: 'answered' };
    store([{ t: NOW - EVENT_WINDOW_MS, kind: 'shown' }, kept, { t: NOW + 1, kind: 'shown' }]);
    recordPromptShown(NOW);
    expect(readPromptEvents()).toEqual([kept, { t: NOW, kind: 'shown' }]);
  });

  it('records each kind once per page load', () => {
    recordPromptShown(NOW);
    recordPromptShown(NOW + 1);
    recordPromptAnswered(NOW + 2);
    recordPromptAnswered(NOW + 3);
    expect(readPromptEvents()).toEqual([
      { t: NOW, kind: 'shown' },
      { t: NOW + 2, kind: 'answered' },
    ]);
  });
});

describe('light mode', () => {
  it.each([
    ['9 shown, 3 answered', 9, 3, true],
    ['10 shown, 4 answered (ratio exactly 0.4)', 10, 4, false],
    ['7 shown, none answered', 7, 0, false],
    ['8 shown, none answered', 8, 0, true],
  ])('%s enters it: %s', (_name, shown, answered, enters) => {
    store([...events('shown', shown), ...events('answered', answered)]);
    expect(enterLightModeIfDue(NOW)).toBe(enters);
    expect(window.localStorage.getItem(LIGHT_UNTIL_KEY)).toBe(enters ? String(NOW + LIGHT_DURATION_MS) : null);
    expect(isLightMode(NOW)).toBe(enters);
    expect(isLightMode(NOW + LIGHT_DURATION_MS)).toBe(false);
  });

  it('counts only the events of the last week', () => {
    store([...events('shown', 9, NOW - EVENT_WINDOW_MS), ...events('shown', 2)]);
    expect(enterLightModeIfDue(NOW)).toBe(false);
  });

  it.each([['0'], ['-5'], ['soon'], ['Infinity'], [String(NOW)]])(
    'a stored end of %s is not in force and is removed',
    (until) => {
      window.localStorage.setItem(LIGHT_UNTIL_KEY, until);
      expect(isLightMode(NOW)).toBe(false);
      expect(window.localStorage.getItem(LIGHT_UNTIL_KEY)).toBeNull();
    },
  );
});

describe('weeklyPromptRows', () => {
  const monday = new Date(2026, 4, 11, 9).getTime();
  const lastWeek = new Date(2026, 4, 8, 9).getTime();

  it('counts per week in key order and caps the counts', () => {
    const log = [
      ...events('shown', 12_000, monday),
      ...events('answered', 12_500, monday),
      ...events('shown', 2, lastWeek),
      ...events('answered', 1, lastWeek),
    ];
    expect(weeklyPromptRows(log, NOW)).toEqual([
      { iso_week: '2026-W19', shown: 2, answered: 1 },
      { iso_week: '2026-W20', shown: 10_000, answered: 10_000 },
    ]);
  });

  it('leaves out weeks without a shown event and events outside the window', () => {
    const log = [
      ...events('answered', 3, lastWeek),
      ...events('shown', 1, NOW - EVENT_WINDOW_MS),
      ...events('shown', 1, monday),
      ...events('answered', 4, monday),
    ];
    expect(weeklyPromptRows(log, NOW)).toEqual([{ iso_week: '2026-W20', shown: 1, answered: 1 }]);
  });
});

describe('syncPromptStatsDaily', () => {
  let fail = false;
  let bridge: ReturnType<typeof installBridgeDouble>;
  beforeEach(() => {
    fail = false;
    bridge = installBridgeDouble({
      sync_prompt_stats: () => {
        if (fail) throw 'POST /prompt_stats_weekly: 500 Internal Server Error';
        return null;
      },
    });
  });
  afterEach(() => window.localStorage.clear());

  it('sends once per local day', async () => {
    store(events('shown', 2));
    await syncPromptStatsDaily(NOW);
    await syncPromptStatsDaily(NOW + HOUR);
    expect(bridge.callsOf('sync_prompt_stats')).toEqual([{ rows: [{ iso_week: '2026-W20', shown: 2, answered: 0 }] }]);
    expect(window.localStorage.getItem(SYNC_KEY)).toBe('2026-05-13');
    await syncPromptStatsDaily(new Date(2026, 4, 14, 0, 1).getTime());
    expect(bridge.callsOf('sync_prompt_stats')).toHaveLength(2);
  });

  it('retries a failed send on the next call', async () => {
    store(events('shown', 1));
    fail = true;
    await expect(syncPromptStatsDaily(NOW)).resolves.toBeUndefined();
    expect(window.localStorage.getItem(SYNC_KEY)).toBeNull();
    fail = false;
    await syncPromptStatsDaily(NOW + 900_000);
    expect(bridge.callsOf('sync_prompt_stats')).toHaveLength(2);
    expect(window.localStorage.getItem(SYNC_KEY)).toBe('2026-05-13');
  });

  it('marks a day without rows as done without sending', async () => {
    store(events('answered', 2));
    await syncPromptStatsDaily(NOW);
    expect(bridge.callsOf('sync_prompt_stats')).toEqual([]);
    expect(window.localStorage.getItem(SYNC_KEY)).toBe('2026-05-13');
  });
});
