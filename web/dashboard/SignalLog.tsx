import { useEffect, useId, useMemo, useState } from 'react';
import { bandLabel, indexSeries } from '../app/bands';
import { errorText, invoke } from '../app/bridge';
import { Modal } from '../app/Modal';
import { ChoiceButtons } from './ChoiceButtons';
import {
  deviceName,
  formatDeviceTime,
  formatEventTime,
  formatIndex,
  riskCauseLabel,
  sourceLabel,
} from './format';
import { filterLogPoints, logSources, periodBounds, transitionMark, type Period, type RiskChoice } from './logFilter';
import { EMPTY, firstSummary, type DeviceStateRow, type Indices, type SummaryState, type TrendPoint } from './types';
import { FULL_TREND_COUNT } from './useWellbeing';

export const LOG_PAGE = 100;

interface Loaded {
  summary: SummaryState;
  devices: DeviceStateRow[];
  ownId: string;
}

export interface SignalLogProps {
  local: Indices | null;
  onClose: () => void;
}

// What this device sends beside what the backend makes of all devices, and
// the log of the recorded samples.
export function SignalLog({ local, onClose }: SignalLogProps) {
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const logHeading = useId();
  const title = useId();

  useEffect(() => {
    let alive = true;
    Promise.all([
      invoke('get_wellbeing', { trendCount: FULL_TREND_COUNT }),
      invoke('get_device_states'),
      invoke<string>('get_device_id'),
    ]).then(
      ([wellbeing, devices, ownId]) => {
        if (!alive) return;
        setLoaded({
          summary: firstSummary(wellbeing),
          devices: Array.isArray(devices) ? (devices as DeviceStateRow[]) : [],
          ownId: String(ownId),
        });
        setError(null);
      },
      (e) => {
        if (alive) setError(errorText(e));
      },
    );
    return () => {
      alive = false;
    };
  }, []);

  const summary = loaded?.summary ?? null;
  const reading = <p className="hint">Lettura in corso...</p>;

  return (
    <Modal onClose={onClose} labelledBy={title}>
      <div className="modal-header">
        <h2 id={title}>Log segnali</h2>
        <button type="button" className="modal-close" aria-label="Chiudi" onClick={onClose}>
          ×
        </button>
      </div>
      {error !== null && <p className="error">{error}</p>}

      <h3>Inviato (questo dispositivo, locale)</h3>
      <p className="log-note">Esattamente i 3 indici che QUESTO device manda a /state.</p>
      {local ? (
        <div className="log-nums">
          <div>Focus {formatIndex(local.focus_index)}</div>
          <div>Stress {formatIndex(local.stress_index)}</div>
          <div>Blocco esecutivo {formatIndex(local.exec_paralysis_index)}</div>
        </div>
      ) : (
        <p className="hint">Lettura locale non disponibile.</p>
      )}

      <h3>Aggregato globale (ricevuto)</h3>
      <p className="log-note">Media pesata di tutte le tue sorgenti (get_own_wellbeing).</p>
      {summary === null ? (
        reading
      ) : summary === EMPTY ? (
        <p className="hint">Nessun aggregato ancora.</p>
      ) : (
        <div className="log-nums">
          <div>Focus {formatIndex(summary.focus_index)}</div>
          <div>Stress {formatIndex(summary.stress_index)}</div>
          <div>Blocco esecutivo {formatIndex(summary.exec_paralysis_index)}</div>
          <div>Band: {bandLabel(summary.wellbeing_band ?? '—')}</div>
          <div>A rischio: {summary.is_at_risk === true ? 'sì' : 'no'}</div>
        </div>
      )}

      <h3>Per-dispositivo (tutte le sorgenti)</h3>
      {loaded === null ? (
        reading
      ) : loaded.devices.length === 0 ? (
        <p className="hint">Nessuna sorgente ancora.</p>
      ) : (
        <DeviceTable devices={loaded.devices} ownId={loaded.ownId} />
      )}

      {loaded && summary && summary !== EMPTY && loaded.devices.length > 0 && (
        <>
          <h3>Allineamento</h3>
          <p className="log-note">Come l'aggregato nasce dalle sorgenti, indice per indice.</p>
          {indexSeries.map((s) => (
            <p key={s.key} className="align-line">
              <b>{s.label}:</b> {alignmentSources(loaded.devices, s.key, loaded.ownId)} → aggregato{' '}
              {formatIndex(summary[s.key])}
            </p>
          ))}
        </>
      )}

      <h3 id={logHeading}>Log eventi</h3>
      <p className="log-note">
        I campioni registrati nel tempo, dal più recente. Lo storico sul server dura 7 giorni: oltre, i campioni
        vengono cancellati. Qui ne arrivano fino a 2000 e si mostrano a blocchi di 100 — il conteggio qui sotto
        dice quanti ne sono stati caricati in tutto.
      </p>
      {summary === null ? (
        reading
      ) : summary === EMPTY ? null : summary.trend.length === 0 ? (
        <p className="hint">Nessuno storico ancora.</p>
      ) : (
        <EventLog trend={summary.trend} labelledBy={logHeading} />
      )}
    </Modal>
  );
}

