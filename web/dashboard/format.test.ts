import { describe, expect, it } from 'vitest';
import {
  deviceName,
  formatEventTime,
  formatIndex,
  groupThousands,
  riskCauseLabel,
  sourceLabel,
  wholePercent,
} from './format';

describe('formatIndex', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [Number.NaN, '—'],
    [0, '0.00'],
    [0.4567, '0.46'],
    [1.2, '1.00'],
    [-0.3, '0.00'],
    [0.125, '0.13'],
  ])('%s reads %s', (value, text) => {
    expect(formatIndex(value)).toBe(text);
  });
});

describe('wholePercent', () => {
  it.each([
    [0, 0],
    [1, 100],
    [0.125, 13],
    [1.3, 100],
    [-0.2, 0],
    [Number.NaN, 0],
  ])('%s is %s%%', (value, percent) => {
    expect(wholePercent(value)).toBe(percent);
  });
});

describe('groupThousands', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1234, '1.234'],
    [12345, '12.345'],
    [1234567, '1.234.567'],
  ])('%s reads %s', (n, text) => {
    expect(groupThousands(n)).toBe(text);
  });
});

describe('formatEventTime', () => {
  it('writes DD/MM HH:MM:SS in local time', () => {
    expect(formatEventTime(new Date(2026, 0, 5, 7, 3, 9).toISOString())).toBe('05/01 07:03:09');
  });
  it('leaves an unreadable time as it came', () => {
    expect(formatEventTime('ieri')).toBe('ieri');
  });
});

describe('labels', () => {
  it.each([
    ['desktop-heuristic', 'Uso del computer'],
    ['watch-native', 'Battito (watch)'],
    ['satellite', 'satellite'],
    ['', '—'],
    [null, '—'],
    [undefined, '—'],
    ['toString', 'toString'],
  ])('source %j reads %j', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });

  it.each([
    ['exec', 'da blocco esecutivo'],
    ['manual', 'segnalato manualmente'],
    ['boh', null],
    [undefined, null],
  ])('risk cause %j reads %j', (cause, label) => {
    expect(riskCauseLabel(cause)).toBe(label);
  });

  it('names the own device and others by the start of their id', () => {
    expect(deviceName('abc', 'abc')).toBe('questo dispositivo');
    expect(deviceName('0123456789abcdef', 'abc')).toBe('dispositivo 01234567');
    expect(deviceName('0123456789abcdef', null)).toBe('dispositivo 01234567');
  });
});
