import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backoffDelay, pollWithBackoff } from './poll';

describe('backoffDelay', () => {
  it.each([
    [0, 60_000],
    [-1, 60_000],
    [1, 120_000],
    [2, 240_000],
    [3, 480_000],
    [4, 900_000],
    [25, 900_000],
  ])('after %i failures waits %i ms', (failures, wait) => {
    expect(backoffDelay(60_000, failures)).toBe(wait);
  });

  it('stops doubling after 20 failures', () => {
    expect(backoffDelay(0.001, 20)).toBeCloseTo(0.001 * 2 ** 20);
    expect(backoffDelay(0.001, 30)).toBeCloseTo(0.001 * 2 ** 20);
  });
});

describe('pollWithBackoff', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  // Times (ms since start) at which the job ran.
  function recorder(outcomes: boolean[]) {
    const runs: number[] = [];
    const start = Date.now();
    const job = vi.fn(async () => {
      runs.push(Date.now() - start);
      if (outcomes.shift() === false) throw new Error('down');
    });
    return { runs, job };
  }

  it('backs off after failures and returns to the interval after a success', async () => {
    const { runs, job } = recorder([false, false, false, true, true]);
    const stop = pollWithBackoff(job, 60_000);
    await vi.advanceTimersByTimeAsync(120_000 + 240_000 + 480_000 + 60_000);
    stop();
    expect(runs).toEqual([0, 120_000, 360_000, 840_000, 900_000]);
  });

  it('counts a job that throws before returning a promise as a failure', async () => {
    let n = 0;
    const stop = pollWithBackoff(() => {
      n += 1;
      throw new Error('sync');
    }, 1_000);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(n).toBe(2);
    stop();
  });

  it('runs never overlap: the wait starts when a run ends', async () => {
    let release: () => void = () => {};
    const job = vi.fn(() => new Promise<void>((r) => (release = r)));
    const stop = pollWithBackoff(job, 1_000);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(job).toHaveBeenCalledTimes(1);
    release();
    await vi.advanceTimersByTimeAsync(999);
    expect(job).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(job).toHaveBeenCalledTimes(2);
    stop();
  });

  it('stopped while a run awaits its job, schedules nothing more', async () => {
    let release: () => void = () => {};
    const job = vi.fn(() => new Promise<void>((r) => (release = r)));
    const stop = pollWithBackoff(job, 1_000);
    stop();
    release();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(job).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stopped between runs cancels the scheduled run', async () => {
    const { job } = recorder([true]);
    const stop = pollWithBackoff(job, 1_000);
    await vi.advanceTimersByTimeAsync(10);
    stop();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(job).toHaveBeenCalledTimes(1);
  });
});
