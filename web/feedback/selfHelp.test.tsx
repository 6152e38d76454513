import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../app/testBridge';
import { BreathingCard, breathLabel } from './BreathingCard';
import { SelfHelpModal } from './SelfHelpModal';

const NOW = Date.UTC(2026, 4, 13, 9, 30);
let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  bridge = installBridgeDouble({ submit_feedback: () => null });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// By text: the backdrop is itself a button labelled "Chiudi".
const click = (name: string) => fireEvent.click(screen.getByText(name, { selector: 'button' }));
const step = (seconds: number) => act(() => vi.advanceTimersByTimeAsync(seconds * 1000));
const failFeedback = () => {
  bridge.handlers.submit_feedback = () => {
    throw 'POST /feedback: 503 Service Unavailable';
  };
  return vi.spyOn(console, 'warn').mockImplementation(() => {});
};

describe('breathLabel', () => {
  it.each([
    [60, 'Inspira…'],
    [56, 'Inspira…'],
    [55, 'Espira…'],
    [51, 'Espira…'],
    [50, 'Inspira…'],
    [5, 'Espira…'],
    [1, 'Espira…'],
  ])('with %d s left reads %s', (remaining, label) => {
    expect(breathLabel(remaining)).toBe(label);
  });
});

describe('BreathingCard', () => {
  it('counts down one minute and asks whether it helped', async () => {
    render(<BreathingCard />);
    expect(screen.queryByText('Non ora')).toBeNull();
    click('Inizia — 1 minuto');
    expect(screen.getByText('60s')).toBeInTheDocument();
    expect(screen.getByText('Inspira…')).toBeInTheDocument();
    await step(5);
    expect(screen.getByText('55s')).toBeInTheDocument();
    expect(screen.getByText('Espira…')).toBeInTheDocument();
    await step(54);
    expect(screen.getByText('1s')).toBeInTheDocument();
    await step(1);
    expect(screen.getByText('Fatto ✓')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Chiudi' })).toBeNull();
    click('Sì');
    expect(screen.getByText('Grazie — registrato.')).toBeInTheDocument();
    await step(0);
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: new Date(NOW + 60_000).toISOString(), kind: 'momentary', agreed: true, variant: 'breathing_v1' },
    ]);
    // The timer has stopped with the exercise.
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stops its timer when it goes away', () => {
    const { unmount } = render(<BreathingCard />);
    click('Inizia — 1 minuto');
    // React's own zero-delay work (the focus move) runs first.
    act(() => vi.advanceTimersByTime(0));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('offers the close action at every stage when given one', async () => {
    const onClose = vi.fn();
    render(<BreathingCard onClose={onClose} />);
    click('Non ora');
    click('Inizia — 1 minuto');
    await step(60);
    click('Chiudi');
    click('No');
    click('Chiudi');
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('thanks the user even when the answer cannot be sent', async () => {
    const warn = failFeedback();
    render(<BreathingCard />);
    click('Inizia — 1 minuto');
    await step(60);
    click('No');
    await step(0);
    expect(screen.getByText('Grazie — registrato.')).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('pemo: feedback respiro fallito:', 'POST /feedback: 503 Service Unavailable');
  });
});

describe('SelfHelpModal', () => {
  it('notes the moment the user marks', async () => {
    const onClose = vi.fn();
    render(<SelfHelpModal onClose={onClose} />);
    expect(screen.getByText('Ci sono. Cosa ti serve adesso?')).toBeInTheDocument();
    click('Segna solo il momento');
    expect(screen.getByText('Come stai adesso?')).toBeInTheDocument();
    click('Teso');
    expect(screen.getByText('Registrato — grazie. Ne tengo conto.')).toBeInTheDocument();
    await step(0);
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: new Date(NOW).toISOString(), kind: 'momentary', perceivedLoad: 2, selfInitiated: true },
    ]);
    click('Chiudi');
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('marks breathing started here as self-initiated', async () => {
    render(<SelfHelpModal onClose={() => {}} />);
    click('1 minuto di respiro');
    click('Inizia — 1 minuto');
    await step(60);
    click('Sì');
    await step(0);
    expect(bridge.callsOf('submit_feedback')[0]).toMatchObject({ variant: 'breathing_v1', selfInitiated: true });
  });

  it('closes from the dimmed area and keys on it, not from inside', () => {
    const onClose = vi.fn();
    const { container } = render(<SelfHelpModal onClose={onClose} />);
    const backdrop = container.querySelector('.modal-backdrop')!;
    fireEvent.click(screen.getByText('Ci sono. Cosa ti serve adesso?'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(backdrop);
    fireEvent.keyDown(backdrop, { key: 'Enter' });
    click('Chiudi');
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it('writes a failed mark to the console only', async () => {
    const warn = failFeedback();
    render(<SelfHelpModal onClose={() => {}} />);
    click('Segna solo il momento');
    click('Tranquillo');
    await step(0);
    expect(screen.getByText('Registrato — grazie. Ne tengo conto.')).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith(
      'pemo: submit momento auto-dichiarato fallito:',
      'POST /feedback: 503 Service Unavailable',
    );
  });
});
