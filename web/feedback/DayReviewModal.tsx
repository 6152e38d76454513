import { useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../app/bridge';
import { useStepFocus } from '../app/focus';
import { lazyPart } from '../app/lazyPart';
import { Modal } from '../app/Modal';
import { PemoBubble } from '../app/PemoAvatar';
import { trimText } from '../app/text';
import { fetchLearningState } from './learning';
import { localDate, parseDayReview, shouldAskNow, tzOffsetMinutes, type DayReview } from './records';

// The check-in form, only wanted when the day's review is missing.
const EndOfDayCheckin = lazyPart(() => import('./EndOfDayCheckin').then((m) => m.EndOfDayCheckin));

export const CHECK_MS = 900_000;

type Stage = 'hidden' | 'attesa' | 'review' | 'fallback';

// The evening walk through the episodes the backend has prepared about the
// day; the plain end-of-day check-in stands in when they cannot be fetched.
export function DayReviewModal() {
  const [stage, setStageState] = useState<Stage>('hidden');
  const [review, setReview] = useState<DayReview>({ episodes: [] });
  const [index, setIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  const [boxOpen, setBoxOpen] = useState(false);
  const [text, setText] = useState('');
  // Read by the check, which runs outside React's render cycle.
  const stageRef = useRef<Stage>('hidden');
  const finished = useRef(false);
  const busyRef = useRef(false);
  const heading = useId();
  const box = useStepFocus<HTMLDivElement>(`${stage} ${index}`);

  const setStage = (s: Stage) => {
    stageRef.current = s;
    setStageState(s);
  };

  useEffect(() => {
    let alive = true;
    // Once the review is under way, or has ended, nothing may replace it.
    const settled = () => !alive || finished.current || stageRef.current === 'review' || stageRef.current === 'fallback';

    const check = async () => {
      if (settled()) return;
      try {
        const state = await fetchLearningState();
        if (settled() || !state || !shouldAskNow(state.should_ask_end_of_day, new Date().getHours())) return;
        const reply = await invoke('get_day_review', { date: localDate(), tzOffset: tzOffsetMinutes() });
        if (settled()) return;
        const parsed = parseDayReview(reply);
        if (parsed.episodes.length === 0) {
          setStage('attesa');
        } else {
          setReview(parsed);
          setIndex(0);
          setStage('review');
        }
      } catch {
        if (!settled()) setStage('fallback');
      }
    };

    void check();
    const timer = setInterval(() => void check(), CHECK_MS);
    const onFocus = () => void check();
    window.addEventListener('focus', onFocus);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);

  const finish = () => {
    finished.current = true;
    setStage('hidden');
  };

  const advance = () => {
    setText('');
    setBoxOpen(false);
    if (index + 1 >= review.episodes.length) finish();
    else setIndex(index + 1);
  };

  const episode = review.episodes[index];

  const send = async (args: { optionId: string } | { freeText: string }) => {
    if (busyRef.current || !episode) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await invoke('submit_day_review_answer', { episodeId: episode.id, ...args });
    } catch {
      // An answer that did not arrive is not asked again.
    }
    busyRef.current = false;
    setBusy(false);
    advance();
  };

  const freeText = trimText(text);

  if (stage === 'fallback') return <EndOfDayCheckin />;
  if (stage === 'hidden' || (stage === 'review' && !episode)) return null;

  return (
    <Modal className="modal feedback-card" labelledBy={heading} dialogRef={box}>
      {stage === 'attesa' ? (
        <>
          <PemoBubble>
            <h2 id={heading}>Il riepilogo di oggi non è ancora pronto</h2>
            <p>Lo metto insieme a giornata finita. Torno qui appena c'è.</p>
          </PemoBubble>
          <div className="day-review-links">
            <button type="button" className="link-button" onClick={finish}>
              Va bene
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="hint">
            {index + 1} di {review.episodes.length}
          </p>
          <PemoBubble>
            <p className="day-review-premise">{episode.premise}</p>
            <h2 id={heading}>{episode.question}</h2>
          </PemoBubble>
          <div className="day-review-options">
            {episode.options.map((o) => (
              <button key={o.id} type="button" disabled={busy} onClick={() => void send({ optionId: o.id })}>
                {o.label}
              </button>
            ))}
          </div>
          {episode.allowFreeText && boxOpen && (
            <>
              <textarea
                rows={3}
                placeholder="Scrivi cosa è successo"
                autoFocus
                disabled={busy}
                value={text}
                onChange={(e) => setText(e.target.value)}
              />
              <button
                type="button"
                disabled={busy || freeText === ''}
                onClick={() => freeText !== '' && void send({ freeText })}
              >
                Invia
              </button>
            </>
          )}
          <div className="day-review-links">
            <button type="button" className="link-button" disabled={busy} onClick={advance}>
              Salta
            </button>
            {episode.allowFreeText && !boxOpen && (
              <button type="button" className="link-button" disabled={busy} onClick={() => setBoxOpen(true)}>
                Scrivi cosa è successo
              </button>
            )}
            {review.episodes.length - index > 1 && (
              <button type="button" className="link-button" disabled={busy} onClick={finish}>
                Salta tutti
              </button>
            )}
          </div>
        </>
      )}
    </Modal>
  );
}
