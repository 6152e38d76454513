import { useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../app/bridge';
import { useStepFocus } from '../app/focus';
import { useGuardedAction } from '../app/hooks';
import { Modal } from '../app/Modal';
import { PemoBubble } from '../app/PemoAvatar';
import { trimText } from '../app/text';
import { DayReportList, type DayReport } from './DayReportList';
import { fetchLearningState } from './learning';
import {
  capturedNow,
  endOfDayLoadOptions,
  endOfDayLoadRecord,
  endOfDayNoteRecord,
  localDate,
  quickAnswerWeight,
  readRecentLoads,
  rememberLoad,
  shouldAskNow,
  submitFeedback,
  type Load,
} from './records';

type Stage = 'hidden' | 'ask' | 'report';

// The simple end-of-day question, for when the day review cannot be had:
// one tap on how the day felt, then the day's numbers and an optional comment.
export function EndOfDayCheckin() {
  const [stage, setStage] = useState<Stage>('hidden');
  const [report, setReport] = useState<DayReport | null>(null);
  const [comment, setComment] = useState('');
  const [commentSent, setCommentSent] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, guarded] = useGuardedAction(setError);
  const askedAt = useRef<number | null>(null);
  const heading = useId();
  const box = useStepFocus<HTMLDivElement>(`${stage} ${commentSent}`);

  useEffect(() => {
    let alive = true;
    fetchLearningState()
      .then((state) => {
        if (!alive || !state || !shouldAskNow(state.should_ask_end_of_day, new Date().getHours())) return;
        askedAt.current = Date.now();
        setStage('ask');
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const answer = (load: Load) =>
    guarded(async () => {
      const elapsed = askedAt.current === null ? Number.MAX_SAFE_INTEGER : Date.now() - askedAt.current;
      const weight = quickAnswerWeight(elapsed, readRecentLoads(), load);
      rememberLoad(load);
      await submitFeedback(endOfDayLoadRecord(capturedNow(), load, weight));
      const reply = await invoke<DayReport | null>('get_day_report', { date: localDate() });
      setReport(reply);
      setStage('report');
    });

  const note = trimText(comment);
  const sendComment = () => {
    if (note === '') return;
    void guarded(async () => {
      await submitFeedback(endOfDayNoteRecord(capturedNow(), note));
      setCommentSent(true);
    });
  };

  const hide = () => setStage('hidden');
  if (stage === 'hidden') return null;

  return (
    <Modal className="modal feedback-card" labelledBy={heading} dialogRef={box}>
      {stage === 'ask' ? (
        <>
          <PemoBubble>
            <h2 id={heading}>Com'è andata oggi?</h2>
          </PemoBubble>
          <p className="hint">Un tocco e basta. Puoi anche saltare.</p>
          <div className="feedback-choices">
            {endOfDayLoadOptions.map((o) => (
              <button key={o.load} type="button" disabled={busy} onClick={() => void answer(o.load)}>
                {o.label}
              </button>
            ))}
          </div>
          {error && <p className="error">{error}</p>}
          <button type="button" className="link-button" disabled={busy} onClick={hide}>
            Salta
          </button>
        </>
      ) : (
        <>
          <h2 id={heading}>Riepilogo di oggi</h2>
          <p className="hint">Solo i numeri della giornata, senza interpretazioni.</p>
          <DayReportList report={report} />
          {commentSent ? (
            <div className="feedback-actions">
              <p className="hint">Commento inviato, grazie.</p>
              <button type="button" onClick={hide}>
                Chiudi
              </button>
            </div>
          ) : (
            <>
              <label className="feedback-note-label">
                Vuoi aggiungere un commento? (facoltativo)
                <textarea
                  rows={3}
                  placeholder="Come preferisci, in libertà"
                  value={comment}
                  onChange={(e) => setComment(e.target.value)}
                />
              </label>
              {error && <p className="error">{error}</p>}
              <div className="feedback-actions">
                <button type="button" disabled={busy || note === ''} onClick={sendComment}>
                  Invia commento
                </button>
                <button type="button" className="link-button" disabled={busy} onClick={hide}>
                  Chiudi
                </button>
              </div>
            </>
          )}
        </>
      )}
    </Modal>
  );
}
