import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig } from '../app/config';
import { MainShell } from '../app/MainShell';
import { shellParts } from '../app/shellParts';
import { installBridgeDouble, type BridgeDouble, type CommandHandler } from '../app/testBridge';
import { loadLazyParts } from '../app/testLazy';
import { resetPromptRecording } from '../feedback/promptStats';
import { MetricRow } from './MetricRow';
import { presenceText } from './PemoPresence';
import { TodayView } from './TodayView';
import { TrendView } from './TrendView';

const NOW = new Date(2026, 4, 10, 15, 30, 0);
const CARD_HEADING = 'Oggi qualcosa può falsare le letture?';
const BREATHING_OFFER = 'Ti va 1 minuto di respiro guidato?';

const indices = (focus: number, stress = 0.5, exec = 0.25) => ({
  focus_index: focus,
  stress_index: stress,
  exec_paralysis_index: exec,
  dopamine_foraging_index: 0.1,
  away: false,
});

const wellbeing = (band?: string) => (band === undefined ? [] : [{ wellbeing_band: band, trend: [] }]);

let bridge: BridgeDouble;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
  resetPromptRecording();
});
afterEach(() => {
  vi.useRealTimers();
});

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function mount(handlers: Record<string, CommandHandler> = {}) {
  bridge = installBridgeDouble({
    get_current_indices: () => indices(0.5),
    get_wellbeing: () => wellbeing('sereno'),
    get_learning_state: () => ({ ai_persona: 'coach' }),
    get_intervention_quality: () => ({ window_days: 30 }),
    set_context_adjusted: () => null,
    get_device_states: () => [],
    get_device_id: () => 'own-device',
    ...handlers,
  });
  const onSelfHelp = vi.fn();
  const view = render(<TodayView onSelfHelp={onSelfHelp} />);
  await loadLazyParts();
  await settle();
  return { view, onSelfHelp };
}

const bars = (container: HTMLElement) =>
  Array.from(container.querySelectorAll('.metric-row')).map((r) => [
    r.querySelector('.metric-label')!.textContent,
    (r.querySelector('.metric-fill') as HTMLElement).style.width,
  ]);

describe('MetricRow', () => {
  it.each([
    [0, '0%'],
    [1, '100%'],
    [0.125, '13%'],
    [1.4, '100%'],
    [-0.1, '0%'],
  ])('%s fills %s', (value, percent) => {
    const { container } = render(<MetricRow label="Focus" value={value} />);
    expect(container.querySelector('.metric-label')).toHaveTextContent(`Focus${percent}`);
    expect((container.querySelector('.metric-fill') as HTMLElement).style.width).toBe(percent);
    // A meter (a measurement, not a task's progress) named by its label,
    // with its value; the label and figure stay text for reading by line.
    expect(screen.queryByRole('progressbar')).toBeNull();
    const bar = screen.getByRole('meter', { name: 'Focus' });
    expect(screen.getByText(percent)).toBeVisible();
    expect(bar).toHaveAttribute('aria-valuenow', percent.replace('%', ''));
    // Read out as the screen writes it.
    expect(bar).toHaveAttribute('aria-valuetext', percent);
    expect([bar.getAttribute('aria-valuemin'), bar.getAttribute('aria-valuemax')]).toEqual(['0', '100']);
  });
});

describe('presenceText', () => {
  it.each([
    ['sereno', 'Sto monitorando — tutto sereno.'],
    ['attenzione', "Sto monitorando — ti tengo d'occhio, momento un po' carico."],
    ['a_rischio', 'Sto monitorando — sono qui, se vuoi fermiamoci un attimo.'],
    ['altro', null],
    ['constructor', null],
  ])('%s reads %j', (band, text) => {
    expect(presenceText(band)).toBe(text);
  });
});

