import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../app/testBridge';
import { CHOICE_KEY, ConfounderCard, DEFERRED_KEY, DISMISSED_KEY } from './ConfounderCard';
import { EVENTS_KEY, LIGHT_UNTIL_KEY, readPromptEvents, resetPromptRecording } from './promptStats';

const NOW = Date.UTC(2026, 4, 13, 10, 0);
const TODAY = '2026-05-13';
const HEADING = 'Oggi qualcosa può falsare le letture?';
const ls = window.localStorage;

let bridge: BridgeDouble;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  resetPromptRecording();
  bridge = installBridgeDouble({ set_context_adjusted: () => null });
});
afterEach(() => vi.useRealTimers());

const sent = () => bridge.callsOf('set_context_adjusted').map((a) => a.value);
const choice = (date: string, category: string) => ls.setItem(CHOICE_KEY, JSON.stringify({ date, category }));
const chip = (label: string) => screen.getByRole('button', { name: label });

describe('ConfounderCard visibility', () => {
  it.each([
    ['anomaly, nothing stored', true, () => {}, true],
    ['no anomaly, nothing stored', false, () => {}, false],
    ['no anomaly, a choice today', false, () => choice(TODAY, 'poor_sleep'), true],
    ['dismissed today', true, () => ls.setItem(DISMISSED_KEY, TODAY), false],
    ['dismissed yesterday', true, () => ls.setItem(DISMISSED_KEY, '2026-05-12'), true],
    ['deferred to later', true, () => ls.setItem(DEFERRED_KEY, new Date(NOW + 60_000).toISOString()), false],
    ['deferred to a past time', true, () => ls.setItem(DEFERRED_KEY, new Date(NOW - 1).toISOString()), true],
    ['unreadable deferral', true, () => ls.setItem(DEFERRED_KEY, 'dopo'), true],
    ['light mode', true, () => ls.setItem(LIGHT_UNTIL_KEY, String(NOW + 1000)), false],
    ['light mode with a choice today', true, () => {
      ls.setItem(LIGHT_UNTIL_KEY, String(NOW + 1000));
      choice(TODAY, 'unwell');
    }, true],
  ])('%s: shown %s', (_name, anomaly, setup, shown) => {
    setup();
    render(<ConfounderCard anomaly={anomaly} />);
    expect(screen.queryByText(HEADING) !== null).toBe(shown);
    // Only a card the user actually saw counts as offered.
    expect(readPromptEvents().filter((e) => e.kind === 'shown')).toHaveLength(shown ? 1 : 0);
  });

  it('shows when the anomaly becomes known after mounting', () => {
    const { rerender } = render(<ConfounderCard anomaly={false} />);
    expect(screen.queryByText(HEADING)).toBeNull();
    rerender(<ConfounderCard anomaly />);
    expect(screen.getByText(HEADING)).toBeInTheDocument();
    expect(readPromptEvents()).toEqual([{ t: NOW, kind: 'shown' }]);
  });

  it('goes quiet for a week when mostly ignored, recording the showing first', () => {
    const old = NOW - 3_600_000;
    ls.setItem(
      EVENTS_KEY,
      JSON.stringify([
        ...Array.from({ length: 8 }, () => ({ t: old, kind: 'shown' })),
        ...Array.from({ length: 3 }, () => ({ t: old, kind: 'answered' })),
      ]),
    );
    render(<ConfounderCard />);
    expect(screen.queryByText(HEADING)).toBeNull();
    expect(readPromptEvents().filter((e) => e.kind === 'shown')).toHaveLength(9);
    expect(ls.getItem(LIGHT_UNTIL_KEY)).toBe(String(NOW + 604_800_000));
  });
});

describe('ConfounderCard choices', () => {
  it('restores today\'s choice and tells the native side', () => {
    choice(TODAY, 'alcohol');
    render(<ConfounderCard anomaly={false} />);
    expect(chip('Alcol / postumi')).toHaveClass('chip', 'on');
    expect(screen.getByText(/^Registrato ✓ — Pemo ne terrà conto/)).toBeInTheDocument();
    expect(screen.queryByText('Niente, tutto normale')).toBeNull();
    expect(sent()).toEqual([true]);
  });

  it('removes yesterday\'s choice on the next UTC day and sends false', () => {
    choice('2026-05-12', 'alcohol');
    render(<ConfounderCard />);
    expect(ls.getItem(CHOICE_KEY)).toBeNull();
    expect(screen.getByText('Niente, tutto normale')).toBeInTheDocument();
    expect(sent()).toEqual([false]);
  });

  it('selects, moves and clears a category', () => {
    render(<ConfounderCard />);
    fireEvent.click(chip('Ho dormito poco o male'));
    expect(JSON.parse(ls.getItem(CHOICE_KEY)!)).toEqual({ date: TODAY, category: 'poor_sleep' });
    fireEvent.click(chip('Allenamento intenso'));
    expect(JSON.parse(ls.getItem(CHOICE_KEY)!)).toEqual({ date: TODAY, category: 'intense_exercise' });
    expect(chip('Ho dormito poco o male')).not.toHaveClass('on');
    fireEvent.click(chip('Allenamento intenso'));
    expect(ls.getItem(CHOICE_KEY)).toBeNull();
    expect(screen.getByText('Più tardi')).toBeInTheDocument();
    expect(sent()).toEqual([false, true, true, false]);
    expect(readPromptEvents().map((e) => e.kind)).toEqual(['shown', 'answered']);
  });

  it('clearing a choice without an anomaly hides the card', () => {
    choice(TODAY, 'cycle');
    render(<ConfounderCard anomaly={false} />);
    fireEvent.click(chip('Ciclo / recupero basso'));
    expect(screen.queryByText(HEADING)).toBeNull();
  });

  it.each([
    ['Niente, tutto normale', DISMISSED_KEY, TODAY],
    ['Più tardi', DEFERRED_KEY, new Date(NOW + 7_200_000).toISOString()],
  ])('"%s" hides the card and stores %s', (label, key, value) => {
    render(<ConfounderCard />);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(screen.queryByText(HEADING)).toBeNull();
    expect(ls.getItem(key)).toBe(value);
    expect(readPromptEvents().map((e) => e.kind)).toEqual(['shown', 'answered']);
  });

  it('keeps its state when the flag cannot be sent', async () => {
    bridge.handlers.set_context_adjusted = () => {
      throw 'bridge non disponibile';
    };
    render(<ConfounderCard />);
    fireEvent.click(chip('Gravidanza'));
    await act(async () => {});
    expect(chip('Gravidanza')).toHaveClass('on');
  });
});
