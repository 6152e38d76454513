import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installBridgeDouble } from '../app/testBridge';
import { SignalLog } from './SignalLog';
import type { DeviceStateRow, TrendPoint } from './types';

const OWN = 'aaaaaaaa-1111-4111-8111-111111111111';
const OTHER = 'bbbbbbbb-2222-4222-8222-222222222222';

const devices: DeviceStateRow[] = [
  {
    device_id: OWN,
    source_type: 'desktop-heuristic',
    focus_index: 0.6,
    stress_index: null,
    exec_paralysis_index: 0.1,
    updated_at: '2026-05-10T10:00:00Z',
  },
  {
    device_id: OTHER,
    source_type: null,
    focus_index: null,
    stress_index: null,
    exec_paralysis_index: 0.3,
    updated_at: 'poco fa',
  },
];

function sample(i: number, extra: Partial<TrendPoint> = {}): TrendPoint {
  return {
    recorded_at: new Date(Date.now() - i * 60_000).toISOString(),
    focus_index: 0.5,
    stress_index: 0.25,
    exec_paralysis_index: 0.1,
    is_at_risk: false,
    source_type: 'desktop-heuristic',
    ...extra,
  };
}

function summary(trend: TrendPoint[]) {
  return [
    {
      wellbeing_band: 'attenzione',
      focus_index: 0.55,
      stress_index: 0.4,
      exec_paralysis_index: 0.2,
      is_at_risk: false,
      trend,
    },
  ];
}

function mount(
  trend: TrendPoint[] = [sample(0)],
  overrides: Record<string, (args: Record<string, unknown>) => unknown> = {},
  local = { focus_index: 0.4567, stress_index: 1.2, exec_paralysis_index: 0 },
) {
  const bridge = installBridgeDouble({
    get_wellbeing: () => summary(trend),
    get_device_states: () => devices,
    get_device_id: () => OWN,
    ...overrides,
  });
  const onClose = vi.fn();
  const view = render(<SignalLog local={local} onClose={onClose} />);
  return { bridge, onClose, view };
}

const loaded = () => screen.findByText('Per-dispositivo (tutte le sorgenti)').then(() => act(() => Promise.resolve()));

