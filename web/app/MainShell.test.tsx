import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { builtInConfig } from './config';
import { MainShell } from './MainShell';
import { shellParts, type ShellParts } from './shellParts';
import { installBridgeDouble, type BridgeDouble } from './testBridge';
import { updatedLabel } from './trayStatus';

const NOW = new Date(2026, 4, 10, 15, 30, 0);
const minutesAgo = (m: number) => new Date(NOW.getTime() - m * 60_000).toISOString();

describe('updatedLabel', () => {
  const clock = (iso: string) =>
    new Date(iso).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  it.each([
    [undefined, 'Aggiornato: —'],
    [null, 'Aggiornato: —'],
    ['', 'Aggiornato: —'],
    ['ieri sera', 'Aggiornato: —'],
    [minutesAgo(0), 'Aggiornato adesso'],
    [minutesAgo(0.49), 'Aggiornato adesso'],
    [minutesAgo(-5), 'Aggiornato adesso'],
    [minutesAgo(0.5), 'Aggiornato 1 min fa'],
    [minutesAgo(3), 'Aggiornato 3 min fa'],
    [minutesAgo(59.4), 'Aggiornato 59 min fa'],
    [minutesAgo(59.5), `Aggiornato alle ${clock(minutesAgo(59.5))}`],
    [minutesAgo(90), `Aggiornato alle ${clock(minutesAgo(90))}`],
    [minutesAgo(3 * 24 * 60), `Aggiornato alle ${clock(minutesAgo(3 * 24 * 60))}`],
  ])('%j reads %j', (time, label) => {
    expect(updatedLabel(time, NOW)).toBe(label);
  });

  it('writes the time of day with two-digit hour and minute', () => {
    expect(updatedLabel(new Date(2026, 4, 10, 9, 5).toISOString(), NOW)).toMatch(/^Aggiornato alle 09.05/);
  });
});

function summary(band: string, trend: Array<{ recorded_at: string }> = []) {
  return [
    { wellbeing_band: band, focus_index: 0.5, stress_index: 0.5, exec_paralysis_index: 0.1, is_at_risk: false, trend },
  ];
}

function parts(overrides: Partial<ShellParts> = {}): ShellParts {
  return { ...shellParts, ...overrides };
}

