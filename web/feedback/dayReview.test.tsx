import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridgeDouble, type BridgeDouble } from '../app/testBridge';
import { DayReportList } from './DayReportList';
import { CHECK_MS, DayReviewModal } from './DayReviewModal';
import { EndOfDayCheckin } from './EndOfDayCheckin';
import { MissedHelpPrompt } from './MissedHelpPrompt';
import { RECENT_LOADS_KEY } from './records';

const EVENING = new Date(2026, 4, 13, 18, 0);
const AFTERNOON = new Date(2026, 4, 13, 16, 50);

const episode = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  premise: `premessa ${id}`,
  question: `domanda ${id}`,
  options: [
    { id: `${id}-a`, label: `risposta ${id} A` },
    { id: `${id}-b`, label: `risposta ${id} B` },
  ],
  ...extra,
});

let bridge: BridgeDouble;
let learning: unknown;
let review: unknown;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(EVENING);
  learning = { should_ask_end_of_day: true, should_ask_missed_help: true };
  review = { episodes: [episode('e1'), episode('e2'), episode('e3')] };
  bridge = installBridgeDouble({
    get_learning_state: () => learning,
    get_day_review: () => review,
    submit_day_review_answer: () => ({}),
    submit_feedback: () => ({}),
    get_day_report: () => ({ total_samples: 240, lines: ['Focus medio 62%', 'Stress in calo dopo le 15'] }),
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const button = (name: string) => screen.getByRole('button', { name });
const click = (name: string) => fireEvent.click(button(name));
const fail = (cmd: string, text = 'error sending request') => {
  bridge.handlers[cmd] = () => {
    throw text;
  };
};

async function mount(ui: React.ReactElement) {
  const view = render(ui);
  await settle();
  return view;
}

describe('DayReviewModal', () => {
  it('walks the episodes, sending each answer', async () => {
    await mount(<DayReviewModal />);
    expect(bridge.callsOf('get_day_review')).toEqual([{ date: '2026-05-13', tzOffset: 0 }]);
    expect(screen.getByText('1 di 3')).toBeInTheDocument();
    expect(screen.getByText('premessa e1')).toHaveClass('day-review-premise');
    expect(screen.getByRole('heading', { level: 2 })).toHaveTextContent('domanda e1');
    expect(button('Salta tutti')).toBeInTheDocument();

    click('risposta e1 B');
    await settle();
    expect(screen.getByText('2 di 3')).toBeInTheDocument();
    expect(button('Salta tutti')).toBeInTheDocument();
    click('Salta');
    expect(screen.getByText('3 di 3')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Salta tutti' })).toBeNull();
    click('risposta e3 A');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('submit_day_review_answer')).toEqual([
      { episodeId: 'e1', optionId: 'e1-b' },
      { episodeId: 'e3', optionId: 'e3-a' },
    ]);
  });

  it('sends free text trimmed, and only when there is some', async () => {
    await mount(<DayReviewModal />);
    click('Scrivi cosa è successo');
    const box = screen.getByPlaceholderText('Scrivi cosa è successo');
    expect(box).toHaveFocus();
    fireEvent.change(box, { target: { value: '   ' } });
    expect(button('Invia')).toBeDisabled();
    fireEvent.change(box, { target: { value: '  una call lunga \n' } });
    click('Invia');
    await settle();
    expect(bridge.callsOf('submit_day_review_answer')).toEqual([{ episodeId: 'e1', freeText: 'una call lunga' }]);
    expect(screen.getByText('2 di 3')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Scrivi cosa è successo')).toBeNull();
  });

  it('offers no free text when the episode does not allow it', async () => {
    review = { episodes: [episode('e1', { allow_free_text: false })] };
    await mount(<DayReviewModal />);
    expect(screen.queryByText('Scrivi cosa è successo')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Salta tutti' })).toBeNull();
  });

  it('disables the answers while one is being sent and moves on after a failure', async () => {
    let release = () => {};
    bridge.handlers.submit_day_review_answer = () =>
      new Promise<void>((_resolve, reject) => (release = () => reject('POST /day-review-answer: 502 Bad Gateway')));
    await mount(<DayReviewModal />);
    click('risposta e1 A');
    await settle();
    expect(button('risposta e1 B')).toBeDisabled();
    expect(button('Salta')).toBeDisabled();
    click('risposta e1 B');
    await act(async () => release());
    await settle();
    expect(bridge.callsOf('submit_day_review_answer')).toHaveLength(1);
    expect(screen.getByText('2 di 3')).toBeInTheDocument();
  });

  it('"Salta tutti" ends the review for this mount', async () => {
    await mount(<DayReviewModal />);
    click('Salta tutti');
    expect(screen.queryByRole('dialog')).toBeNull();
    await settle(CHECK_MS);
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(bridge.callsOf('get_learning_state')).toHaveLength(1);
    expect(bridge.callsOf('submit_day_review_answer')).toEqual([]);
  });

  it('asks nothing before 17:00 and opens at the first check after', async () => {
    vi.setSystemTime(AFTERNOON);
    await mount(<DayReviewModal />);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(10 * 60_000));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle();
    expect(screen.getByText('1 di 3')).toBeInTheDocument();
    expect(bridge.callsOf('get_day_review')).toHaveLength(1);
  });

  it('waits for the episodes, then replaces the wait with the review', async () => {
    review = { episodes: [episode('e1', { options: [{ id: 'a', label: 'solo una' }] })] };
    await mount(<DayReviewModal />);
    expect(screen.getByText('Il riepilogo di oggi non è ancora pronto')).toBeInTheDocument();
    expect(screen.getByText("Lo metto insieme a giornata finita. Torno qui appena c'è.")).toBeInTheDocument();
    review = { episodes: [episode('e1')] };
    await settle(CHECK_MS);
    expect(screen.getByText('1 di 1')).toBeInTheDocument();
  });

  it('"Va bene" ends the wait for this mount', async () => {
    review = { episodes: [] };
    await mount(<DayReviewModal />);
    click('Va bene');
    expect(screen.queryByRole('dialog')).toBeNull();
    review = { episodes: [episode('e1')] };
    await settle(CHECK_MS);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a check that lands during the review leaves it where it is', async () => {
    await mount(<DayReviewModal />);
    click('Salta');
    await act(async () => window.dispatchEvent(new Event('focus')));
    await settle(CHECK_MS);
    expect(screen.getByText('2 di 3')).toBeInTheDocument();
    expect(bridge.callsOf('get_learning_state')).toHaveLength(1);
  });

  it.each(['get_learning_state', 'get_day_review'])(
    'falls back to the end-of-day check-in when %s fails once, and checks no more',
    async (cmd) => {
      const answer = bridge.handlers[cmd];
      let calls = 0;
      bridge.handlers[cmd] = (args) => {
        calls += 1;
        if (calls === 1) throw 'error sending request';
        return answer(args);
      };
      await mount(<DayReviewModal />);
      // The check-in makes its own query, which succeeds here.
      expect(screen.getByText("Com'è andata oggi?")).toBeInTheDocument();
      await settle(CHECK_MS);
      await act(async () => window.dispatchEvent(new Event('focus')));
      expect(bridge.callsOf('get_day_review').length).toBeLessThanOrEqual(1);
      expect(bridge.callsOf('get_learning_state')).toHaveLength(2);
    },
  );

  it('without a network the check-in stays hidden too', async () => {
    fail('get_learning_state');
    await mount(<DayReviewModal />);
    await settle(CHECK_MS);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('get_learning_state')).toHaveLength(2);
  });

  it('stops checking when it goes away', async () => {
    const { unmount } = await mount(<DayReviewModal />);
    unmount();
    await settle(CHECK_MS);
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(bridge.callsOf('get_learning_state')).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('EndOfDayCheckin', () => {
  it('asks, sends the load and shows the day report', async () => {
    await mount(<EndOfDayCheckin />);
    expect(screen.getByText('Un tocco e basta. Puoi anche saltare.')).toBeInTheDocument();
    await settle(2000);
    click('Pesante');
    await settle();
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: new Date(EVENING.getTime() + 2000).toISOString(), kind: 'end_of_day', perceivedLoad: 2 },
    ]);
    expect(bridge.callsOf('get_day_report')).toEqual([{ date: '2026-05-13' }]);
    expect(screen.getByText('240 campioni oggi')).toBeInTheDocument();
    expect(window.localStorage.getItem(RECENT_LOADS_KEY)).toBe('[2]');
  });

  it.each([
    ['quick and the same as the last three', 500, '[2,2,2]', { labelWeight: 0.5 }],
    ['slow', 2000, '[2,2,2]', {}],
    ['quick but different', 500, '[1,2,2]', {}],
  ])('weighs an answer that is %s', async (_name, after, stored, extra) => {
    window.localStorage.setItem(RECENT_LOADS_KEY, stored);
    await mount(<EndOfDayCheckin />);
    await settle(after);
    click('Pesante');
    await settle();
    expect(bridge.callsOf('submit_feedback')).toEqual([
      {
        capturedAt: new Date(EVENING.getTime() + after).toISOString(),
        kind: 'end_of_day',
        perceivedLoad: 2,
        ...extra,
      },
    ]);
  });

  it.each(['submit_feedback', 'get_day_report'])('keeps asking when %s fails, showing its text', async (cmd) => {
    fail(cmd, 'POST /feedback: 500 Internal Server Error');
    await mount(<EndOfDayCheckin />);
    click('Ok');
    await settle();
    expect(screen.getByText('POST /feedback: 500 Internal Server Error')).toHaveClass('error');
    expect(button('Ok')).toBeEnabled();
    bridge.handlers.submit_feedback = () => ({});
    bridge.handlers.get_day_report = () => ({ total_samples: 0, lines: [] });
    click('Ok');
    await settle();
    expect(bridge.callsOf('submit_feedback')).toHaveLength(2);
    expect(screen.getByText('Nessun dato registrato oggi.')).toBeInTheDocument();
    expect(screen.queryByText('POST /feedback: 500 Internal Server Error')).toBeNull();
  });

  it('sends a trimmed comment and thanks', async () => {
    await mount(<EndOfDayCheckin />);
    click('Tranquilla');
    await settle();
    const box = screen.getByPlaceholderText('Come preferisci, in libertà');
    fireEvent.change(box, { target: { value: '  \t ' } });
    expect(button('Invia commento')).toBeDisabled();
    fireEvent.change(box, { target: { value: ' giornata lunga ' } });
    click('Invia commento');
    await settle();
    expect(bridge.callsOf('submit_feedback')[1]).toEqual({
      capturedAt: EVENING.toISOString(),
      kind: 'end_of_day',
      note: 'giornata lunga',
    });
    expect(screen.getByText('Commento inviato, grazie.')).toBeInTheDocument();
    click('Chiudi');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['before 17:00', AFTERNOON, { should_ask_end_of_day: true }],
    ['without the flag', EVENING, {}],
    ['without a learning state', EVENING, null],
  ])('stays hidden %s', async (_name, time, state) => {
    vi.setSystemTime(time);
    learning = state;
    await mount(<EndOfDayCheckin />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Salta" closes it without sending', async () => {
    await mount(<EndOfDayCheckin />);
    click('Salta');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.callsOf('submit_feedback')).toEqual([]);
  });
});

describe('MissedHelpPrompt', () => {
  it.each([
    ['Sì, è mancato', true],
    ['No, tutto ok', false],
  ])('"%s" sends agreed %s and thanks', async (label, agreed) => {
    await mount(<MissedHelpPrompt />);
    expect(screen.queryByRole('button', { name: 'Chiudi' })).toBeNull();
    click(label);
    expect(screen.getByText('Grazie — registrato. Mi aiuta a capire quando esserci di più.')).toBeInTheDocument();
    await settle();
    expect(bridge.callsOf('submit_feedback')).toEqual([
      { capturedAt: EVENING.toISOString(), kind: 'missed_help', agreed },
    ]);
    click('Chiudi');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['before 17:00', AFTERNOON, { should_ask_missed_help: true }],
    ['without the flag', EVENING, { should_ask_end_of_day: true }],
  ])('is not asked %s, and not later in the same mount', async (_name, time, state) => {
    vi.setSystemTime(time);
    learning = state;
    await mount(<MissedHelpPrompt />);
    vi.setSystemTime(EVENING);
    learning = { should_ask_missed_help: true };
    await settle(CHECK_MS);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('thanks even when the answer cannot be sent', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    fail('submit_feedback', 'Nessuna sessione attiva');
    await mount(<MissedHelpPrompt />);
    click('No, tutto ok');
    await settle();
    expect(screen.getByText('Grazie — registrato. Mi aiuta a capire quando esserci di più.')).toBeInTheDocument();
    expect(warn).toHaveBeenCalledWith('pemo: submit missed_help fallito:', 'Nessuna sessione attiva');
  });
});

describe('DayReportList', () => {
  it.each([
    ['no report', null],
    ['no samples', { total_samples: 0, lines: ['x'] }],
    ['no lines', { total_samples: 12 }],
    ['empty lines', { total_samples: 12, lines: [] }],
  ])('shows the empty note for %s', (_name, report) => {
    render(<DayReportList report={report} />);
    expect(screen.getByText('Nessun dato registrato oggi.')).toBeInTheDocument();
  });

  it('lists the lines under the count', () => {
    const { container } = render(<DayReportList report={{ total_samples: 240, lines: ['uno', 'due'] }} />);
    expect(screen.getByText('240 campioni oggi')).toHaveClass('day-report-count');
    expect([...container.querySelectorAll('.day-report li')].map((li) => li.textContent)).toEqual(['uno', 'due']);
  });
});
