import { useId } from 'react';
import { wholePercent } from './format';

// One live figure: the label and the value as a whole percentage. The track
// is a meter named by the label, so a screen reader reads "Focus 49%" where
// it meets it; a meter, unlike a progress bar, is a measurement and not the
// progress of a task, so its 5-second updates are not read out on their own.
// The drawn label and figure stay readable text: reading by line (Orca 43's
// say-all among them) passes over a meter, which has no text of its own.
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
        role="meter"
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