describe('SignalLog loading', () => {
  it('reads the three commands together and shows the local and aggregate figures', async () => {
    const { bridge, view } = mount();
    await screen.findByText('Band: Attenzione');
    expect(bridge.callsOf('get_wellbeing')).toEqual([{ trendCount: 2000 }]);
    expect(bridge.callsOf('get_device_states')).toHaveLength(1);
    expect(bridge.callsOf('get_device_id')).toHaveLength(1);
    const [sent, aggregate] = Array.from(view.container.querySelectorAll('.log-nums'));
    expect(Array.from(sent.children).map((c) => c.textContent)).toEqual([
      'Focus 0.46',
      'Stress 1.00',
      'Blocco esecutivo 0.00',
    ]);
    expect(Array.from(aggregate.children).map((c) => c.textContent)).toEqual([
      'Focus 0.55',
      'Stress 0.40',
      'Blocco esecutivo 0.20',
      'Band: Attenzione',
      'A rischio: no',
    ]);
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual([
      'Inviato (questo dispositivo, locale)',
      'Aggregato globale (ricevuto)',
      'Per-dispositivo (tutte le sorgenti)',
      'Allineamento',
      'Log eventi',
    ]);
  });

  it('shows the own device highlighted and others by the start of their id', async () => {
    const { view } = mount();
    await screen.findByText('Band: Attenzione');
    const rows = Array.from(view.container.querySelectorAll('.device-table tbody tr'));
    expect(rows.map((r) => Array.from(r.children).map((c) => c.textContent))).toEqual([
      [
        'questo dispositivo · Uso del computer',
        '0.60',
        '—',
        '0.10',
        new Date('2026-05-10T10:00:00Z').toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'short' }),
      ],
      ['dispositivo bbbbbbbb', '—', '—', '0.30', 'poco fa'],
    ]);
    expect(rows.map((r) => r.classList.contains('device-row-self'))).toEqual([true, false]);
  });

  it('writes how each aggregate index arises from the devices', async () => {
    const { view } = mount();
    await screen.findByText('Band: Attenzione');
    expect(Array.from(view.container.querySelectorAll('.align-line')).map((l) => l.textContent)).toEqual([
      'Focus: questo dispositivo (Uso del computer) 0.60 → aggregato 0.55',
      'Stress: nessuna sorgente → aggregato 0.40',
      'Blocco esecutivo: questo dispositivo (Uso del computer) 0.10 · dispositivo bbbbbbbb 0.30 → aggregato 0.20',
    ]);
  });

  it('without data says so, with no alignment and no log', async () => {
    const { view } = mount([], { get_wellbeing: () => [], get_device_states: () => [] }, null as never);
    await screen.findByText('Nessun aggregato ancora.');
    expect(screen.getByText('Lettura locale non disponibile.')).toBeInTheDocument();
    expect(screen.getByText('Nessuna sorgente ancora.')).toBeInTheDocument();
    expect(screen.queryByText('Allineamento')).not.toBeInTheDocument();
    expect(view.container.querySelector('.log-filters')).toBeNull();
    expect(screen.queryByText('Nessuno storico ancora.')).not.toBeInTheDocument();
  });

  it('a summary with no samples says there is no history yet', async () => {
    mount([]);
    expect(await screen.findByText('Nessuno storico ancora.')).toBeInTheDocument();
  });

  it('a failing command shows its text and keeps the sections loading', async () => {
    const { view } = mount([sample(0)], {
      get_device_id: () => {
        throw 'keychain non disponibile: bloccato';
      },
    });
    expect(await screen.findByText('keychain non disponibile: bloccato')).toHaveClass('error');
    expect(screen.getAllByText('Lettura in corso...')).toHaveLength(3);
    expect(view.container.querySelector('.device-table')).toBeNull();
  });

  it('drops replies that arrive after closing', async () => {
    let answer: (v: unknown) => void = () => {};
    const { view } = mount([sample(0)], { get_wellbeing: () => new Promise((r) => (answer = r)) });
    view.unmount();
    answer(summary([sample(0)]));
    await act(() => Promise.resolve());
    expect(screen.queryByText('Band: Attenzione')).not.toBeInTheDocument();
  });

  it('closes from the close button and the backdrop, not from inside', async () => {
    const { onClose, view } = mount();
    await loaded();
    fireEvent.click(screen.getByText('Log segnali'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(view.container.querySelector('.modal-close')!);
    fireEvent.click(view.container.querySelector('.modal-backdrop')!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('SignalLog event log', () => {
  const rows = (container: HTMLElement) => Array.from(container.querySelectorAll('.event-table tbody tr'));
  const moreButton = () => screen.queryByRole('button', { name: /^Mostra altre/ });

  it('pages 250 samples in blocks of 100', async () => {
    const { view } = mount(Array.from({ length: 250 }, (_, i) => sample(i)));
    await screen.findByText('250 voci');
    expect(rows(view.container)).toHaveLength(100);
    expect(moreButton()).toHaveTextContent('Mostra altre 100 voci');
    expect(view.container.querySelector('.log-more')).toHaveTextContent('100 di 250');
    fireEvent.click(moreButton()!);
    expect(moreButton()).toHaveTextContent('Mostra altre 50 voci');
    fireEvent.click(moreButton()!);
    expect(rows(view.container)).toHaveLength(250);
    expect(moreButton()).toBeNull();
    expect(view.container.querySelector('.log-more')).toBeNull();
  });

  it('any filter change shows the first 100 again', async () => {
    const trend = Array.from({ length: 250 }, (_, i) => sample(i, { is_at_risk: i % 5 !== 0 }));
    const { view } = mount(trend);
    await screen.findByText('250 voci');
    fireEvent.click(screen.getByRole('button', { name: 'A rischio' }));
    expect(screen.getByText('200 voci')).toBeInTheDocument();
    fireEvent.click(moreButton()!);
    expect(rows(view.container)).toHaveLength(200);
    fireEvent.click(screen.getByRole('button', { name: '24h' }));
    expect(rows(view.container)).toHaveLength(100);
    expect(screen.getByRole('button', { name: '24h' })).toHaveClass('seg-btn', 'active');
  });

  it('marks risk, its cause and the changes of state', async () => {
    const { view } = mount([
      sample(0, { is_at_risk: true, risk_cause: 'stress' }),
      sample(1),
      sample(2, { is_at_risk: true, risk_cause: 'boh', source_type: undefined }),
      sample(3, { is_at_risk: true }),
    ]);
    await screen.findByText('4 voci');
    const cells = rows(view.container).map((r) => r.children[4].textContent);
    expect(cells).toEqual(['sìda stress fisiologico→ a rischio', 'no→ sereno', 'sì', 'sì']);
    expect(rows(view.container).map((r) => r.classList.contains('event-row-risk'))).toEqual([
      true,
      false,
      true,
      true,
    ]);
    expect(rows(view.container)[2].children[5].textContent).toBe('—');
    expect(rows(view.container)[0].children[0].textContent).toMatch(/^\d\d\/\d\d \d\d:\d\d:\d\d$/);
  });

  it('filters by source and resets all filters', async () => {
    const { view } = mount([sample(0), sample(1, { source_type: 'mobile' }), sample(2, { source_type: undefined })]);
    await screen.findByText('3 voci');
    const select = screen.getByRole('combobox');
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual([
      'Tutte',
      '—',
      'Uso del computer',
      'Biometria (telefono)',
    ]);
    expect(screen.queryByRole('button', { name: 'Azzera filtri' })).toBeNull();
    fireEvent.change(select, { target: { value: 'mobile' } });
    expect(screen.getByText('1 voci')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Normale' }));
    fireEvent.click(screen.getByRole('button', { name: 'Azzera filtri' }));
    expect(screen.getByText('3 voci')).toBeInTheDocument();
    expect(rows(view.container)).toHaveLength(3);
    expect(screen.queryByRole('button', { name: 'Azzera filtri' })).toBeNull();
  });

  it('custom period with only a start keeps everything from that moment on', async () => {
    const trend = [sample(0), sample(30), sample(90)];
    mount(trend);
    await screen.findByText('3 voci');
    fireEvent.click(screen.getByRole('button', { name: 'Custom' }));
    const start = new Date(Date.now() - 60 * 60_000);
    const pad = (n: number) => String(n).padStart(2, '0');
    const local = `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())}T${pad(start.getHours())}:${pad(start.getMinutes())}`;
    fireEvent.change(screen.getByLabelText('Da'), { target: { value: local } });
    expect(screen.getByText('2 voci')).toBeInTheDocument();
  });

  it('says so when no sample passes the filters', async () => {
    mount([sample(0)]);
    await screen.findByText('1 voci');
    fireEvent.click(screen.getByRole('button', { name: 'A rischio' }));
    expect(screen.getByText('Nessuna voce con questi filtri.')).toBeInTheDocument();
  });
});
