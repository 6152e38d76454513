import { formatIndex } from './format';
import { useLiveIndices } from './useLiveIndices';

// The three numbers this device sends, read live. A failed reading keeps
// the last numbers and is not shown.
export function OutputPanel() {
  const { indices } = useLiveIndices();
  return (
    <div className="output-panel">
      <div className="output-title">Cosa esce dal tuo dispositivo</div>
      {indices ? (
        <div className="output-nums">
          <OutputFigure label="Focus" value={indices.focus_index} />
          <OutputFigure label="Stress" value={indices.stress_index} />
          <OutputFigure label="Blocco esecutivo" value={indices.exec_paralysis_index} />
        </div>
      ) : (
        <p className="hint">Lettura in corso...</p>
      )}
      <p className="output-note">
        Solo questi tre numeri tra 0 e 1 lasciano il dispositivo. Mai contenuti, testi, titoli di finestra o nomi
        di siti.
      </p>
    </div>
  );
}

function OutputFigure({ label, value }: { label: string; value: number }) {
  return (
    <div>
      <div className="output-label">{label}</div>
      <div className="output-val">{formatIndex(value)}</div>
    </div>
  );
}
