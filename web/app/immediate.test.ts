import { describe, expect, it, vi } from 'vitest';
import { installImmediate } from './immediate';

type Listener = (event: { source: unknown; data: unknown; stopImmediatePropagation(): void }) => void;

// A window that delivers posted messages on a later turn, like a browser's.
function fakeWindow() {
  const listeners: Listener[] = [];
  const stopped: unknown[] = [];
  const target = {
    setImmediate: undefined as unknown,
    addEventListener: (_type: string, listener: Listener) => listeners.push(listener),
    deliver(source: unknown, data: unknown) {
      for (const l of listeners) l({ source, data, stopImmediatePropagation: () => stopped.push(data) });
    },
    postMessage(data: unknown) {
      setTimeout(() => target.deliver(target, data), 0);
    },
  };
  return { target, stopped };
}

describe('installImmediate', () => {
  it('runs each task on a later turn, in the order given, through a message to the window itself', async () => {
    vi.useFakeTimers();
    const { target, stopped } = fakeWindow();
    installImmediate(target as never);
    const ran: number[] = [];
    const setImmediate = target.setImmediate as (task: () => void) => void;
    setImmediate(() => ran.push(1));
    setImmediate(() => ran.push(2));
    expect(ran).toEqual([]);
    await vi.runAllTimersAsync();
    expect(ran).toEqual([1, 2]);
    // The page's other message listeners never see these messages.
    expect(stopped).toHaveLength(2);
    vi.useRealTimers();
  });

  it('ignores messages from other windows and other messages', () => {
    const { target, stopped } = fakeWindow();
    installImmediate(target as never);
    const task = vi.fn();
    const setImmediate = target.setImmediate as (task: () => void) => void;
    setImmediate(task);
    target.deliver({}, 'pemo:immediate');
    target.deliver(target, 'something else');
    expect(task).not.toHaveBeenCalled();
    expect(stopped).toEqual([]);
    target.deliver(target, 'pemo:immediate');
    expect(task).toHaveBeenCalledOnce();
  });

  it('keeps a setImmediate the engine already has', () => {
    const own = () => {};
    const { target } = fakeWindow();
    target.setImmediate = own;
    installImmediate(target as never);
    expect(target.setImmediate).toBe(own);
  });
});
