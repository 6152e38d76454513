import { wholePercent } from './format';

// One live bar: the label and the value as a whole percentage.
export function MetricRow({ label, value }: { label: string; value: number }) {
  const percent = wholePercent(value);
  return (
    <div className="metric-row">
      <div className="metric-label">
        <span>{label}</span>
        <span>{percent}%</span>
      </div>
      <div className="metric-track">
        <div className="metric-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
