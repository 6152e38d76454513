// The repeating job of the page's 60-second polls: one run at a time, the
// wait doubling after each consecutive failure.

const MAX_DELAY_MS = 900_000;
const MAX_DOUBLINGS = 20;

// Wait in ms before the next run after `failures` consecutive failures.
export function backoffDelay(intervalMs: number, failures: number): number {
  if (failures <= 0) return intervalMs;
  return Math.min(intervalMs * 2 ** Math.min(failures, MAX_DOUBLINGS), MAX_DELAY_MS);
}

// Runs `job` at once, then `backoffDelay` ms after the end of each run.
// The returned function stops it; a run in flight finishes and schedules
// nothing more.
export function pollWithBackoff(job: () => Promise<unknown>, intervalMs: number): () => void {
  let failures = 0;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const run = async () => {
    timer = undefined;
    try {
      await job();
      failures = 0;
    } catch {
      failures += 1;
    }
    if (!stopped) timer = setTimeout(run, backoffDelay(intervalMs, failures));
  };

  void run();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
}
