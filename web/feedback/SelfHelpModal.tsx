import { useId, useState } from 'react';
import { useStepFocus } from '../app/focus';
import { Modal } from '../app/Modal';
import { PemoBubble } from '../app/PemoAvatar';
import { BreathingCard } from './BreathingCard';
import { capturedNow, momentaryLoadOptions, selfMarkRecord, submitFeedback, type Load } from './records';

type Stage = 'choose' | 'breathing' | 'mark' | 'marked';

export interface SelfHelpModalProps {
  onClose: () => void;
}

// The self-help corner: a guided minute of breathing, or just noting how the
// user feels right now.
export function SelfHelpModal({ onClose }: SelfHelpModalProps) {
  const [stage, setStage] = useState<Stage>('choose');
  const box = useStepFocus<HTMLDivElement>(stage);
  const message = useId();

  const mark = (load: Load) => {
    setStage('marked');
    submitFeedback(selfMarkRecord(capturedNow(), load)).catch((e: unknown) =>
      console.warn('pemo: submit momento auto-dichiarato fallito:', e),
    );
  };

  return (
    <Modal
      onClose={onClose}
      className="modal feedback-card"
      label="Mi serve una mano ora"
      describedBy={stage === 'choose' ? message : undefined}
      dialogRef={box}
    >
      {stage === 'choose' && (
        <>
          <PemoBubble>
            <span id={message}>Ci sono. Cosa ti serve adesso?</span>
          </PemoBubble>
          <div className="row" style={{ flexWrap: 'wrap' }}>
            <button type="button" onClick={() => setStage('breathing')}>
              1 minuto di respiro
            </button>
            <button type="button" onClick={() => setStage('mark')}>
              Segna solo il momento
            </button>
          </div>
          <button type="button" className="link-button" onClick={onClose}>
            Chiudi
          </button>
        </>
      )}
      {stage === 'breathing' && <BreathingCard selfInitiated onClose={onClose} />}
      {stage === 'mark' && (
        <>
          <p className="hint">Come stai adesso?</p>
          <div className="row">
            {momentaryLoadOptions.map((o) => (
              <button key={o.load} type="button" onClick={() => mark(o.load)}>
                {o.label}
              </button>
            ))}
          </div>
        </>
      )}
      {stage === 'marked' && (
        <>
          <p className="hint">Registrato — grazie. Ne tengo conto.</p>
          <div className="row">
            <button type="button" onClick={onClose}>
              Chiudi
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
