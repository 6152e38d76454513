import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble, type CommandHandler } from '../app/testBridge';
import { historyWindow } from './history';
import { TrendView } from './TrendView';

const NOW = new Date(2026, 4, 10, 15, 30, 0);
const minutesAgo = (m: number) => new Date(NOW.getTime() - m * 60_000).toISOString();

function point(recorded_at: string) {
  return { recorded_at, focus_index: 0.5, stress_index: 0.3, exec_paralysis_index: 0.1, is_at_risk: false };
}

function summary(trend: unknown[]) {
  return [{ wellbeing_band: 'sereno', focus_index: 0.5, stress_index: 0.3, exec_paralysis_index: 0.1, trend }];
}

function day(giorno: string, campioni: number) {
  return { giorno, focus_medio: 0.5, stress_medio: 0.3, exec_medio: 0.1, campioni_a_rischio: 0, campioni };
}

let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => {
  vi.useRealTimers();
});

async function mount(handlers: Record<string, CommandHandler>) {
  bridge = installBridgeDouble({
    get_wellbeing: () => summary([point(minutesAgo(10))]),
    get_daily_wellbeing: () => [],
    get_current_indices: () => ({ focus_index: 0.4567, stress_index: 1.2, exec_paralysis_index: 0 }),
    ...handlers,
  });
  const view = render(<TrendView />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  return view;
}

const chartPoints = (container: HTMLElement) =>
  Array.from(container.querySelectorAll('.view > .chart-wrap path')).map((p) => p.getAttribute('d'));

describe('TrendView', () => {
  it('reads the full trend once and draws the last 4 hours first', async () => {
    const view = await mount({
      get_wellbeing: () => summary([point(minutesAgo(10)), point(minutesAgo(300))]),
    });
    expect(bridge.callsOf('get_wellbeing')).toEqual([{ trendCount: 2000 }]);
    expect(screen.getByRole('button', { name: 'Ultime 4 ore' })).toHaveClass('tab', 'active');
    // One point in range: every series starts and ends at the left edge.
    expect(chartPoints(view.container)[0]).toBe('M26.0 92.0');
    fireEvent.click(screen.getByRole('button', { name: 'Tutto' }));
    expect(chartPoints(view.container)[0]).toBe('M26.0 92.0 L348.0 92.0');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(1);
  });

  it('with nothing in the last 4 hours draws only the empty text', async () => {
    const view = await mount({ get_wellbeing: () => summary([point(minutesAgo(241))]) });
    expect(view.container.querySelector('.view > .chart-wrap')).toBeNull();
    expect(screen.getAllByText('Nessuno storico ancora.')).toHaveLength(1);
  });

  it('says when there is no data yet', async () => {
    await mount({ get_wellbeing: () => [] });
    expect(
      screen.getByText('Nessun dato ancora: il primo campione arriva dopo qualche minuto di monitoraggio.'),
    ).toBeInTheDocument();
    expect(screen.queryByText('Andamento nel tempo')).toBeNull();
  });

  it('a failure shows its text while the history and the output panel still work', async () => {
    const view = await mount({
      get_wellbeing: () => {
        throw 'Nessuna sessione attiva';
      },
      get_daily_wellbeing: () => [day('2026-05-09', 1000), day('2026-05-10', 234)],
    });
    expect(screen.getByText('Nessuna sessione attiva')).toHaveClass('error');
    expect(screen.queryByText('Lettura in corso...')).toBeNull();
    expect(screen.getByText('2 giornate · 1.234 campioni riassunti')).toHaveClass('log-note');
    expect(view.container.querySelector('.output-nums')).not.toBeNull();
  });

  it('is loading until the trend arrives, and drops a late reply', async () => {
    let answer: (v: unknown) => void = () => {};
    const view = await mount({ get_wellbeing: () => new Promise((r) => (answer = r)) });
    expect(screen.getByText('Lettura in corso...')).toBeInTheDocument();
    view.unmount();
    answer(summary([]));
    await act(() => vi.advanceTimersByTimeAsync(0));
  });
});

// The range as the screen shows it: the dates in pieces of their own.
const shownRange = (text: string) =>
  screen.getByText((_, el) => el?.classList.contains('hint') === true && el.textContent === text);

describe('DailyHistory', () => {
  it('pages back seven days at a time and reads each window', async () => {
    await mount({});
    const current = historyWindow(0, NOW);
    const previous = historyWindow(1, NOW);
    expect(bridge.callsOf('get_daily_wellbeing')).toEqual([current]);
    expect(shownRange(`${current.from} → ${current.to}`)).toBeInTheDocument();
    expect(screen.getByText(/^Nessun dato in questo intervallo\./)).toBeInTheDocument();
    const next = screen.getByRole('button', { name: 'Giorni successivi →' });
    expect(next).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: '← Giorni precedenti' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf('get_daily_wellbeing')).toEqual([current, previous]);
    expect(shownRange(`${previous.from} → ${previous.to}`)).toBeInTheDocument();
    expect(next).toBeEnabled();
    fireEvent.click(next);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsOf('get_daily_wellbeing')).toEqual([current, previous, current]);
    expect(next).toBeDisabled();
  });

  it('drops the reply of a window that is no longer shown', async () => {
    const answers: Array<(v: unknown) => void> = [];
    await mount({ get_daily_wellbeing: () => new Promise((r) => answers.push(r)) });
    fireEvent.click(screen.getByRole('button', { name: '← Giorni precedenti' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    answers[0]([day('2026-05-10', 5)]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Lettura in corso...')).toBeInTheDocument();
    answers[1](null);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText(/^Nessun dato in questo intervallo\./)).toBeInTheDocument();
  });

  it('shows a failure in place of the chart and keeps the pager', async () => {
    await mount({
      get_daily_wellbeing: () => {
        throw 'POST /rpc/get_own_daily_wellbeing: 503 Service Unavailable';
      },
    });
    expect(
      screen.getByText('Storico non disponibile: POST /rpc/get_own_daily_wellbeing: 503 Service Unavailable'),
    ).toHaveClass('hint');
    expect(screen.getByRole('button', { name: '← Giorni precedenti' })).toBeEnabled();
  });

  it('draws one point per day', async () => {
    const view = await mount({ get_daily_wellbeing: () => [day('2026-05-08', 1), day('2026-05-10', 2)] });
    const card = view.container.querySelector('section.card')!;
    expect(card.querySelector('path')!.getAttribute('d')).toBe('M26.0 92.0 L348.0 92.0');
    expect(card.querySelector('svg')).toHaveAttribute(
      'aria-label',
      'Storico di focus, stress e blocco esecutivo nel tempo',
    );
  });
});

describe('OutputPanel', () => {
  it('writes two decimals, reads every 5 s and keeps the numbers on failure', async () => {
    const view = await mount({});
    const values = () => Array.from(view.container.querySelectorAll('.output-val')).map((v) => v.textContent);
    expect(values()).toEqual(['0.46', '1.00', '0.00']);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(1);
    bridge.handlers.get_current_indices = () => {
      throw 'Consenso non ancora dato';
    };
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(bridge.callsOf('get_current_indices')).toHaveLength(2);
    expect(values()).toEqual(['0.46', '1.00', '0.00']);
    expect(view.container.querySelector('.error')).toBeNull();
    bridge.handlers.get_current_indices = () => ({ focus_index: 0.1, stress_index: 0.2, exec_paralysis_index: 0.3 });
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(values()).toEqual(['0.10', '0.20', '0.30']);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(bridge.callsOf('get_current_indices')).toHaveLength(3);
  });

  it('is reading until a first success', async () => {
    const view = await mount({
      get_current_indices: () => {
        throw 'Consenso non ancora dato';
      },
    });
    expect(view.container.querySelector('.output-panel')).toHaveTextContent('Lettura in corso...');
  });
});
