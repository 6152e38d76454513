import { useEffect, useState } from 'react';
import { useStepFocus } from '../app/focus';
import { breathingRecord, capturedNow, submitFeedback } from './records';

const LENGTH_S = 60;
const HALF_BREATH_S = 5;
const STEP_MS = 1_000;

type Stage = 'idle' | 'running' | 'done' | 'answered';

export interface BreathingCardProps {
  selfInitiated?: boolean;
  onClose?: () => void;
}

// Inhale while the elapsed 5-second halves are even, exhale while odd: six
// breaths in the minute, in step with the circle's 10-second pulse.
export function breathLabel(remaining: number): string {
  const elapsed = LENGTH_S - remaining;
  return Math.floor(elapsed / HALF_BREATH_S) % 2 === 0 ? 'Inspira…' : 'Espira…';
}

export function BreathingCard({ selfInitiated = false, onClose }: BreathingCardProps) {
  const [stage, setStage] = useState<Stage>('idle');
  const [remaining, setRemaining] = useState(LENGTH_S);
  // Shown in place of the control that opened it, and each stage replaces the
  // pressed button: focus follows into the card.
  const card = useStepFocus<HTMLDivElement>(stage, true);

  useEffect(() => {
    if (stage !== 'running') return;
    const timer = setInterval(() => setRemaining((r) => (r <= 1 ? 0 : r - 1)), STEP_MS);
    return () => clearInterval(timer);
  }, [stage]);

  useEffect(() => {
    if (stage === 'running' && remaining === 0) setStage('done');
  }, [stage, remaining]);

  const answer = (agreed: boolean) => {
    setStage('answered');
    submitFeedback(breathingRecord(capturedNow(), agreed, selfInitiated)).catch((e: unknown) =>
      console.warn('pemo: feedback respiro fallito:', e),
    );
  };

  return (
    <div ref={card} className="card breathing-card">
      {stage === 'idle' && (
        <>
          <h3>1 minuto di respiro</h3>
          <p className="hint">
            Sei respiri lenti: segui il cerchio, inspira quando si allarga, espira quando si stringe. Un esercizio di
            rilassamento, quando vuoi tu.
          </p>
          <button type="button" onClick={() => setStage('running')}>
            Inizia — 1 minuto
          </button>
          {onClose && (
            <button type="button" className="link-btn" onClick={onClose}>
              Non ora
            </button>
          )}
        </>
      )}
      {stage === 'running' && (
        <>
          <div className="breath-circle" aria-hidden="true" />
          <p className="breath-label">{breathLabel(remaining)}</p>
          <p className="hint">{remaining}s</p>
        </>
      )}
      {stage === 'done' && (
        <>
          <p>
            <strong>Fatto ✓</strong>
          </p>
          <p className="hint">Mi ha aiutato?</p>
          <div className="row">
            <button type="button" onClick={() => answer(true)}>
              Sì
            </button>
            <button type="button" onClick={() => answer(false)}>
              No
            </button>
          </div>
          {onClose && (
            <button type="button" className="link-btn" onClick={onClose}>
              Chiudi
            </button>
          )}
        </>
      )}
      {stage === 'answered' && (
        <>
          <p className="hint">Grazie — registrato.</p>
          {onClose && (
            <button type="button" onClick={onClose}>
              Chiudi
            </button>
          )}
        </>
      )}
    </div>
  );
}
