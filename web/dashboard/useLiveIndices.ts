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
// While the window is hidden (closed to the tray) the readings go on, since
// their ticks feed the native side, but nothing is drawn: the last one is
// kept and drawn when the window shows again.
export function useLiveIndices(): { indices: Indices | null; error: string | null } {
  const [indices, setIndices] = useState<Indices | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    let sent = 0;
    let applied = 0;
    // What a hidden window has not drawn yet: the last success, and a
    // failure that came after it.
    let keptReading: (() => void) | null = null;
    let keptFailure: (() => void) | null = null;
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') return;
      keptReading?.();
      keptFailure?.();
      keptReading = keptFailure = null;
    };
    document.addEventListener('visibilitychange', onVisibility);
    const read = () => {
      const seq = ++sent;
      // Readings do not wait for each other; a slow one must not overwrite a
      // newer answer.
      const settle = (failed: boolean, apply: () => void) => {
        if (!alive || seq < applied) return;
        applied = seq;
        if (document.visibilityState !== 'hidden') apply();
        else if (failed) keptFailure = apply;
        else [keptReading, keptFailure] = [apply, null];
      };
      invoke<Indices>('get_current_indices').then(
        (reply) =>
          settle(false, () => {
            // An unchanged reading keeps the same object, so nothing re-renders.
            setIndices((last) => (sameIndices(last, reply) ? last : reply));
            setError(null);
          }),
        (e) => settle(true, () => setError(errorText(e))),
      );
    };
    read();
    const timer = setInterval(read, LIVE_INDICES_INTERVAL_MS);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  return { indices, error };
}
