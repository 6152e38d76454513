import { afterEach, describe, expect, it } from 'vitest';
import { installBridgeDouble } from '../app/testBridge';
import {
  breathingRecord,
  capturedNow,
  endOfDayLoadRecord,
  endOfDayNoteRecord,
  interventionAgreedRecord,
  interventionLoadRecord,
  localDate,
  parseDayReview,
  quickAnswerWeight,
  readRecentLoads,
  RECENT_LOADS_KEY,
  rememberLoad,
  selfMarkRecord,
  shouldAskNow,
  shouldRemindNow,
  submitFeedback,
  tzOffsetMinutes,
} from './records';

const AT = '2026-05-13T18:04:05.006Z';

describe('record builders', () => {
  // Key order matters: it is the order the body is built in.
  it.each([
    ['end of day, full weight', endOfDayLoadRecord(AT, 1, 1), { capturedAt: AT, kind: 'end_of_day', perceivedLoad: 1 }],
    ['end of day, no weight', endOfDayLoadRecord(AT, 0), { capturedAt: AT, kind: 'end_of_day', perceivedLoad: 0 }],
    [
      'end of day, half weight',
      endOfDayLoadRecord(AT, 2, 0.5),
      { capturedAt: AT, kind: 'end_of_day', perceivedLoad: 2, labelWeight: 0.5 },
    ],
    ['end-of-day note', endOfDayNoteRecord(AT, 'riunioni'), { capturedAt: AT, kind: 'end_of_day', note: 'riunioni' }],
    [
      'intervention load',
      interventionLoadRecord(AT, 2, 'iv-1'),
      { capturedAt: AT, kind: 'momentary', perceivedLoad: 2, interventionId: 'iv-1' },
    ],
    [
      'intervention agreement',
      interventionAgreedRecord(AT, false, 'iv-1'),
      { capturedAt: AT, kind: 'momentary', agreed: false, interventionId: 'iv-1' },
    ],
    [
      'breathing from "Oggi"',
      breathingRecord(AT, true, false),
      { capturedAt: AT, kind: 'momentary', agreed: true, variant: 'breathing_v1' },
    ],
    [
      'breathing from the self-help corner',
      breathingRecord(AT, false, true),
      { capturedAt: AT, kind: 'momentary', agreed: false, variant: 'breathing_v1', selfInitiated: true },
    ],
    ['self mark', selfMarkRecord(AT, 0), { capturedAt: AT, kind: 'momentary', perceivedLoad: 0, selfInitiated: true }],
  ])('%s', (_name, record, expected) => {
    expect(Object.entries(record)).toEqual(Object.entries(expected));
  });

  it('stamps answers in UTC with milliseconds', () => {
    expect(capturedNow(new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 60)))).toBe('2026-01-02T03:04:05.060Z');
  });

  it('submitFeedback passes the record as the arguments', async () => {
    const bridge = installBridgeDouble({ submit_feedback: () => ({ ok: true }) });
    await submitFeedback(breathingRecord(AT, true, true));
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: AT, kind: 'momentary', agreed: true, variant: 'breathing_v1', selfInitiated: true },
    ]);
  });
});

describe('evening gates', () => {
  it.each([
    [true, 16, false],
    [true, 17, true],
    [true, 23, true],
    [false, 20, false],
    [undefined, 20, false],
    [1, 18, true],
  ])('shouldAskNow(%j, %d) is %s', (flag, hour, expected) => {
    expect(shouldAskNow(flag, hour)).toBe(expected);
  });

  it.each([
    [true, 20, 0, false],
    [true, 20, 1, true],
    [true, 16, 3, false],
    [false, 20, 3, false],
  ])('shouldRemindNow(%j, %d, %d) is %s', (flag, hour, count, expected) => {
    expect(shouldRemindNow(flag, hour, count)).toBe(expected);
  });
});