describe('MainShell tray status', () => {
  let bridge: BridgeDouble;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function mount(wellbeing: () => unknown) {
    bridge = installBridgeDouble({ get_wellbeing: wellbeing, set_tray_status: () => null });
    const view = render(<MainShell config={builtInConfig()} onSignedOut={() => {}} />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    return view;
  }
  const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

  it.each([
    ['a_rischio', [{ recorded_at: minutesAgo(3) }], 'A rischio', 'Aggiornato 3 min fa'],
    ['sereno', [], 'Sereno', 'Aggiornato: —'],
    ['nuova_fascia', [{ recorded_at: minutesAgo(0) }], 'nuova_fascia', 'Aggiornato adesso'],
  ])('band %s sends %j and %j', async (band, trend, label, updated) => {
    await mount(() => summary(band, trend));
    expect(bridge.callsOf('get_wellbeing')).toEqual([{ trendCount: 1 }]);
    expect(bridge.callsOf('set_tray_status')).toEqual([{ band: label, updated }]);
  });

  it('an empty reply sends nothing and keeps the 60-s rhythm', async () => {
    await mount(() => []);
    expect(bridge.callsOf('set_tray_status')).toHaveLength(0);
    await advance(59_999);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(1);
    await advance(1);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(2);
  });

  it('backs off after failures of either command and recovers', async () => {
    let failWellbeing = true;
    await mount(() => {
      if (failWellbeing) throw 'rete assente';
      return summary('sereno');
    });
    await advance(120_000);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(2);
    failWellbeing = false;
    bridge.handlers.set_tray_status = () => {
      throw 'tray assente';
    };
    await advance(240_000);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(3);
    bridge.handlers.set_tray_status = () => null;
    await advance(479_999);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(3);
    await advance(1);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(4);
    await advance(60_000);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(5);
  });

  it('stops when the shell goes away, dropping a late reply', async () => {
    let answer: (v: unknown) => void = () => {};
    const view = await mount(() => new Promise((r) => (answer = r)));
    view.unmount();
    answer(summary('attenzione'));
    await advance(3_600_000);
    expect(bridge.callsOf('get_wellbeing')).toHaveLength(1);
    expect(bridge.callsOf('set_tray_status')).toHaveLength(0);
  });
});

describe('MainShell tabs and overlays', () => {
  function mount(overrides: Partial<ShellParts>) {
    const bridge = installBridgeDouble({ get_wellbeing: () => [], set_tray_status: () => null });
    const onSignedOut = vi.fn();
    const config = builtInConfig();
    const view = render(<MainShell config={config} onSignedOut={onSignedOut} parts={parts(overrides)} />);
    return { bridge, onSignedOut, config, view };
  }

  it('shows the four tabs, "Oggi" first and active', () => {
    const { view } = mount({});
    expect(view.container.querySelector('main')).toHaveClass('container', 'flow');
    const buttons = Array.from(view.container.querySelectorAll('nav.tabs button.tab'));
    expect(buttons.map((b) => b.textContent)).toEqual(['Oggi', 'Andamento', 'Impostazioni', 'Profilo']);
    expect(buttons.map((b) => b.classList.contains('active'))).toEqual([true, false, false, false]);
    // To assistive technology: a tab list with one selected tab.
    const selected = () => screen.getAllByRole('tab', { selected: true }).map((t) => t.textContent);
    expect(screen.getByRole('tablist', { name: 'Sezioni' })).toBe(view.container.querySelector('nav.tabs'));
    expect(selected()).toEqual(['Oggi']);
    fireEvent.click(screen.getByRole('tab', { name: 'Impostazioni' }));
    expect(screen.getByRole('tab', { name: 'Impostazioni' })).toHaveClass('tab', 'active');
    expect(screen.getByRole('tab', { name: 'Oggi' })).not.toHaveClass('active');
    expect(selected()).toEqual(['Impostazioni']);
  });

  it.each([
    ['Oggi', 'ArrowRight', 'Andamento'],
    ['Oggi', 'ArrowLeft', 'Profilo'],
    ['Profilo', 'ArrowRight', 'Oggi'],
    ['Andamento', 'ArrowLeft', 'Oggi'],
    ['Impostazioni', 'Home', 'Oggi'],
    ['Andamento', 'End', 'Profilo'],
    ['Andamento', 'ArrowDown', 'Andamento'],
    ['Andamento', 'Enter', 'Andamento'],
  ])('from %s, the key %s focuses and selects %s', (from, key, to) => {
    mount({});
    fireEvent.click(screen.getByRole('tab', { name: from }));
    screen.getByRole('tab', { name: from }).focus();
    // What a screen reader reads of the tab as it takes focus.
    const describedOnFocus: string[] = [];
    const onFocus = (e: FocusEvent) => {
      const id = (e.target as HTMLElement).getAttribute('aria-describedby') ?? '';
      describedOnFocus.push(document.getElementById(id)?.textContent ?? '');
    };
    document.addEventListener('focusin', onFocus);
    fireEvent.keyDown(screen.getByRole('tab', { name: from }), { key });
    document.removeEventListener('focusin', onFocus);
    const target = screen.getByRole('tab', { name: to });
    expect(target).toHaveFocus();
    // Already selected when it took focus: its description said so then.
    const place = ['Oggi', 'Andamento', 'Impostazioni', 'Profilo'].indexOf(to) + 1;
    expect(describedOnFocus).toEqual(to === from ? [] : [`selezionata, ${place} di 4`]);
    expect(screen.getAllByRole('tab', { selected: true })).toEqual([target]);
    // One Tab stop: the selected tab.
    const stops = screen.getAllByRole('tab').filter((t) => t.tabIndex === 0);
    expect(stops).toEqual([target]);
  });

  it('gives each tab a region of its own, labelled by the tab, the chosen one shown', () => {
    mount({ TrendView: () => <p>trend</p> });
    fireEvent.click(screen.getByRole('tab', { name: 'Andamento' }));
    for (const tab of screen.getAllByRole('tab')) {
      const panel = document.getElementById(tab.getAttribute('aria-controls') ?? '');
      // Not a "tabpanel", which WebKitGTK hands on as a scroll pane.
      expect(panel?.localName).toBe('section');
      expect(panel).not.toHaveAttribute('role');
      expect(panel).toHaveAttribute('aria-labelledby', tab.id);
      expect(panel?.hidden).toBe(tab.getAttribute('aria-selected') !== 'true');
    }
    expect(screen.getByRole('region', { name: 'Andamento' })).toHaveTextContent('trend');
  });

  it('describes each tab by its state and place', () => {
    mount({});
    fireEvent.click(screen.getByRole('tab', { name: 'Andamento' }));
    expect(
      screen.getAllByRole('tab').map((t) => [
        t.textContent,
        t.getAttribute('aria-posinset'),
        t.getAttribute('aria-setsize'),
        document.getElementById(t.getAttribute('aria-describedby') ?? '')?.textContent,
      ]),
    ).toEqual([
      ['Oggi', '1', '4', '1 di 4'],
      ['Andamento', '2', '4', 'selezionata, 2 di 4'],
      ['Impostazioni', '3', '4', '3 di 4'],
      ['Profilo', '4', '4', '4 di 4'],
    ]);
  });

  it('changing tab drops the previous view and its state', () => {
    const unmounted = vi.fn();
    function Counter({ name }: { name: string }) {
      const [n, setN] = useStateCounter(unmounted);
      return (
        <button type="button" onClick={() => setN(n + 1)}>
          {name} {n}
        </button>
      );
    }
    mount({
      TodayView: () => <Counter name="oggi" />,
      TrendView: () => <Counter name="andamento" />,
    });
    fireEvent.click(screen.getByRole('button', { name: 'oggi 0' }));
    expect(screen.getByRole('button', { name: 'oggi 1' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('tab', { name: 'Andamento' }));
    expect(screen.queryByText(/^oggi/)).not.toBeInTheDocument();
    expect(unmounted).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('tab', { name: 'Oggi' }));
    expect(screen.getByRole('button', { name: 'oggi 0' })).toBeInTheDocument();
  });

  it('hands config and onSignedOut to the profile view', () => {
    const seen = vi.fn();
    const { config, onSignedOut } = mount({
      ProfileView: (props) => {
        seen(props);
        return null;
      },
    });
    fireEvent.click(screen.getByRole('tab', { name: 'Profilo' }));
    expect(seen).toHaveBeenLastCalledWith({ config, onSignedOut });
  });

  it('places the overlays after the view, in order', () => {
    const { view, bridge } = mount({
      TodayView: () => <p>vista</p>,
      SelfHelpModal: () => <p>angolo</p>,
      ToastStack: () => <p>toast</p>,
      DayReviewModal: () => <p>review</p>,
      MissedHelpPrompt: () => <p>missed</p>,
    });
    const texts = () =>
      Array.from(view.container.querySelectorAll('main > p, main > section > p')).map((p) => p.textContent);
    expect(texts()).toEqual(['vista', 'toast', 'review', 'missed']);
    act(() => bridge.emit('self-help'));
    expect(texts()).toEqual(['vista', 'angolo', 'toast', 'review', 'missed']);
  });

  it('opens the self-help corner from the tray event and from the view, and closes it', async () => {
    const { bridge, view } = mount({
      TodayView: ({ onSelfHelp }) => (
        <button type="button" onClick={onSelfHelp}>
          Mi serve una mano ora
        </button>
      ),
      SelfHelpModal: ({ onClose }) => (
        <button type="button" onClick={onClose}>
          chiudi angolo
        </button>
      ),
    });
    expect(screen.queryByText('chiudi angolo')).not.toBeInTheDocument();
    act(() => bridge.emit('self-help'));
    act(() => bridge.emit('self-help'));
    expect(screen.getAllByText('chiudi angolo')).toHaveLength(1);
    fireEvent.click(screen.getByText('chiudi angolo'));
    expect(screen.queryByText('chiudi angolo')).not.toBeInTheDocument();
    fireEvent.click(screen.getByText('Mi serve una mano ora'));
    expect(screen.getByText('chiudi angolo')).toBeInTheDocument();
    view.unmount();
    await Promise.resolve();
    expect(bridge.listenerCount('self-help')).toBe(0);
  });
});

// A counter that reports when its component goes away.
function useStateCounter(onGone: () => void): [number, (n: number) => void] {
  const [n, setN] = useState(0);
  useEffect(() => onGone, [onGone]);
  return [n, setN];
}