// The devices that have a value for one index, as one line of text.
export function alignmentSources(
  devices: readonly DeviceStateRow[],
  key: (typeof indexSeries)[number]['key'],
  ownId: string | null,
): string {
  const parts = devices
    .filter((d) => d[key] != null)
    .map((d) => {
      const source = d.source_type ? ` (${sourceLabel(d.source_type)})` : '';
      return `${deviceName(d.device_id, ownId)}${source} ${formatIndex(d[key])}`;
    });
  return parts.length > 0 ? parts.join(' · ') : 'nessuna sorgente';
}

function DeviceTable({ devices, ownId }: { devices: readonly DeviceStateRow[]; ownId: string }) {
  return (
    <table className="device-table">
      <thead>
        <tr>
          <th>Dispositivo</th>
          <th>Focus</th>
          <th>Stress</th>
          <th>Blocco</th>
          <th>Aggiornato</th>
        </tr>
      </thead>
      <tbody>
        {devices.map((d) => (
          <tr
            key={`${d.device_id}|${d.source_type ?? ''}`}
            className={d.device_id === ownId ? 'device-row-self' : undefined}
          >
            <td>
              {deviceName(d.device_id, ownId)}
              {d.source_type ? ` · ${sourceLabel(d.source_type)}` : ''}
            </td>
            <td>{formatIndex(d.focus_index)}</td>
            <td>{formatIndex(d.stress_index)}</td>
            <td>{formatIndex(d.exec_paralysis_index)}</td>
            <td>{formatDeviceTime(String(d.updated_at))}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const START = { source: 'all', risk: 'all' as RiskChoice, period: 'all' as Period, customFrom: '', customTo: '' };

const RISK_CHOICES: ReadonlyArray<[RiskChoice, string]> = [
  ['all', 'Tutti'],
  ['risk', 'A rischio'],
  ['normal', 'Normale'],
];

const PERIOD_CHOICES: ReadonlyArray<[Period, string]> = [
  ['today', 'Oggi'],
  ['24h', '24h'],
  ['7d', '7 giorni'],
  ['all', 'Tutto'],
  ['custom', 'Custom'],
];

function EventLog({ trend, labelledBy }: { trend: readonly TrendPoint[]; labelledBy: string }) {
  const [choices, setChoices] = useState(START);
  const riskCaption = useId();
  const periodCaption = useId();
  const [shown, setShown] = useState(LOG_PAGE);
  const { source, risk, period, customFrom, customTo } = choices;

  // "Now" is taken when the period or a custom bound changes.
  const bounds = useMemo(
    () => periodBounds(period, customFrom, customTo, new Date()),
    [period, customFrom, customTo],
  );
  const filtered = useMemo(() => filterLogPoints(trend, { source, risk, ...bounds }), [trend, source, risk, bounds]);
  const sources = useMemo(() => logSources(trend), [trend]);

  const choose = (change: Partial<typeof START>) => {
    setChoices((c) => ({ ...c, ...change }));
    setShown(LOG_PAGE);
  };
  const filtersSet = (Object.keys(START) as Array<keyof typeof START>).some((k) => choices[k] !== START[k]);
  const visible = filtered.slice(0, shown);
  const more = Math.min(LOG_PAGE, filtered.length - visible.length);

  return (
    <>
      <div className="log-filters">
        <label className="log-filter">
          <span>Fonte</span>
          <select value={source} onChange={(e) => choose({ source: e.target.value })}>
            <option value="all">Tutte</option>
            {sources.map((s) => (
              <option key={s} value={s}>
                {sourceLabel(s)}
              </option>
            ))}
          </select>
        </label>
        <div className="log-filter">
          <div id={riskCaption}>Rischio</div>
          <ChoiceButtons
            labelledBy={riskCaption}
            className="seg"
            buttonClass="seg-btn"
            choices={RISK_CHOICES}
            value={risk}
            onChoose={(r) => choose({ risk: r })}
          />
        </div>
        <div className="log-filter">
          <div id={periodCaption}>Periodo</div>
          <ChoiceButtons
            labelledBy={periodCaption}
            className="seg"
            buttonClass="seg-btn"
            choices={PERIOD_CHOICES}
            value={period}
            onChoose={(p) => choose({ period: p })}
          />
        </div>
        {period === 'custom' && (
          <div className="log-filter-custom">
            <label>
              Da
              <input
                type="datetime-local"
                value={customFrom}
                onChange={(e) => choose({ customFrom: e.target.value })}
              />
            </label>
            <label>
              A
              <input type="datetime-local" value={customTo} onChange={(e) => choose({ customTo: e.target.value })} />
            </label>
          </div>
        )}
        <div className="log-filter-meta">
          <div className="log-count">{filtered.length} voci</div>
          {filtersSet && (
            <button type="button" className="link-button" onClick={() => choose(START)}>
              Azzera filtri
            </button>
          )}
        </div>
      </div>

      {filtered.length === 0 ? (
        <p className="hint">Nessuna voce con questi filtri.</p>
      ) : (
        // Focusable, so the keyboard can scroll the box in every engine.
        <div className="event-log" tabIndex={0} role="region" aria-labelledby={labelledBy}>
          <table className="event-table">
            <thead>
              <tr>
                <th>Orario</th>
                <th>Focus</th>
                <th>Stress</th>
                <th>Blocco</th>
                <th>A rischio</th>
                <th>Fonte</th>
              </tr>
            </thead>
            <tbody>
              {visible.map((p, i) => (
                <EventRow key={`${p.recorded_at}|${i}`} point={p} older={filtered[i + 1]} />
              ))}
            </tbody>
          </table>
        </div>
      )}

      {more > 0 && (
        <div className="log-more">
          <button type="button" className="link-button" onClick={() => setShown((n) => n + LOG_PAGE)}>
            Mostra altre {more} voci
          </button>
          <div>
            {visible.length} di {filtered.length}
          </div>
        </div>
      )}
    </>
  );
}

function EventRow({ point, older }: { point: TrendPoint; older: TrendPoint | undefined }) {
  const atRisk = point.is_at_risk === true;
  const cause = atRisk ? riskCauseLabel(point.risk_cause) : null;
  const mark = transitionMark(point, older);
  return (
    <tr className={atRisk ? 'event-row-risk' : undefined}>
      <td>{formatEventTime(String(point.recorded_at))}</td>
      <td>{formatIndex(point.focus_index)}</td>
      <td>{formatIndex(point.stress_index)}</td>
      <td>{formatIndex(point.exec_paralysis_index)}</td>
      <td>
        {atRisk ? <span className="risk-badge">sì</span> : 'no'}
        {cause && <div className="event-cause">{cause}</div>}
        {mark && <span className="event-transition">{mark}</span>}
      </td>
      <td>{sourceLabel(point.source_type)}</td>
    </tr>
  );
}