describe('TodayView band', () => {
  it('a band other than serene shows its badge, the card and the breathing offer', async () => {
    const { view } = await mount({ get_wellbeing: () => wellbeing('attenzione') });
    const badge = view.container.querySelector('.band')!;
    expect(badge).toHaveClass('band-attenzione');
    expect(badge).toHaveTextContent('Attenzione');
    // A change of the card's band is read out, politely; the live figures are not.
    const line = screen.getByText("Sto monitorando — ti tengo d'occhio, momento un po' carico.");
    expect(line.closest('[aria-live]')).toHaveAttribute('aria-live', 'polite');
    expect(view.container.querySelector('.metric-row')!.closest('[aria-live]')).toBeNull();
    expect(screen.getByText(CARD_HEADING)).toBeInTheDocument();
    expect(bridge.callsOf('set_context_adjusted')).toEqual([{ value: false }]);

    fireEvent.click(screen.getByRole('button', { name: BREATHING_OFFER }));
    await loadLazyParts();
    expect(screen.queryByRole('button', { name: BREATHING_OFFER })).toBeNull();
    expect(screen.getByText('1 minuto di respiro')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Non ora' }));
    expect(screen.queryByText('1 minuto di respiro')).toBeNull();
    expect(screen.getByRole('button', { name: BREATHING_OFFER })).toBeInTheDocument();
  });

  it('the breathing card takes focus from its offer and gives it back on "Non ora"', async () => {
    await mount({ get_wellbeing: () => wellbeing('attenzione') });
    const offer = screen.getByRole('button', { name: BREATHING_OFFER });
    offer.focus();
    fireEvent.click(offer);
    await loadLazyParts();
    expect(screen.getByRole('heading', { name: '1 minuto di respiro' })).toHaveFocus();
    screen.getByRole('button', { name: 'Non ora' }).focus();
    fireEvent.click(screen.getByRole('button', { name: 'Non ora' }));
    expect(screen.getByRole('button', { name: BREATHING_OFFER })).toHaveFocus();
  });

  it.each([
    ['serene', () => wellbeing('sereno'), 'Sereno'],
    ['no data yet', () => wellbeing(), null],
    [
      'a failure',
      () => {
        throw 'Nessuna sessione attiva';
      },
      null,
    ],
  ])('%s: no card and no breathing offer', async (_, reply, badge) => {
    const { view } = await mount({ get_wellbeing: reply });
    expect(view.container.querySelector('.band')?.textContent ?? null).toBe(badge);
    expect(screen.queryByText(CARD_HEADING)).toBeNull();
    expect(screen.queryByRole('button', { name: BREATHING_OFFER })).toBeNull();
    expect(view.container.querySelector('.error')).toBeNull();
  });

  it('reads the band once per showing', async () => {
    await mount();
    await advance(300_000);
    // The presence card polls on its own; the view's read was the first call.
    expect(bridge.callsOf('get_wellbeing').every((a) => a.trendCount === 1)).toBe(true);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(1 + 1 + 5);
  });
});

describe('TodayView live indices', () => {
  it('reads at once and every 5 s, and stops when the view goes away', async () => {
    const { view } = await mount({ get_current_indices: () => indices(0.125, 1, 0) });
    expect(bars(view.container)).toEqual([
      ['Focus13%', '13%'],
      ['Stress100%', '100%'],
      ['Blocco esecutivo0%', '0%'],
    ]);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(1);
    await advance(5_000);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(2);
    view.unmount();
    await advance(60_000);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(2);
  });

  it('while the window is hidden keeps reading without drawing, and draws the last reading when shown', async () => {
    let focus = 0.5;
    const { view } = await mount({ get_current_indices: () => indices(focus) });
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    const changeTo = (state: DocumentVisibilityState) =>
      act(() => {
        visibility.mockReturnValue(state);
        document.dispatchEvent(new Event('visibilitychange'));
      });
    await changeTo('hidden');
    focus = 0.7;
    await advance(5_000);
    focus = 0.9;
    await advance(5_000);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(3);
    expect(bars(view.container)[0]).toEqual(['Focus50%', '50%']);
    await changeTo('visible');
    expect(bars(view.container)[0]).toEqual(['Focus90%', '90%']);

    // A failure after the last success: both are drawn, in that order.
    await changeTo('hidden');
    focus = 0.3;
    await advance(5_000);
    bridge.handlers.get_current_indices = () => {
      throw 'lettura fallita';
    };
    await advance(5_000);
    expect(view.container.querySelector('.error')).toBeNull();
    await changeTo('visible');
    expect(bars(view.container)[0]).toEqual(['Focus30%', '30%']);
    expect(screen.getByText('lettura fallita')).toHaveClass('error');
    visibility.mockRestore();
  });

  it('does not wait for a pending reading', async () => {
    await mount({ get_current_indices: () => new Promise(() => {}) });
    await advance(10_000);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(3);
  });

  it('a failure after a success keeps the bars and shows the error above them; a success clears it', async () => {
    const { view } = await mount();
    bridge.handlers.get_current_indices = () => {
      throw 'lettura fallita';
    };
    await advance(5_000);
    const error = screen.getByText('lettura fallita');
    expect(error).toHaveClass('error');
    const metrics = view.container.querySelector('.metrics')!;
    expect(error.compareDocumentPosition(metrics) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(bars(view.container)[0]).toEqual(['Focus50%', '50%']);
    bridge.handlers.get_current_indices = () => indices(0.9);
    await advance(5_000);
    expect(view.container.querySelector('.error')).toBeNull();
    expect(bars(view.container)[0]).toEqual(['Focus90%', '90%']);
  });

  it('without consent shows the text and keeps reading', async () => {
    await mount({
      get_current_indices: () => {
        throw 'Consenso non ancora dato';
      },
    });
    expect(screen.getByText('Consenso non ancora dato')).toHaveClass('error');
    expect(screen.getByText('Lettura in corso...')).toBeInTheDocument();
  });

  it('a slow reading does not overwrite a newer one', async () => {
    const answers: Array<(v: unknown) => void> = [];
    const { view } = await mount({ get_current_indices: () => new Promise((r) => answers.push(r)) });
    await advance(5_000);
    answers[1](indices(0.8));
    await settle();
    answers[0](indices(0.2));
    await settle();
    expect(bars(view.container)[0]).toEqual(['Focus80%', '80%']);
  });
});

describe('PemoPresence', () => {
  const avatar = (container: HTMLElement) => container.querySelector('.pemo-presence img')!;
  const line = (container: HTMLElement) => container.querySelector('.pemo-presence-text .hint')?.textContent ?? null;

  it('shows the persona of the learning state and the band of its own poll', async () => {
    let band = 'attenzione';
    const { view } = await mount({
      get_learning_state: () => ({ ai_persona: 'sidekick' }),
      get_wellbeing: () => wellbeing(band),
    });
    expect(avatar(view.container).getAttribute('src')).toContain('pemo-ragazzo');
    expect(view.container.querySelector('.pemo-presence-text b')).toHaveTextContent('Pemo');
    expect(line(view.container)).toBe("Sto monitorando — ti tengo d'occhio, momento un po' carico.");
    expect(bridge.callsOf('get_learning_state')).toHaveLength(1);
    band = 'a_rischio';
    await advance(60_000);
    expect(line(view.container)).toBe('Sto monitorando — sono qui, se vuoi fermiamoci un attimo.');
    expect((avatar(view.container) as HTMLElement).style.border).toBe('3px solid rgb(214, 69, 69)');
    // The badge keeps the view's one reading.
    expect(view.container.querySelector('.band')).toHaveTextContent('Attenzione');
  });

  it('adds a new line to the live region at each change of band, and only then', async () => {
    let band = 'sereno';
    const { view } = await mount({ get_wellbeing: () => wellbeing(band) });
    const lineElement = () => view.container.querySelector('.pemo-presence-text .hint');
    const region = lineElement()!.closest('[aria-live="polite"]')!;
    const added: string[] = [];
    new MutationObserver((records) => {
      for (const r of records) r.addedNodes.forEach((n) => added.push(n.textContent ?? ''));
    }).observe(region, { childList: true, subtree: true, characterData: true });
    const first = lineElement();
    await advance(60_000);
    // The same band: the same element, nothing added to the region.
    expect(lineElement()).toBe(first);
    band = 'a_rischio';
    await advance(60_000);
    expect(lineElement()).not.toBe(first);
    await settle();
    expect(added).toEqual(['Sto monitorando — sono qui, se vuoi fermiamoci un attimo.']);
    // The 5-second readings add nothing to it.
    await advance(15_000);
    expect(added).toHaveLength(1);
  });

  it('has the window announce a change of band once, and neither the first band nor a repeat', async () => {
    let band = 'sereno';
    await mount({ get_wellbeing: () => wellbeing(band) });
    const announced = () => bridge.callsOf('plugin:accessibility|announce').map((a) => a.message);
    await advance(60_000);
    expect(announced()).toEqual([]);
    band = 'attenzione';
    await advance(60_000);
    band = 'nessuna';
    await advance(60_000);
    await advance(60_000);
    expect(announced()).toEqual(["Sto monitorando — ti tengo d'occhio, momento un po' carico."]);
    band = 'sereno';
    await advance(60_000);
    expect(announced()).toEqual([
      "Sto monitorando — ti tengo d'occhio, momento un po' carico.",
      'Sto monitorando — tutto sereno.',
    ]);
  });

  it('keeps the line when the announcement fails', async () => {
    let band = 'sereno';
    const { view } = await mount({
      get_wellbeing: () => wellbeing(band),
      'plugin:accessibility|announce': () => {
        throw 'plugin:accessibility|announce not allowed';
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    band = 'a_rischio';
    await advance(60_000);
    expect(line(view.container)).toBe('Sto monitorando — sono qui, se vuoi fermiamoci un attimo.');
    expect(warn).toHaveBeenCalledWith(
      'pemo: annuncio del cambio di fascia fallito:',
      'plugin:accessibility|announce not allowed',
    );
    warn.mockRestore();
  });

  it('keeps the last band when a reply has none, and backs off after failures', async () => {
    const { view } = await mount({ get_wellbeing: () => wellbeing('a_rischio') });
    bridge.handlers.get_wellbeing = () => wellbeing();
    await advance(60_000);
    expect(line(view.container)).toBe('Sto monitorando — sono qui, se vuoi fermiamoci un attimo.');
    bridge.handlers.get_wellbeing = () => {
      throw 'rete assente';
    };
    await advance(60_000);
    const calls = bridge.callsOf('get_wellbeing').length;
    await advance(119_999);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(calls);
    await advance(1);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(calls + 1);
  });

  it.each([
    [
      'a failure',
      () => {
        throw 'GET /learning-state: 500 Internal Server Error';
      },
    ],
    ['a null reply', () => null],
  ])('%s keeps the default face and the serene line', async (_, learning) => {
    const { view } = await mount({ get_learning_state: learning, get_wellbeing: () => wellbeing() });
    expect(avatar(view.container).getAttribute('src')).toContain('pemo-face');
    expect(line(view.container)).toBe('Sto monitorando — tutto sereno.');
  });
});

describe('TodayView signal log and help', () => {
  it('opens the signal log, which follows the live readings, and closes it', async () => {
    let focus = 0.3;
    const { view } = await mount({ get_current_indices: () => indices(focus) });
    expect(view.container.querySelector('.modal')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Mostra log segnali' }));
    await loadLazyParts();
    await settle();
    const sent = () => view.container.querySelector('.log-nums')!.firstElementChild!.textContent;
    expect(sent()).toBe('Focus 0.30');
    focus = 0.7;
    await advance(5_000);
    expect(sent()).toBe('Focus 0.70');
    fireEvent.click(view.container.querySelector('.modal-close')!);
    expect(view.container.querySelector('.modal')).toBeNull();
  });

  it('asks for help through its button and ends with the quality report', async () => {
    const { view, onSelfHelp } = await mount();
    fireEvent.click(screen.getByRole('button', { name: 'Mi serve una mano ora' }));
    expect(onSelfHelp).toHaveBeenCalledTimes(1);
    expect(view.container.querySelector('section.view > section.view:last-child h2')).toHaveTextContent(
      'Qualità dei suggerimenti',
    );
    expect(bridge.callsOf('get_intervention_quality')).toHaveLength(1);
  });

  it('shows where the aggregate is', async () => {
    await mount();
    const hint = screen.getByText(/calcolo locale in tempo reale/);
    expect(hint).toHaveTextContent(
      "Solo questo dispositivo — calcolo locale in tempo reale. L'aggregato di tutti i tuoi dispositivi e l'andamento nel tempo sono in \"Andamento\".",
    );
    expect(
      screen.getByText('Aggiornato ogni 5 secondi, calcolato in locale su questo dispositivo.'),
    ).toBeInTheDocument();
  });
});

describe('TodayView in the main shell', () => {
  it('switching to "Andamento" and back reads the band and the persona again and restarts the timer', async () => {
    bridge = installBridgeDouble({
      get_current_indices: () => indices(0.5),
      get_wellbeing: () => wellbeing('sereno'),
      get_learning_state: () => ({}),
      get_intervention_quality: () => ({ window_days: 30 }),
      get_daily_wellbeing: () => [],
      set_context_adjusted: () => null,
      set_tray_status: () => null,
    });
    const parts = { ...shellParts, TodayView, TrendView };
    render(<MainShell config={builtInConfig()} onSignedOut={() => {}} parts={parts} />);
    await settle();
    const today = () => bridge.calls.filter((c) => c.cmd === 'get_learning_state').length;
    expect(today()).toBe(1);
    expect(screen.getByRole('heading', { level: 1, name: 'Oggi' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('tab', { name: 'Andamento' }));
    await settle();
    expect(screen.getByRole('heading', { level: 1, name: 'Andamento' })).toBeInTheDocument();
    const readings = bridge.callsOf('get_current_indices').length;
    await advance(4_999);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(readings);

    fireEvent.click(screen.getByRole('tab', { name: 'Oggi' }));
    await settle();
    expect(today()).toBe(2);
    expect(bridge.callsOf('set_context_adjusted')).toHaveLength(2);
    // A fresh reading at once, then the next 5 s after it.
    expect(bridge.callsOf('get_current_indices')).toHaveLength(readings + 1);
    await advance(4_999);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(readings + 1);
    await advance(1);
    expect(bridge.callsOf('get_current_indices')).toHaveLength(readings + 2);
  });
});
