import { useEffect, useMemo, useState } from 'react';
import { errorText, invoke } from '../app/bridge';
import { groupThousands } from './format';
import { dailyPoints, historyWindow, sampleTotal } from './history';
import { TrendChart } from './TrendChart';
import type { DailyWellbeingRow } from './types';

// The day-by-day means, seven days at a time, paged back from today.
export function DailyHistory() {
  const [offset, setOffset] = useState(0);
  const [rows, setRows] = useState<DailyWellbeingRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const range = useMemo(() => historyWindow(offset, new Date()), [offset]);

  useEffect(() => {
    let current = true;
    setRows(null);
    setError(null);
    invoke<DailyWellbeingRow[] | null>('get_daily_wellbeing', { from: range.from, to: range.to }).then(
      (reply) => {
        if (current) setRows(Array.isArray(reply) ? reply : []);
      },
      (e) => {
        if (current) setError(errorText(e));
      },
    );
    return () => {
      current = false;
    };
  }, [range]);

  let body;
  if (error !== null) body = <p className="hint">Storico non disponibile: {error}</p>;
  else if (rows === null) body = <p className="hint">Lettura in corso...</p>;
  else if (rows.length === 0)
    body = (
      <p className="hint">
        Nessun dato in questo intervallo. Lo storico conserva gli ultimi 7 giorni: oltre, i campioni vengono
        cancellati.
      </p>
    );
  else
    body = (
      <>
        <TrendChart trend={dailyPoints(rows)} />
        <p className="log-note">
          {rows.length} giornate · {groupThousands(sampleTotal(rows))} campioni riassunti
        </p>
      </>
    );

  return (
    <section className="card">
      <h2 className="trend-title">Storico per giorni</h2>
      <p className="log-note">
        Un punto per giornata (media delle misure di quel giorno). Lo storico sul server dura 7 giorni: più
        indietro non ci sono più dati da mostrare.
      </p>
      <div className="storico-nav">
        <button type="button" className="link-button" onClick={() => setOffset((o) => o + 1)}>
          ← Giorni precedenti
        </button>
        <div className="hint">
          <span>{range.from}</span> → <span>{range.to}</span>
        </div>
        <button
          type="button"
          className="link-button"
          disabled={offset === 0}
          onClick={() => setOffset((o) => Math.max(0, o - 1))}
        >
          Giorni successivi →
        </button>
      </div>
      {body}
    </section>
  );
}
