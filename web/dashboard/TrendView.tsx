import { useState } from 'react';
import { ChoiceButtons } from './ChoiceButtons';
import { DailyHistory } from './DailyHistory';
import { OutputPanel } from './OutputPanel';
import { TrendChart } from './TrendChart';
import { EMPTY, type TrendPoint } from './types';
import { useWellbeingSummary } from './useWellbeing';

export const RECENT_RANGE_MS = 14_400_000;

type Range = '4h' | 'all';

const RANGES: ReadonlyArray<[Range, string]> = [
  ['4h', 'Ultime 4 ore'],
  ['all', 'Tutto'],
];

// The points of the last four hours, counted back from `now`.
export function recentPoints(trend: readonly TrendPoint[], now: number): TrendPoint[] {
  return trend.filter((p) => now - Date.parse(p.recorded_at) <= RECENT_RANGE_MS);
}

// The tab "Andamento": the aggregate of all the user's devices over time.
export function TrendView() {
  const { summary, error } = useWellbeingSummary();
  const [range, setRange] = useState<Range>('4h');

  let body = null;
  if (summary === null) {
    if (error === null) body = <p>Lettura in corso...</p>;
  } else if (summary === EMPTY) {
    body = <p className="hint">Nessun dato ancora: il primo campione arriva dopo qualche minuto di monitoraggio.</p>;
  } else {
    const trend = range === '4h' ? recentPoints(summary.trend, Date.now()) : summary.trend;
    body = (
      <>
        <h2 className="trend-title">Andamento nel tempo</h2>
        <ChoiceButtons className="trend-range" buttonClass="tab" choices={RANGES} value={range} onChoose={setRange} />
        <TrendChart trend={trend} />
      </>
    );
  }

  return (
    <section className="view">
      <h1>Andamento</h1>
      <p className="hint">
        <b>Aggregato di tutti i tuoi dispositivi</b> (desktop + mobile insieme): media pesata delle sorgenti. Lo
        stato a colpo d'occhio è in "Oggi".
      </p>
      {error !== null && <p className="error">{error}</p>}
      {body}
      <DailyHistory />
      <OutputPanel />
    </section>
  );
}
