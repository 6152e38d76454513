import { describe, expect, it } from 'vitest';
import { ageClass, ageYears, birthDateFromTexts, isValidBirthDate } from './age';

describe('isValidBirthDate from typed fields', () => {
  it.each([
    ['31', '4', '2000', false],
    ['30', '4', '2000', true],
    ['29', '2', '2000', true],
    ['29', '2', '2001', false],
    ['29', '2', '1900', false],
    ['1', '1', '1899', false],
    ['1', '1', '1900', true],
    ['31', '12', '2100', true],
    ['1', '1', '2101', false],
    ['0', '1', '2000', false],
    ['32', '1', '2000', false],
    ['1', '13', '2000', false],
    ['', '', '', false],
    [' 7 ', ' 08', '1990 ', true],
    ['07', '08', '1990', true],
    ['1.5', '1', '2000', false],
    ['1.0', '1', '2000', true],
    ['a', '1', '2000', false],
    ['1e1', '1', '2000', false],
    ['0x1', '1', '2000', false],
  ])('%j/%j/%j is valid: %s', (day, month, year, valid) => {
    expect(isValidBirthDate(birthDateFromTexts(day, month, year))).toBe(valid);
  });
});

describe('ageYears', () => {
  const on = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12);
  it.each([
    // birth, today, age
    [[2012, 5, 10], on(2026, 5, 10), 14],
    [[2012, 5, 11], on(2026, 5, 10), 13],
    [[2012, 6, 1], on(2026, 5, 31), 13],
    [[2012, 4, 30], on(2026, 5, 1), 14],
    [[2008, 2, 29], on(2026, 2, 28), 17],
    [[2008, 2, 29], on(2026, 3, 1), 18],
    [[2008, 2, 29], on(2028, 2, 29), 20],
    [[2030, 1, 1], on(2026, 5, 10), -4],
  ] as const)('born %j, on %s: %i', ([year, month, day], today, age) => {
    expect(ageYears({ year, month, day }, today)).toBe(age);
  });
});

describe('ageClass', () => {
  const today = new Date(2026, 4, 10, 9);
  it.each([
    [{ year: 2012, month: 5, day: 10 }, 'minor'],
    [{ year: 2012, month: 5, day: 11 }, 'blocked'],
    [{ year: 2008, month: 5, day: 10 }, 'adult'],
    [{ year: 2008, month: 5, day: 11 }, 'minor'],
    [{ year: 2027, month: 1, day: 1 }, 'blocked'],
  ])('%j is %s', (birth, cls) => {
    expect(ageClass(birth, today)).toBe(cls);
  });
});
