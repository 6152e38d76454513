import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from './testBridge';
import { UPDATE_CHECK_INTERVAL_MS, UpdateBanner } from './UpdateBanner';
import { VersionBadge } from './VersionBadge';

describe('UpdateBanner', () => {
  let bridge: BridgeDouble;
  let offered: unknown;

  beforeEach(() => {
    vi.useFakeTimers();
    offered = null;
    bridge = installBridgeDouble({
      'plugin:updater|check': () => {
        if (offered instanceof Error) throw offered.message;
        return offered;
      },
      'plugin:updater|download_and_install': () => null,
      'plugin:process|restart': () => null,
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
  const checks = () => bridge.callsOf('plugin:updater|check').length;

  async function mount() {
    const view = render(<UpdateBanner />);
    await flush();
    return view;
  }

  it('shows nothing without an update, and checks every 30 minutes and on focus', async () => {
    const view = await mount();
    expect(view.container).toBeEmptyDOMElement();
    expect(checks()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(checks()).toBe(2);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(checks()).toBe(3);
    view.unmount();
    window.dispatchEvent(new Event('focus'));
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(checks()).toBe(3);
  });

  it('offers an update with its texts', async () => {
    offered = { version: '1.12.0', rid: 7 };
    await mount();
    const banner = screen.getByRole('status');
    expect(banner).toHaveClass('update-banner');
    expect(banner.querySelector('.update-text')).toHaveTextContent(/^Aggiornamento disponibile \(v1\.12\.0\)$/);
    expect(banner.querySelector('.update-actions')).toContainElement(screen.getByRole('button', { name: 'Installa' }));
    expect(screen.getByRole('button', { name: 'Più tardi' })).toHaveClass('link-button');
  });

  it('a failing or empty check keeps the update on offer', async () => {
    offered = { version: '1.12.0' };
    await mount();
    offered = new Error('updater non disponibile');
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await flush();
    offered = null;
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent('Aggiornamento disponibile (v1.12.0)');
  });

  it('a failing first check is silent', async () => {
    offered = new Error('plugin non registrato');
    const view = await mount();
    expect(view.container).toBeEmptyDOMElement();
  });

  it('"Più tardi" hides that version until another one is offered', async () => {
    offered = { version: '1.12.0' };
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Più tardi' }));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    offered = { version: '1.12.1' };
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(screen.getByRole('status')).toHaveTextContent('Aggiornamento disponibile (v1.12.1)');
  });

  it('installs the offered update and restarts', async () => {
    offered = { version: '1.12.0', rid: 7 };
    let finish: () => void = () => {};
    bridge.handlers['plugin:updater|download_and_install'] = () => new Promise<void>((r) => (finish = r));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Installa' }));
    const busy = screen.getByRole('button', { name: 'Installazione...' });
    expect(busy).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Più tardi' })).toBeDisabled();
    fireEvent.click(busy);
    finish();
    await flush();
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([{ rid: 7 }]);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
  });

  it.each([
    ['download_and_install', 'plugin:updater|download_and_install', 'firma non valida'],
    ['restart', 'plugin:process|restart', 'riavvio negato'],
  ])('a failed %s shows the error and re-enables the buttons', async (_step, cmd, text) => {
    offered = { version: '1.12.0', rid: 7 };
    bridge.handlers[cmd] = () => {
      throw text;
    };
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Installa' }));
    await flush();
    expect(screen.getByRole('status').querySelector('.update-text')).toHaveTextContent(
      `Aggiornamento disponibile (v1.12.0) — non riuscito: ${text}`,
    );
    expect(screen.getByRole('button', { name: 'Installa' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Più tardi' })).toBeEnabled();
  });

  it('drops an install error once another version is offered, and keeps it for the same one', async () => {
    offered = { version: '1.12.0', rid: 7 };
    bridge.handlers['plugin:updater|download_and_install'] = () => {
      throw 'download fallito';
    };
    await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Installa' }));
    await flush();
    const text = () => screen.getByRole('status').querySelector('.update-text');
    expect(text()).toHaveTextContent('— non riuscito: download fallito');
    offered = { version: '1.12.0', rid: 8 };
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(text()).toHaveTextContent('(v1.12.0) — non riuscito: download fallito');
    offered = { version: '1.12.1', rid: 9 };
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL_MS));
    expect(text()).toHaveTextContent(/^Aggiornamento disponibile \(v1\.12\.1\)$/);
  });
});

describe('VersionBadge', () => {
  it('shows the running version', async () => {
    installBridgeDouble({ 'plugin:app|version': () => '1.11.7' });
    render(<VersionBadge />);
    expect(await screen.findByText('v1.11.7')).toHaveClass('version-badge');
  });

  it('shows nothing when the version cannot be read', async () => {
    const bridge = installBridgeDouble({
      'plugin:app|version': () => {
        throw 'negato';
      },
    });
    const view = render(<VersionBadge />);
    await act(async () => {});
    expect(bridge.callsOf('plugin:app|version')).toHaveLength(1);
    expect(view.container).toBeEmptyDOMElement();
  });
});
