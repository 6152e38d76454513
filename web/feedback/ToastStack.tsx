import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke, isPermissionGranted, notify, requestPermission } from '../app/bridge';
import { personaOf, type Persona } from '../app/bands';
import { useStepFocus } from '../app/focus';
import { useBridgeEvent, useMounted } from '../app/hooks';
import { PemoBubble } from '../app/PemoAvatar';
import { utcDate } from './dates';
import { fetchLearningState } from './learning';
import { syncPromptStatsDaily } from './promptStats';
import {
  capturedNow,
  interventionAgreedRecord,
  interventionLoadRecord,
  localDate,
  momentaryLoadOptions,
  parseDayReview,
  shouldAskNow,
  shouldRemindNow,
  submitFeedback,
  tzOffsetMinutes,
  type Load,
} from './records';
import { readItem, writeItem } from './storage';

export const TICK_MS = 900_000;
export const EOD_NOTIFIED_PREFIX = 'pemo_eod_notified_';
export const EVENING_REMINDER = '🌙 Due minuti per il tuo check-in serale: apri Pemo per il day-review.';

export interface InterventionEvent {
  id: string;
  message_text: string;
}

interface ToastItem extends InterventionEvent {
  stage: 'pre' | 'revealed';
  askAgreed: boolean;
  agreedDone: boolean;
}

const actions = [
  { action: 'done', label: 'Fatto' },
  { action: 'not_now', label: 'Non ora' },
  { action: 'help', label: 'Aiutami' },
] as const;

function isInterventionEvent(payload: unknown): payload is InterventionEvent {
  if (payload === null || typeof payload !== 'object') return false;
  const p = payload as Record<string, unknown>;
  return typeof p.id === 'string' && typeof p.message_text === 'string';
}

