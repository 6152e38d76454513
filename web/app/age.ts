// Age check from a date of birth. The date itself never leaves the screen;
// only the derived band does.

export interface BirthDate {
  year: number;
  month: number;
  day: number;
}

export type AgeClass = 'blocked' | 'minor' | 'adult';

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)$/;

// A typed field as a number: blanks around it ignored, empty reads as 0,
// anything but a plain decimal reads as NaN.
export function readNumber(text: string): number {
  const t = text.trim();
  if (t === '') return 0;
  return DECIMAL.test(t) ? Number(t) : Number.NaN;
}

export function birthDateFromTexts(day: string, month: string, year: string): BirthDate {
  return { year: readNumber(year), month: readNumber(month), day: readNumber(day) };
}

export function isValidBirthDate({ year, month, day }: BirthDate): boolean {
  if (![year, month, day].every(Number.isInteger)) return false;
  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  const d = new Date(year, month - 1, day);
  return d.getFullYear() === year && d.getMonth() === month - 1 && d.getDate() === day;
}

// Whole years on the local date `today`; someone born on 29 February gets
// older on 1 March in common years.
export function ageYears(birth: BirthDate, today: Date): number {
  const month = today.getMonth() + 1;
  const day = today.getDate();
  let years = today.getFullYear() - birth.year;
  if (month < birth.month || (month === birth.month && day < birth.day)) years -= 1;
  return years;
}

export function ageClass(birth: BirthDate, today: Date): AgeClass {
  const years = ageYears(birth, today);
  if (years < 14) return 'blocked';
  if (years < 18) return 'minor';
  return 'adult';
}
