// Calendar dates the check-ins and the confounder card key their records by.

const pad2 = (n: number) => String(n).padStart(2, '0');

// The local calendar date as YYYY-MM-DD.
export function localDate(date: Date = new Date()): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

// The UTC calendar date of a time in ms as YYYY-MM-DD.
export function utcDate(now: number = Date.now()): string {
  const d = new Date(now);
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

// Minutes east of UTC (60 for Central European winter time).
export function tzOffsetMinutes(date: Date = new Date()): number {
  return -date.getTimezoneOffset() || 0;
}

// The ISO 8601 week of the local calendar date of t, as YYYY-Www.
export function isoWeekKey(t: number): string {
  const local = new Date(t);
  const day = Date.UTC(local.getFullYear(), local.getMonth(), local.getDate());
  const weekday = new Date(day).getUTCDay() || 7;
  const thursday = new Date(day + (4 - weekday) * 86_400_000);
  const year = thursday.getUTCFullYear();
  const daysIn = Math.round((thursday.getTime() - Date.UTC(year, 0, 1)) / 86_400_000);
  const week = Math.ceil((daysIn + 1) / 7);
  return `${year}-W${pad2(week)}`;
}
