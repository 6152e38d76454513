import { useEffect, useState } from 'react';
import { invoke } from '../app/bridge';
import { utcDate } from './dates';
import { enterLightModeIfDue, isLightMode, recordPromptAnswered, recordPromptShown } from './promptStats';
import { readItem, readJson, removeItem, writeItem } from './storage';

export type ConfounderCategory =
  | 'sedative'
  | 'stimulant'
  | 'alcohol'
  | 'poor_sleep'
  | 'unwell'
  | 'intense_exercise'
  | 'travel_jetlag'
  | 'cycle'
  | 'pregnancy'
  | 'known_stress';

export const confounderCategories: ReadonlyArray<{ id: ConfounderCategory; label: string }> = [
  { id: 'sedative', label: 'Farmaco che dà sonnolenza' },
  { id: 'stimulant', label: 'Stimolanti / molto caffè' },
  { id: 'alcohol', label: 'Alcol / postumi' },
  { id: 'poor_sleep', label: 'Ho dormito poco o male' },
  { id: 'unwell', label: 'Non sto bene' },
  { id: 'intense_exercise', label: 'Allenamento intenso' },
  { id: 'travel_jetlag', label: 'Viaggio / fuso orario' },
  { id: 'cycle', label: 'Ciclo / recupero basso' },
  { id: 'pregnancy', label: 'Gravidanza' },
  { id: 'known_stress', label: 'Periodo stressante noto' },
];

export const CHOICE_KEY = 'pemo_confounder';
export const DISMISSED_KEY = 'pemo_confounder_dismissed';
export const DEFERRED_KEY = 'pemo_confounder_deferred';
const DEFER_MS = 7_200_000;

// What the card starts from: today's stored choice (UTC day) and whether the
// user already dismissed or deferred it; `stale` marks an older choice to remove.
interface Restored {
  selected: ConfounderCategory | null;
  hidden: boolean;
  stale: boolean;
}

const isCategory = (v: unknown): v is ConfounderCategory =>
  typeof v === 'string' && confounderCategories.some((c) => c.id === v);

function restore(now: number): Restored {
  const today = utcDate(now);
  const stored = readJson(CHOICE_KEY);
  if (stored !== null && typeof stored === 'object' && typeof (stored as { date?: unknown }).date === 'string') {
    const { date, category } = stored as { date: string; category?: unknown };
    if (date !== today) return { selected: null, hidden: hiddenToday(now), stale: true };
    if (isCategory(category)) return { selected: category, hidden: false, stale: false };
  }
  return { selected: null, hidden: hiddenToday(now), stale: false };
}

// Dismissed for this UTC day, or put off until later.
function hiddenToday(now: number): boolean {
  if (readItem(DISMISSED_KEY) === utcDate(now)) return true;
  const deferred = readItem(DEFERRED_KEY);
  return deferred !== null && Date.parse(deferred) > now;
}

// Only whether today's readings are adjusted leaves the page, never the category.
function sendContextAdjusted(value: boolean): void {
  invoke('set_context_adjusted', { value }).catch(() => {
    // The next opening of "Oggi" sends the flag again.
  });
}

export interface ConfounderCardProps {
  anomaly?: boolean;
}

export function ConfounderCard({ anomaly = true }: ConfounderCardProps) {
  // Read while mounting, so a card dismissed today never shows for a frame.
  const [initial] = useState(() => restore(Date.now()));
  const [selected, setSelected] = useState<ConfounderCategory | null>(initial.selected);
  const [hidden, setHidden] = useState(initial.hidden);
  const [light, setLight] = useState(() => isLightMode(Date.now()));

  useEffect(() => {
    if (initial.stale) removeItem(CHOICE_KEY);
    sendContextAdjusted(initial.selected !== null);
  }, [initial]);

  const chosen = selected !== null;
  const visible = !hidden && (anomaly || chosen) && (!light || chosen);

  useEffect(() => {
    if (!visible) return;
    const now = Date.now();
    recordPromptShown(now);
    if (enterLightModeIfDue(now)) setLight(true);
  }, [visible]);

  if (!visible) return null;

  const choose = (category: ConfounderCategory) => {
    const now = Date.now();
    recordPromptAnswered(now);
    if (category === selected) {
      removeItem(CHOICE_KEY);
      setSelected(null);
      sendContextAdjusted(false);
    } else {
      writeItem(CHOICE_KEY, JSON.stringify({ date: utcDate(now), category }));
      setSelected(category);
      sendContextAdjusted(true);
    }
  };

  const dismiss = () => {
    const now = Date.now();
    recordPromptAnswered(now);
    writeItem(DISMISSED_KEY, utcDate(now));
    setHidden(true);
  };

  const defer = () => {
    const now = Date.now();
    recordPromptAnswered(now);
    writeItem(DEFERRED_KEY, new Date(now + DEFER_MS).toISOString());
    setHidden(true);
  };

  return (
    <div className="card">
      <h3>Oggi qualcosa può falsare le letture?</h3>
      <p className="hint">
        Se lo segnali, Pemo evita di intervenire e non "impara" da oggi. Resta sul dispositivo: nessun dettaglio
        esce.
      </p>
      <div className="chip-row">
        {confounderCategories.map((c) => (
          <button
            key={c.id}
            type="button"
            className={c.id === selected ? 'chip on' : 'chip'}
            aria-pressed={c.id === selected}
            onClick={() => choose(c.id)}
          >
            {c.label}
          </button>
        ))}
      </div>
      {chosen ? (
        <p className="hint">
          Registrato ✓ — Pemo ne terrà conto (dal prossimo aggiornamento). Tocca di nuovo per annullare.
        </p>
      ) : (
        <div className="chip-row">
          <button type="button" className="link-btn" onClick={dismiss}>
            Niente, tutto normale
          </button>
          <button type="button" className="link-btn" onClick={defer}>
            Più tardi
          </button>
        </div>
      )}
    </div>
  );
}
