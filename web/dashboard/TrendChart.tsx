import { indexSeries } from '../app/bands';
import { CHART_HEIGHT, CHART_WIDTH, PLOT, chartY, layoutChart, type ChartPoint } from './chart';
import { clockTime } from './format';

const GRID_VALUES: ReadonlyArray<[number, string]> = [
  [0, '0'],
  [0.5, '0.5'],
  [1, '1'],
];

// The three indices over time; `trend` comes newest first.
export function TrendChart({ trend }: { trend: readonly ChartPoint[] }) {
  const layout = layoutChart(trend);
  if (!layout) return <p className="hint">Nessuno storico ancora.</p>;
  const axisY = CHART_HEIGHT - 8;
  return (
    <>
      <div className="chart-wrap">
        <svg
          className="chart"
          viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
          role="img"
          aria-label="Storico di focus, stress e blocco esecutivo nel tempo"
        >
          {layout.gaps.map((g, i) => (
            <rect
              key={`gap-${i}`}
              className="chart-gap"
              x={g.x}
              y={PLOT.top}
              width={g.width}
              height={PLOT.bottom - PLOT.top}
            />
          ))}
          {GRID_VALUES.map(([v, label]) => (
            <g key={label}>
              <line className="chart-grid" x1={PLOT.left} x2={PLOT.right} y1={chartY(v)} y2={chartY(v)} />
              <text className="chart-axis-label" x={PLOT.left - 4} y={chartY(v) + 3} textAnchor="end">
                {label}
              </text>
            </g>
          ))}
          {layout.risks.map((x, i) => (
            <line key={`risk-${i}`} className="chart-risk" x1={x} x2={x} y1={PLOT.top} y2={PLOT.bottom} />
          ))}
          {layout.paths.map((p) => (
            <path key={p.key} d={p.d} stroke={p.color} strokeWidth={1.6} fill="none" />
          ))}
          <text className="chart-axis-label" x={PLOT.left} y={axisY} textAnchor="start">
            {clockTime(layout.tMin)}
          </text>
          <text className="chart-axis-label" x={(PLOT.left + PLOT.right) / 2} y={axisY} textAnchor="middle">
            tempo →
          </text>
          <text className="chart-axis-label" x={PLOT.right} y={axisY} textAnchor="end">
            {clockTime(layout.tMax)}
          </text>
        </svg>
      </div>
      <div className="chart-legend">
        {indexSeries.map((s) => (
          <div key={s.key} className="legend-item">
            <span className="legend-swatch" style={{ background: s.color }} />
            <div>{s.label}</div>
          </div>
        ))}
        <div className="legend-item">
          <span className="legend-swatch legend-risk" />
          <div>A rischio</div>
        </div>
      </div>
    </>
  );
}
