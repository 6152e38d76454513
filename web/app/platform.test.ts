import { describe, expect, it, vi } from 'vitest';
import {
  checkUpdate,
  downloadAndInstall,
  isPermissionGranted,
  notify,
  requestPermission,
  restartApp,
  subscribe,
} from './bridge';
import { installBridgeDouble } from './testBridge';

describe('platform calls over invoke', () => {
  it.each([
    [null, null],
    [undefined, null],
    [{ rid: 1 }, null],
    [{ version: 12 }, null],
    [{ version: '1.12.0', rid: 4, body: 'note' }, { version: '1.12.0', rid: 4, body: 'note' }],
  ])('checkUpdate reads %j as %j', async (reply, update) => {
    const bridge = installBridgeDouble({ 'plugin:updater|check': () => reply });
    await expect(checkUpdate()).resolves.toEqual(update);
    expect(bridge.callsOf('plugin:updater|check')).toEqual([{}]);
  });

  it('installs the very update that the check offered, then restarts', async () => {
    const bridge = installBridgeDouble({
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    });
    await downloadAndInstall({ version: '1.12.0', rid: 9 });
    await restartApp();
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:updater|download_and_install', { rid: 9 }],
      ['plugin:process|restart', {}],
    ]);
  });

  it.each([
    [true, true],
    [false, false],
    [null, false],
  ])('isPermissionGranted reads %j as %s', async (reply, granted) => {
    installBridgeDouble({ 'plugin:notification|is_permission_granted': () => reply });
    await expect(isPermissionGranted()).resolves.toBe(granted);
  });

  it('asks for the permission and notifies with a title and body', async () => {
    const bridge = installBridgeDouble({
      'plugin:notification|request_permission': () => 'granted',
      'plugin:notification|notify': () => null,
    });
    await expect(requestPermission()).resolves.toBe('granted');
    await notify('Pemo', 'Fai una pausa');
    expect(bridge.callsOf('plugin:notification|notify')).toEqual([
      { options: { title: 'Pemo', body: 'Fai una pausa' } },
    ]);
  });

  it('passes the native error text of a refused call', async () => {
    installBridgeDouble({
      'plugin:process|restart': () => {
        throw 'comando non permesso';
      },
    });
    await expect(restartApp()).rejects.toBe('comando non permesso');
  });
});

describe('subscribe', () => {
  it('an unsubscribe before the subscription settles still takes effect', async () => {
    const bridge = installBridgeDouble();
    const handler = vi.fn();
    const stop = subscribe('self-help', handler);
    stop();
    await Promise.resolve();
    await Promise.resolve();
    bridge.emit('self-help');
    expect(handler).not.toHaveBeenCalled();
    expect(bridge.listenerCount('self-help')).toBe(0);
  });
});
