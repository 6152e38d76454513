import { useEffect, useState } from 'react';
import { invoke } from '../app/bridge';
import type { InterventionQuality } from './types';

// A share as a whole percentage, or a dash without a value.
export function qualityPercent(value: number | null | undefined): string {
  return value == null ? '—' : `${Math.round(value * 100)}%`;
}

export function medianMinutes(value: number | null | undefined): string {
  return value == null ? '—' : `${Math.round(value)} min`;
}

// How useful the suggestions were over the last days; the user's own figures.
export function QualityReport() {
  const [report, setReport] = useState<InterventionQuality | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    invoke<InterventionQuality | null>('get_intervention_quality')
      .then(
        (reply) => {
          if (alive) setReport(reply && typeof reply === 'object' ? reply : null);
        },
        () => {
          // Without figures the explanation stands in for them.
          if (alive) setReport(null);
        },
      )
      .finally(() => {
        if (alive) setLoading(false);
      });
    return () => {
      alive = false;
    };
  }, []);

  const overall = report?.overall;
  let body;
  if (loading) body = <p className="hint">Carico…</p>;
  else if (report && overall && overall.responded > 0)
    body = (
      <>
        <p className="hint">Ultimi {report.window_days} giorni · solo tuo, privato.</p>
        <div className="quality-grid">
          <QualityFigure value={qualityPercent(overall.precision)} label="Suggerimenti utili" />
          <QualityFigure value={qualityPercent(overall.response_rate)} label="Hai risposto a" />
          <QualityFigure value={medianMinutes(overall.median_response_min)} label="Tempo medio di risposta" />
        </div>
        <p className="hint">
          {overall.helpful} utili · {overall.not_helpful} non serviti · {overall.deferred} rimandati, su{' '}
          {overall.total} suggerimenti.
        </p>
        {overall.missed_help > 0 && (
          <p className="hint">
            Hai segnalato {overall.missed_help} {overall.missed_help === 1 ? 'momento' : 'momenti'} in cui un aiuto
            ti è mancato — ne tengo conto per esserci di più.
          </p>
        )}
      </>
    );
  else
    body = (
      <p className="hint">
        Questo è il tuo <b>report personale</b>: solo tu puoi vederlo, nessun altro. Misura quanto i suggerimenti
        di Pemo ti sono utili e arrivano al momento giusto. Per calcolarlo servono qualche giorno di utilizzo e i
        tuoi feedback — quando Pemo ti scrive, indica se è servito (o «non serviva») e rispondi al riepilogo
        serale. Si popolerà tra qualche giorno, man mano che raccogli dati.
      </p>
    );

  return (
    <section className="view">
      <h2>Qualità dei suggerimenti</h2>
      {body}
    </section>
  );
}

function QualityFigure({ value, label }: { value: string; label: string }) {
  return (
    <div className="quality-metric">
      <div className="quality-value">{value}</div>
      <div className="quality-label">{label}</div>
    </div>
  );
}
