import { useId } from 'react';
import { wholePercent } from './format';

// One live bar: the label and the value as a whole percentage. The track is a
// progress bar named by the label, so a screen reader reads the value too.
export function MetricRow({ label, value }: { label: string; value: number }) {
  const percent = wholePercent(value);
  const labelId = useId();
  return (
    <div className="metric-row">
      <div className="metric-label">
        <div id={labelId}>{label}</div>
        <div>{percent}%</div>
      </div>
      <div
        className="metric-track"
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
        aria-valuetext={`${percent}%`}
      >
        <div className="metric-fill" style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}
