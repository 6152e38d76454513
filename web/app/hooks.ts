import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { errorText, subscribe } from './bridge';

// False once the component has gone, so late replies can be dropped.
export function useMounted(): RefObject<boolean> {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

// One action at a time: while one runs, further calls do nothing. The error
// line is cleared at the start and gets the failure's text.
export function useGuardedAction(
  setError: (text: string | null) => void,
): [boolean, (action: () => Promise<void>) => Promise<void>] {
  const mounted = useMounted();
  const busyRef = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback(
    async (action: () => Promise<void>) => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      setError(null);
      try {
        await action();
      } catch (e) {
        if (mounted.current) setError(errorText(e));
      } finally {
        busyRef.current = false;
        if (mounted.current) setBusy(false);
      }
    },
    [mounted, setError],
  );
  return [busy, run];
}

// Listens to a native event while the component is shown; the handler may
// change between renders without re-subscribing.
export function useBridgeEvent(event: string, handler: (payload: unknown) => void): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => subscribe(event, (payload) => latest.current(payload)), [event]);
}
