import { memo, useEffect, useRef, useState } from 'react';
import { bandLabel } from '../app/bands';
import { invoke } from '../app/bridge';
import { focusLost } from '../app/focus';
import { lazyPart } from '../app/lazyPart';
import { ConfounderCard } from '../feedback/ConfounderCard';
import { MetricRow } from './MetricRow';
import { PemoPresence } from './PemoPresence';
import { bandOf } from './types';
import { useLiveIndices } from './useLiveIndices';

// A reading every 5 s re-renders the view; these parts depend on nothing it
// changes, and a bar only on its own value.
const Presence = memo(PemoPresence);
const Confounder = memo(ConfounderCard);
const Quality = memo(lazyPart(() => import('./QualityReport').then((m) => m.QualityReport)));
const Metric = memo(MetricRow);

// Drawn only when asked for.
const SignalLog = lazyPart(() => import('./SignalLog').then((m) => m.SignalLog));
const BreathingCard = lazyPart(() => import('../feedback/BreathingCard').then((m) => m.BreathingCard));

export interface TodayViewProps {
  onSelfHelp: () => void;
}

// The tab "Oggi": this device's live indices beside the band of all devices.
export function TodayView({ onSelfHelp }: TodayViewProps) {
  const { indices, error } = useLiveIndices();
  const [band, setBand] = useState<string | null>(null);
  const [logOpen, setLogOpen] = useState(false);
  const [breathingOpen, setBreathingOpen] = useState(false);
  const offer = useRef<HTMLButtonElement>(null);
  const offerShown = useRef(breathingOpen);

  // The breathing card gone, focus goes back to the offer that opened it.
  useEffect(() => {
    if (offerShown.current === breathingOpen) return;
    offerShown.current = breathingOpen;
    if (!breathingOpen && focusLost()) offer.current?.focus();
  }, [breathingOpen]);

  // Read once per showing; the presence card keeps its own band fresh.
  useEffect(() => {
    let alive = true;
    invoke('get_wellbeing', { trendCount: 1 }).then(
      (reply) => {
        if (alive) setBand(bandOf(reply));
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const anomaly = band !== null && band !== 'sereno';

  return (
    <section className="view">
      <h1>Oggi</h1>
      <Presence />
      <button type="button" onClick={onSelfHelp}>
        Mi serve una mano ora
      </button>
      {band !== null && (
        <p>
          <span className={`band band-${band}`}>{bandLabel(band)}</span>
        </p>
      )}
      <Confounder anomaly={anomaly} />
      {anomaly && !breathingOpen && (
        <button ref={offer} type="button" className="link-btn" onClick={() => setBreathingOpen(true)}>
          Ti va 1 minuto di respiro guidato?
        </button>
      )}
      {breathingOpen && <BreathingCard onClose={() => setBreathingOpen(false)} />}
      <p className="hint">
        <b>Solo questo dispositivo</b> — calcolo locale in tempo reale. L'aggregato di tutti i tuoi dispositivi e
        l'andamento nel tempo sono in "Andamento".
      </p>
      {error !== null && <p className="error">{error}</p>}
      {indices ? (
        <div className="metrics">
          <Metric label="Focus" value={indices.focus_index} />
          <Metric label="Stress" value={indices.stress_index} />
          <Metric label="Blocco esecutivo" value={indices.exec_paralysis_index} />
        </div>
      ) : (
        <p>Lettura in corso...</p>
      )}
      <p className="hint">Aggiornato ogni 5 secondi, calcolato in locale su questo dispositivo.</p>
      <button type="button" onClick={() => setLogOpen(true)}>
        Mostra log segnali
      </button>
      {logOpen && <SignalLog local={indices} onClose={() => setLogOpen(false)} />}
      <Quality />
    </section>
  );
}
