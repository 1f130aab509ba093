import { AttributeTable, KeyValueRows } from '../../components/AttributeTable';
import type { MetricDataPoint, Scope } from '../../telemetry/types';
import { formatDateTime, formatNumber, toNumber } from '../../util/time';
import { pointSum, type MetricSeries } from './metricSeries';
import { formatWithUnit } from './metricUnits';

export function scopeText(scope: Scope | undefined): string {
  if (!scope?.name) return '—';
  return scope.version ? `${scope.name} v${scope.version}` : scope.name;
}

function typeSpecificRows(point: MetricDataPoint, unit: string): [string, string][] {
  const withUnit = (value: number | string) => formatWithUnit(toNumber(value), unit);
  const rows: [string, string][] = [];
  if (point.temporality) rows.push(['Temporality', point.temporality]);
  if (point.type === 'sum') rows.push(['Monotonic', point.isMonotonic ? 'yes' : 'no']);
  if (point.count !== undefined) rows.push(['Count', formatNumber(point.count)]);
  const sum = pointSum(point);
  if (sum !== undefined) rows.push(['Sum', withUnit(sum)]);
  if (point.min !== undefined) rows.push(['Min', withUnit(point.min)]);
  if (point.max !== undefined) rows.push(['Max', withUnit(point.max)]);
  return rows;
}

function Buckets({ point, unit }: { point: MetricDataPoint; unit: string }) {
  const counts = point.bucketCounts ?? [];
  const bounds = point.explicitBounds ?? [];
  if (counts.length === 0) return null;
  const largest = Math.max(1, ...counts);
  return (
    <table className="bucket-table">
      <caption>Buckets</caption>
      <thead>
        <tr>
          <th scope="col">Upper bound</th>
          <th scope="col" className="num">
            Count
          </th>
          <th scope="col">
            <span className="visually-hidden">Share</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {counts.map((count, index) => (
          <tr key={index}>
            <td className="mono">{index < bounds.length ? `≤ ${formatWithUnit(toNumber(bounds[index]), unit)}` : '+∞'}</td>
            <td className="num">{formatNumber(count)}</td>
            <td className="bucket-bar-cell">
              <span className="bucket-bar" style={{ width: `${(count / largest) * 100}%` }} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function MetricPointDetails({ series, unit }: { series: MetricSeries; unit: string }) {
  const point = series.latest;
  return (
    <section className="point-details" aria-label="Latest data point">
      <h3>Latest data point</h3>
      <KeyValueRows
        rows={[
          ['Value', formatWithUnit(series.latestValue, unit)],
          ['Time', formatDateTime(point.timeUnixNano)],
          ['Type', point.type],
          ...typeSpecificRows(point, unit),
          ['Scope', scopeText(point.scope)],
        ]}
      />
      <Buckets point={point} unit={unit} />
      {(point.quantiles ?? []).length > 0 && (
        <KeyValueRows
          rows={point.quantiles!.map((q): [string, string] => [`p${formatNumber(toNumber(q.quantile) * 100, 2)}`, formatWithUnit(toNumber(q.value), unit)])}
        />
      )}
      <h4>Attributes</h4>
      <AttributeTable attributes={point.attributes} emptyText="No point attributes" caption="Point attributes" />
      <h4>Resource</h4>
      <AttributeTable attributes={point.resource?.attributes} emptyText="No resource attributes" caption="Resource attributes" />
    </section>
  );
}
