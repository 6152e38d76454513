import { useEffect, useId, useState } from 'react';
import { useStepFocus } from '../app/focus';
import { Modal } from '../app/Modal';
import { PemoBubble } from '../app/PemoAvatar';
import { fetchLearningState } from './learning';
import { capturedNow, shouldAskNow, submitFeedback } from './records';

// Asks once, in the evening, whether help was missed today.
export function MissedHelpPrompt() {
  const [visible, setVisible] = useState(false);
  const [answered, setAnswered] = useState(false);
  const question = useId();
  const box = useStepFocus<HTMLDivElement>(answered);

  useEffect(() => {
    let alive = true;
    fetchLearningState()
      .then((state) => {
        if (alive && state && shouldAskNow(state.should_ask_missed_help, new Date().getHours())) setVisible(true);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const answer = (agreed: boolean) => {
    setAnswered(true);
    submitFeedback({ capturedAt: capturedNow(), kind: 'missed_help', agreed }).catch((e: unknown) =>
      console.warn('pemo: submit missed_help fallito:', e),
    );
  };

  if (!visible) return null;

  return (
    <Modal className="modal feedback-card" labelledBy={question} dialogRef={box}>
      {answered ? (
        <>
          <PemoBubble>
            <span id={question}>Grazie — registrato. Mi aiuta a capire quando esserci di più.</span>
          </PemoBubble>
          <div className="row">
            <button type="button" onClick={() => setVisible(false)}>
              Chiudi
            </button>
          </div>
        </>
      ) : (
        <>
          <PemoBubble>
            <span id={question}>
              C'è stato un momento oggi in cui ti sarebbe servito un aiuto e non sono arrivato?
            </span>
          </PemoBubble>
          <div className="row">
            <button type="button" onClick={() => answer(true)}>
              Sì, è mancato
            </button>
            <button type="button" onClick={() => answer(false)}>
              No, tutto ok
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
