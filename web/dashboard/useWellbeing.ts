import { useEffect, useState } from 'react';
import { errorText, invoke } from '../app/bridge';
import { firstSummary, type SummaryState } from './types';

export const FULL_TREND_COUNT = 2000;

// Reads the summary with its full trend once, when the caller is shown.
// `summary` stays null while loading and after a failure.
export function useWellbeingSummary(): { summary: SummaryState | null; error: string | null } {
  const [summary, setSummary] = useState<SummaryState | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    invoke('get_wellbeing', { trendCount: FULL_TREND_COUNT }).then(
      (reply) => {
        if (!alive) return;
        setSummary(firstSummary(reply));
        setError(null);
      },
      (e) => {
        if (alive) setError(errorText(e));
      },
    );
    return () => {
      alive = false;
    };
  }, []);
  return { summary, error };
}
