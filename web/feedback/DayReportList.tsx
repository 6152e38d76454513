// The day's report as the backend words it: a sample count and plain lines.
export interface DayReport {
  total_samples?: unknown;
  lines?: unknown;
}

export function DayReportList({ report }: { report: DayReport | null | undefined }) {
  const total = typeof report?.total_samples === 'number' ? report.total_samples : 0;
  const lines = Array.isArray(report?.lines) ? report.lines.filter((l): l is string => typeof l === 'string') : [];
  if (total === 0 || lines.length === 0) return <p className="hint">Nessun dato registrato oggi.</p>;
  return (
    <>
      <p className="day-report-count">{total} campioni oggi</p>
      <ul className="day-report">
        {lines.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
    </>
  );
}
