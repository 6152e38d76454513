import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../app/testBridge';
import { EOD_NOTIFIED_PREFIX, EVENING_REMINDER, TICK_MS, ToastStack } from './ToastStack';

const EVENING = new Date(2026, 4, 13, 18, 0);
const AFTERNOON = new Date(2026, 4, 13, 16, 0);
const EOD_KEY = EOD_NOTIFIED_PREFIX + '2026-05-13';
const validReview = {
  episodes: [{ id: 'e1', premise: 'p', question: 'q', options: [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }] }],
};

let bridge: BridgeDouble;
let learning: Record<string, unknown> | null;

function install(overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  bridge = installBridgeDouble({
    'plugin:notification|is_permission_granted': () => true,
    'plugin:notification|request_permission': () => 'denied',
    'plugin:notification|notify': () => null,
    get_learning_state: () => learning,
    get_day_review: () => validReview,
    sync_prompt_stats: () => null,
    submit_feedback: () => null,
    intervention_action: () => null,
    ...overrides,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(EVENING);
  learning = { ai_persona: 'sidekick' };
  install();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const notified = () =>
  bridge.callsOf('plugin:notification|notify').map((a) => (a.options as { body: string }).body);
const click = (name: string) => fireEvent.click(screen.getByRole('button', { name }));

async function mount() {
  const view = render(<ToastStack />);
  await settle();
  return view;
}

async function deliver(id: string, message_text = `messaggio ${id}`) {
  await act(async () => bridge.emit('intervention', { id, message_text }));
  await settle();
}

describe('ToastStack cards', () => {
  it('shows an unquestioned intervention at once, notified, with its actions', async () => {
    const { container } = await mount();
    expect(container).toBeEmptyDOMElement();
    await deliver('iv-1', 'Alzati e bevi un bicchiere d\'acqua.');
    expect(notified()).toEqual(["Alzati e bevi un bicchiere d'acqua."]);
    expect(bridge.callsOf('plugin:notification|notify')[0]).toEqual({
      options: { title: 'Pemo', body: "Alzati e bevi un bicchiere d'acqua." },
    });
    expect(screen.getByText("Alzati e bevi un bicchiere d'acqua.")).toHaveClass('toast-text');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Fatto',
      'Non ora',
      'Aiutami',
      'Momento normale, non serviva',
    ]);
    expect(container.querySelector('img')!.getAttribute('src')).toContain('pemo-ragazzo');
  });

  it('adds one card per id, notifying again on a repeated delivery', async () => {
    await mount();
    await deliver('iv-1');
    await deliver('iv-1');
    await deliver('iv-2');
    expect(screen.getAllByRole('status')).toHaveLength(2);
    expect(notified()).toEqual(['messaggio iv-1', 'messaggio iv-1', 'messaggio iv-2']);
  });

  it('asks first when the learning state says so, then reveals and asks for agreement', async () => {
    await mount();
    learning = { should_ask_on_intervention: true };
    await deliver('iv-1');
    expect(screen.getByText('Come stai adesso?')).toBeInTheDocument();
    expect(screen.queryByText('messaggio iv-1')).toBeNull();
    expect(notified()).toEqual([]);

    click('Teso');
    await settle();
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: EVENING.toISOString(), kind: 'momentary', perceivedLoad: 2, interventionId: 'iv-1' },
    ]);
    expect(notified()).toEqual(['messaggio iv-1']);
    expect(screen.getByText('Ti trovi d\'accordo con questo suggerimento?')).toBeInTheDocument();
    expect(screen.queryByText('Momento normale, non serviva')).toBeNull();

    click('Sì');
    await settle();
    expect(bridge.callsOf('submit_feedback')[1]).toEqual({
      capturedAt: EVENING.toISOString(),
      kind: 'momentary',
      agreed: true,
      interventionId: 'iv-1',
    });
    expect(screen.queryByText('Ti trovi d\'accordo con questo suggerimento?')).toBeNull();
    expect(screen.getByText('messaggio iv-1')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Aiutami' })).toBeInTheDocument();
  });

  it('"No" to the agreement question removes the card', async () => {
    await mount();
    learning = { should_ask_on_intervention: true };
    await deliver('iv-1');
    click('Ok');
    await settle();
    click('No');
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    expect(bridge.callsOf('submit_feedback')[1]).toMatchObject({ agreed: false, interventionId: 'iv-1' });
  });

  it.each([
    ['Fatto', 'done'],
    ['Non ora', 'not_now'],
    ['Aiutami', 'help'],
  ])('"%s" sends the action %s and removes the card', async (label, action) => {
    await mount();
    await deliver('iv-1');
    click(label);
    await settle();
    expect(bridge.callsOf('intervention_action')).toEqual([{ action, interventionId: 'iv-1' }]);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('moves on and logs when a command fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridge.handlers.intervention_action = () => {
      throw 'POST /intervention-action: 500 Internal Server Error';
    };
    bridge.handlers.submit_feedback = () => {
      throw 'POST /feedback: 500 Internal Server Error';
    };
    await mount();
    await deliver('iv-1');
    await deliver('iv-2');
    fireEvent.click(screen.getAllByRole('button', { name: 'Momento normale, non serviva' })[0]);
    await settle();
    expect(screen.queryByText('messaggio iv-1')).toBeNull();
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: EVENING.toISOString(), kind: 'momentary', agreed: false, interventionId: 'iv-1' },
    ]);
    click('Fatto');
    await settle();
    expect(screen.queryByRole('status')).toBeNull();
    expect(error.mock.calls).toEqual([
      ['pemo: feedback falso positivo fallito:', 'POST /feedback: 500 Internal Server Error'],
      ['pemo: intervention_action fallito:', 'POST /intervention-action: 500 Internal Server Error'],
    ]);
  });

  it('ignores further taps on a card while its answer is on its way', async () => {
    let release = () => {};
    bridge.handlers.intervention_action = () => new Promise<void>((r) => (release = r));
    await mount();
    await deliver('iv-1');
    click('Fatto');
    click('Non ora');
    await act(async () => release());
    await settle();
    expect(bridge.callsOf('intervention_action')).toEqual([{ action: 'done', interventionId: 'iv-1' }]);
  });

  it('reveals at once when the learning state cannot be read', async () => {
    await mount();
    bridge.handlers.get_learning_state = () => {
      throw 'Nessuna sessione attiva';
    };
    await deliver('iv-1');
    expect(screen.getByText('messaggio iv-1')).toBeInTheDocument();
    expect(notified()).toEqual(['messaggio iv-1']);
  });

  it('shows no notification when permission is refused', async () => {
    install({ 'plugin:notification|is_permission_granted': () => false });
    await mount();
    expect(bridge.callsOf('plugin:notification|request_permission')).toHaveLength(1);
    await deliver('iv-1');
    expect(screen.getByText('messaggio iv-1')).toBeInTheDocument();
    expect(notified()).toEqual([]);
  });

  it('stops listening when it goes away', async () => {
    const { unmount } = await mount();
    expect(bridge.listenerCount('intervention')).toBe(1);
    unmount();
    expect(bridge.listenerCount('intervention')).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('ToastStack tick', () => {
  it('reminds once per day in the evening, never at the mount tick', async () => {
    learning = { should_ask_end_of_day: true };
    await mount();
    expect(notified()).toEqual([]);
    await settle(TICK_MS);
    expect(bridge.callsOf('get_day_review')).toEqual([{ date: '2026-05-13', tzOffset: 0 }]);
    expect(notified()).toEqual([EVENING_REMINDER]);
    expect(window.localStorage.getItem(EOD_KEY)).toBe('1');
    await settle(TICK_MS);
    expect(notified()).toEqual([EVENING_REMINDER]);
    expect(bridge.callsOf('get_day_review')).toHaveLength(1);
  });

  it.each([
    ['before 17:00', AFTERNOON, { should_ask_end_of_day: true }, validReview],
    ['without the flag', EVENING, { should_ask_end_of_day: false }, validReview],
    ['without a learning state', EVENING, null, validReview],
    [
      'with no valid episode',
      EVENING,
      { should_ask_end_of_day: true },
      { episodes: [{ id: 'e1', premise: 'p', question: 'q', options: [{ id: 'a', label: 'A' }] }] },
    ],
  ])('does not remind %s', async (_name, time, state, review) => {
    vi.setSystemTime(time);
    learning = state;
    bridge.handlers.get_day_review = () => review;
    await mount();
    await settle(TICK_MS);
    expect(notified()).toEqual([]);
    expect(window.localStorage.getItem(EOD_KEY)).toBeNull();
  });

  it('keeps the day open when the reminder could not be shown', async () => {
    learning = { should_ask_end_of_day: true };
    let refuse = true;
    bridge.handlers['plugin:notification|notify'] = () => {
      if (refuse) throw 'notifiche non disponibili';
      return null;
    };
    await mount();
    await settle(TICK_MS);
    expect(bridge.callsOf('plugin:notification|notify')).toHaveLength(1);
    expect(window.localStorage.getItem(EOD_KEY)).toBeNull();
    refuse = false;
    await settle(TICK_MS);
    expect(bridge.callsOf('plugin:notification|notify')).toHaveLength(2);
    expect(window.localStorage.getItem(EOD_KEY)).toBe('1');
  });

  it('starts the daily prompt-statistics upload on each tick', async () => {
    window.localStorage.setItem('pemo_confounder_prompt_events', JSON.stringify([{ t: EVENING.getTime() - 1000, kind: 'shown' }]));
    await mount();
    expect(bridge.callsOf('sync_prompt_stats')).toEqual([{ rows: [{ iso_week: '2026-W20', shown: 1, answered: 0 }] }]);
  });

  it('ends a tick without notifying when it goes away meanwhile', async () => {
    learning = { should_ask_end_of_day: true };
    let release = (_v: unknown) => {};
    const { unmount } = await mount();
    bridge.handlers.get_day_review = () => new Promise((r) => (release = r));
    await settle(TICK_MS);
    unmount();
    await act(async () => release(validReview));
    expect(notified()).toEqual([]);
    expect(window.localStorage.getItem(EOD_KEY)).toBeNull();
  });
});
