import { useEffect, useState } from 'react';
import { errorText, invoke } from '../app/bridge';
import type { Indices } from './types';

export const LIVE_INDICES_INTERVAL_MS = 5_000;

function sameIndices(a: Indices | null, b: Indices): boolean {
  return (
    a !== null &&
    a.focus_index === b.focus_index &&
    a.stress_index === b.stress_index &&
    a.exec_paralysis_index === b.exec_paralysis_index &&
    a.dopamine_foraging_index === b.dopamine_foraging_index &&
    a.away === b.away
  );
}

// This device's indices, read at once and then on a fixed 5-second timer
// while the caller is shown; each reading runs one sampler tick natively.
// `error` holds the last reading's failure until a reading succeeds.
export function useLiveIndices(): { indices: Indices | null; error: string | null } {
  const [indices, setIndices] = useState<Indices | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let sent = 0;
    let applied = 0;
    const read = () => {
      const seq = ++sent;
      // Readings do not wait for each other; a slow one must not overwrite a
      // newer answer.
      const settle = (apply: () => void) => {
        if (!alive || seq < applied) return;
        applied = seq;
        apply();
      };
      invoke<Indices>('get_current_indices').then(
        (reply) =>
          settle(() => {
            // An unchanged reading keeps the same object, so nothing re-renders.
            setIndices((last) => (sameIndices(last, reply) ? last : reply));
            setError(null);
          }),
        (e) => settle(() => setError(errorText(e))),
      );
    };
    read();
    const timer = setInterval(read, LIVE_INDICES_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);

  return { indices, error };
}