describe('quick answers and recent loads', () => {
  afterEach(() => window.localStorage.clear());

  it.each([
    [500, [1, 1, 1], 1, 0.5],
    [500, [2, 1, 1], 1, 1],
    [800, [1, 1, 1], 1, 1],
    [500, [1, 1], 1, 1],
    [500, [0, 2, 2, 2], 2, 0.5],
    [Number.MAX_SAFE_INTEGER, [2, 2, 2], 2, 1],
  ] as const)('quickAnswerWeight(%d, %j, %d) is %d', (elapsed, recent, load, weight) => {
    expect(quickAnswerWeight(elapsed, recent, load)).toBe(weight);
  });

  it.each([
    ['[0, "1", 2, 7, 1, 1]', [0, 2, 1, 1]],
    ['{"0": 1}', []],
    ['not json', []],
    ['[1.0, 2.5, null, true]', [1]],
  ])('reads %s as %j', (stored, loads) => {
    window.localStorage.setItem(RECENT_LOADS_KEY, stored);
    expect(readRecentLoads()).toEqual(loads);
  });

  it('keeps the last five loads', () => {
    window.localStorage.setItem(RECENT_LOADS_KEY, '[0, 1, 2, 1, 1]');
    rememberLoad(2);
    expect(window.localStorage.getItem(RECENT_LOADS_KEY)).toBe('[1,2,1,1,2]');
    window.localStorage.clear();
    rememberLoad(0);
    expect(readRecentLoads()).toEqual([0]);
  });
});

describe('day dates', () => {
  it('formats the local date with padded fields', () => {
    expect(localDate(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05');
  });

  it.each([
    [0, 0],
    [-60, 60],
    [-120, 120],
    [300, -300],
  ])('a JavaScript offset of %d is %d minutes east', (jsOffset, east) => {
    expect(Object.is(tzOffsetMinutes({ getTimezoneOffset: () => jsOffset } as Date), east)).toBe(true);
  });
});

describe('parseDayReview', () => {
  const option = (id: string, label: unknown) => ({ id, label });
  const episode = (extra: Record<string, unknown> = {}) => ({
    id: 'e1',
    premise: 'Alle 15 hai cambiato finestra spesso.',
    question: 'Cosa stava succedendo?',
    options: [option('a', 'Riunione'), option('b', ' Pausa ')],
    ...extra,
  });

  it.each([
    ['null', null],
    ['a list', [episode()]],
    ['episodes not a list', { episodes: { e1: episode() } }],
    ['no episodes', {}],
  ])('a reply of %s gives no episodes', (_name, reply) => {
    expect(parseDayReview(reply)).toEqual({ episodes: [] });
  });

  it('keeps valid episodes in order with untrimmed labels', () => {
    const reply = {
      episodes: [episode(), episode({ id: 'e2', allow_free_text: false }), episode({ id: 'e3', allow_free_text: null })],
    };
    const parsed = parseDayReview(reply);
    expect(parsed.episodes.map((e) => [e.id, e.allowFreeText])).toEqual([
      ['e1', true],
      ['e2', false],
      ['e3', true],
    ]);
    expect(parsed.episodes[0].options).toEqual([option('a', 'Riunione'), option('b', ' Pausa ')]);
    expect(parsed.episodes[0]).not.toHaveProperty('allow_free_text');
  });

  it.each([
    ['a blank second label leaves one option', { options: [option('a', 'Sì'), option('b', ' \u00a0')] }],
    ['a label that is not text', { options: [option('a', 'Sì'), option('b', 3)] }],
    ['an option id that is not text', { options: [option('a', 'Sì'), { id: 2, label: 'No' }] }],
    ['no options', { options: undefined }],
    ['a missing premise', { premise: undefined }],
    ['a question that is not text', { question: 42 }],
  ])('drops an episode with %s', (_name, extra) => {
    expect(parseDayReview({ episodes: [episode(extra), 'x', null] })).toEqual({ episodes: [] });
  });

  it('keeps the options that are valid when two remain', () => {
    const parsed = parseDayReview({
      episodes: [episode({ options: [option('a', 'Sì'), null, option('c', ''), option('d', 'Forse')] })],
    });
    expect(parsed.episodes[0].options).toEqual([option('a', 'Sì'), option('d', 'Forse')]);
  });
});