// Whether the web view may show notifications, asking the user when it
// has not been decided yet.
async function notificationsPermitted(): Promise<boolean> {
  try {
    if (await isPermissionGranted()) return true;
    return (await requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

// One card; a step that replaces the pressed button takes focus with it.
function ToastCard({ step, children }: { step: string; children: ReactNode }) {
  const box = useStepFocus<HTMLDivElement>(step);
  return (
    <div ref={box} className="toast" role="status">
      {children}
    </div>
  );
}

// The intervention cards in the bottom-right corner, and the 15-minute tick
// of the daily prompt statistics and the evening reminder.
export function ToastStack() {
  const mounted = useMounted();
  const [items, setItems] = useState<ToastItem[]>([]);
  const [persona, setPersona] = useState<Persona>('adulto');
  const allowed = useRef(false);
  // Cards with an answer on its way: further taps on them are ignored.
  const pending = useRef(new Set<string>());
  // An answered card gone, focus moves on to the next one.
  const [dropped, setDropped] = useState(0);
  const stack = useStepFocus<HTMLDivElement>(dropped);

  const show = useCallback((text: string) => {
    if (!allowed.current) return;
    notify('Pemo', text).catch((e: unknown) => console.warn('pemo: notifica fallita:', e));
  }, []);

  useEffect(() => {
    let alive = true;
    fetchLearningState()
      .then((state) => {
        if (alive) setPersona(personaOf(typeof state?.ai_persona === 'string' ? state.ai_persona : undefined));
      })
      .catch(() => {});
    void notificationsPermitted().then((ok) => {
      if (alive) allowed.current = ok;
    });

    const tick = async () => {
      if (!alive) return;
      void syncPromptStatsDaily();
      const key = EOD_NOTIFIED_PREFIX + utcDate();
      if (!allowed.current || readItem(key) === '1') return;
      try {
        const state = await fetchLearningState();
        if (!alive || !state || !shouldAskNow(state.should_ask_end_of_day, new Date().getHours())) return;
        const review = await invoke('get_day_review', { date: localDate(), tzOffset: tzOffsetMinutes() });
        if (!alive) return;
        const count = parseDayReview(review).episodes.length;
        if (!shouldRemindNow(state.should_ask_end_of_day, new Date().getHours(), count)) return;
        // The day counts as reminded only once the notification is out.
        await notify('Pemo', EVENING_REMINDER);
        writeItem(key, '1');
      } catch {
        // The next tick tries again.
      }
    };
    void tick();
    const timer = setInterval(() => void tick(), TICK_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [show]);

  useBridgeEvent('intervention', (payload) => {
    if (!isInterventionEvent(payload)) return;
    const { id, message_text } = payload;
    void (async () => {
      let ask = false;
      try {
        ask = Boolean((await fetchLearningState())?.should_ask_on_intervention);
      } catch {
        ask = false;
      }
      if (!mounted.current) return;
      if (!ask) show(message_text);
      setItems((list) =>
        list.some((t) => t.id === id)
          ? list
          : [...list, { id, message_text, stage: ask ? 'pre' : 'revealed', askAgreed: ask, agreedDone: false }],
      );
    })();
  });

  const update = (id: string, change: Partial<ToastItem> | null) => {
    if (change === null) setDropped((n) => n + 1);
    setItems((list) =>
      change === null ? list.filter((t) => t.id !== id) : list.map((t) => (t.id === id ? { ...t, ...change } : t)),
    );
  };

  // Sends one answer of a card; `after` runs once the command has ended,
  // whatever its outcome, unless the stack has gone meanwhile.
  const answer = async (id: string, send: () => Promise<unknown>, failure: string, after: () => void) => {
    if (pending.current.has(id)) return;
    pending.current.add(id);
    try {
      await send();
    } catch (e) {
      console.error(failure, e);
    } finally {
      pending.current.delete(id);
    }
    if (mounted.current) after();
  };

  const answerLoad = (item: ToastItem, load: Load) =>
    answer(
      item.id,
      () => submitFeedback(interventionLoadRecord(capturedNow(), load, item.id)),
      'pemo: feedback momentaneo fallito:',
      () => {
        show(item.message_text);
        update(item.id, { stage: 'revealed' });
      },
    );

  const answerAgreed = (item: ToastItem, agreed: boolean) =>
    answer(
      item.id,
      () => submitFeedback(interventionAgreedRecord(capturedNow(), agreed, item.id)),
      'pemo: feedback agreed fallito:',
      () => update(item.id, agreed ? { agreedDone: true } : null),
    );

  const falsePositive = (item: ToastItem) =>
    answer(
      item.id,
      () => submitFeedback(interventionAgreedRecord(capturedNow(), false, item.id)),
      'pemo: feedback falso positivo fallito:',
      () => update(item.id, null),
    );

  const runAction = (item: ToastItem, action: string) =>
    answer(
      item.id,
      () => invoke('intervention_action', { action, interventionId: item.id }),
      'pemo: intervention_action fallito:',
      () => update(item.id, null),
    );

  if (items.length === 0) return null;

  return (
    <div ref={stack} className="toast-stack">
      {items.map((item) => (
        <ToastCard key={item.id} step={`${item.stage} ${item.agreedDone}`}>
          {item.stage === 'pre' ? (
            <>
              <p className="toast-text">Come stai adesso?</p>
              <div className="toast-actions">
                {momentaryLoadOptions.map((o) => (
                  <button key={o.load} type="button" onClick={() => void answerLoad(item, o.load)}>
                    {o.label}
                  </button>
                ))}
              </div>
            </>
          ) : (
            <>
              <PemoBubble persona={persona}>
                <p className="toast-text">{item.message_text}</p>
              </PemoBubble>
              {item.askAgreed && !item.agreedDone && (
                <div className="toast-agreed">
                  <p className="toast-agreed-q">Ti trovi d'accordo con questo suggerimento?</p>
                  <div className="toast-actions">
                    <button type="button" onClick={() => void answerAgreed(item, true)}>
                      Sì
                    </button>
                    <button type="button" onClick={() => void answerAgreed(item, false)}>
                      No
                    </button>
                  </div>
                </div>
              )}
              <div className="toast-actions">
                {actions.map((a) => (
                  <button key={a.action} type="button" onClick={() => void runAction(item, a.action)}>
                    {a.label}
                  </button>
                ))}
              </div>
              {!item.askAgreed && (
                <button type="button" className="link-button" onClick={() => void falsePositive(item)}>
                  Momento normale, non serviva
                </button>
              )}
            </>
          )}
        </ToastCard>
      ))}
    </div>
  );
}
