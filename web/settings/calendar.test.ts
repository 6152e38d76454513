import { describe, expect, it } from 'vitest';
import { readCalendarStatus, readSourceRows, sourceLabel, stalledText } from './calendar';

const NOW = Date.parse('2026-05-10T12:00:00Z');
const hoursAgo = (h: number) => new Date(NOW - h * 3_600_000).toISOString();

describe('stalledText', () => {
  it.each([
    [hoursAgo(0.5), 'fermo da pochi minuti'],
    [hoursAgo(59 / 60), 'fermo da pochi minuti'],
    [hoursAgo(1), 'fermo da 1 ora'],
    [hoursAgo(1.99), 'fermo da 1 ora'],
    [hoursAgo(5), 'fermo da 5 ore'],
    [hoursAgo(47), 'fermo da 47 ore'],
    [hoursAgo(48), 'fermo da 2 giorni'],
    [hoursAgo(50), 'fermo da 2 giorni'],
    [hoursAgo(24 * 9 + 23), 'fermo da 9 giorni'],
    [hoursAgo(-3), 'fermo da pochi minuti'],
    ['ieri', 'fermo'],
    ['', 'fermo'],
    [null, 'fermo'],
  ])('%j reads %j', (since, text) => {
    expect(stalledText(since, NOW)).toBe(text);
  });
});

describe('sourceLabel', () => {
  const feeds = [
    { id: 'a1', label: 'Lavoro' },
    { id: 'b2', label: 'Palestra' },
  ];
  it.each([
    ['google-oauth', 'Google Calendar'],
    ['ms-graph', 'Microsoft 365'],
    ['ics:b2', 'Palestra'],
    ['ics:gone', 'Calendario ICS'],
    ['ics:', 'Calendario ICS'],
    ['caldav:x', 'caldav:x'],
  ])('%s is labelled %j', (source, label) => {
    expect(sourceLabel(source, feeds)).toBe(label);
  });
});

describe('reading the calendar replies', () => {
  it('takes a missing feed list as empty and only true as connected', () => {
    expect(readCalendarStatus({ google: 'true', microsoft: true, ms_oauth_url: '' })).toEqual({
      google: false,
      google_oauth_url: null,
      microsoft: true,
      ms_oauth_url: null,
      feeds: [],
    });
  });

  it('refuses replies of the wrong kind', () => {
    expect(readCalendarStatus(null)).toBeNull();
    expect(readCalendarStatus([])).toBeNull();
    expect(() => readSourceRows({ source: 'ms-graph' })).toThrow();
    expect(readSourceRows([{ source: 'ms-graph', status: 'error', status_since: 'x' }])).toHaveLength(1);
  });
});
