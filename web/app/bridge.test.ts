import { afterEach, describe, expect, it, vi } from 'vitest';
import { nativeBridge } from './bridge';

describe('native bridge', () => {
  afterEach(() => {
    delete window.webkit;
  });

  it('posts {cmd, args} and resolves with the reply read from its text, members in order', async () => {
    const postMessage = vi.fn().mockResolvedValue('{"z":1,"a":{"y":null,"b":"x"}}');
    window.webkit = { messageHandlers: { pemo: { postMessage } } };
    const reply = await nativeBridge.invoke<Record<string, unknown>>('get_config');
    expect(reply).toEqual({ z: 1, a: { y: null, b: 'x' } });
    expect(Object.keys(reply)).toEqual(['z', 'a']);
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'get_config', args: {} });
  });

  it.each([
    ['an Error', new Error('Nessuna sessione attiva')],
    ['a text', 'Nessuna sessione attiva'],
  ])('rejects with the error text when the native side rejects with %s', async (_, reason) => {
    window.webkit = { messageHandlers: { pemo: { postMessage: vi.fn().mockRejectedValue(reason) } } };
    await expect(nativeBridge.invoke('get_wellbeing', { trendCount: 2000 })).rejects.toBe(
      'Nessuna sessione attiva',
    );
  });

  it('delivers events to current listeners only', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const unlistenA = await nativeBridge.listen('self-help', a);
    await nativeBridge.listen('self-help', b);
    window.__pemoEmit!('self-help', null);
    unlistenA();
    window.__pemoEmit!('self-help', null);
    window.__pemoEmit!('other', 1);
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledWith(null);
  });
});
