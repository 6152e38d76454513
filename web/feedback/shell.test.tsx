import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig } from '../app/config';
import { MainShell } from '../app/MainShell';
import { installBridgeDouble, type BridgeDouble } from '../app/testBridge';
import { loadLazyParts } from '../app/testLazy';
import './shell';

let bridge: BridgeDouble;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 4, 13, 19, 0));
  bridge = installBridgeDouble({
    get_wellbeing: () => [],
    get_learning_state: () => ({ should_ask_end_of_day: true, should_ask_missed_help: true }),
    get_day_review: () => ({ episodes: [] }),
    sync_prompt_stats: () => null,
    'plugin:notification|is_permission_granted': () => false,
    'plugin:notification|request_permission': () => 'denied',
  });
});
afterEach(() => vi.useRealTimers());

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('feedback overlays in the main shell', () => {
  it('opens the self-help corner on the tray event and closes it', async () => {
    render(<MainShell config={builtInConfig()} onSignedOut={() => {}} />);
    await settle();
    await act(async () => bridge.emit('self-help'));
    await loadLazyParts();
    expect(screen.getByText('Ci sono. Cosa ti serve adesso?')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Chiudi', { selector: 'button' }));
    expect(screen.queryByText('Ci sono. Cosa ti serve adesso?')).toBeNull();
  });

  it('lays the missed-help question over the day review, both over the cards', async () => {
    const { container } = render(<MainShell config={builtInConfig()} onSignedOut={() => {}} />);
    await settle();
    await act(async () => bridge.emit('intervention', { id: 'iv-1', message_text: 'Una pausa?' }));
    await settle();
    const layers = [...container.querySelectorAll('.toast-stack, .modal-layer')].map((el) => el.textContent);
    expect(layers).toHaveLength(3);
    expect(layers[0]).toContain('Una pausa?');
    expect(layers[1]).toContain('Il riepilogo di oggi non è ancora pronto');
    expect(layers[2]).toContain('C\'è stato un momento oggi');
  });
});
