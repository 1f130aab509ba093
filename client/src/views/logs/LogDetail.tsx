import { AttributeTable, KeyValueRows } from '../../components/AttributeTable';
import { CopyButton } from '../../components/CopyButton';
import { PanelHeader } from '../../components/PanelHeader';
import type { LogRecord } from '../../telemetry/types';
import { formatDateTime } from '../../util/time';
import { scopeText } from '../metrics/MetricPointDetails';
import { LogFindings } from '../validation/FindingChip';
import { LogBody } from './LogBody';
import { openTraceAt } from './logLinks';
import { displaySeverity, severityBucket } from './logSeverity';

export const LOG_TITLE_LENGTH = 80;

export function logTitle(body: string): string {
  const flat = body.replace(/\s+/g, ' ').trim();
  return flat.length > LOG_TITLE_LENGTH ? `${flat.slice(0, LOG_TITLE_LENGTH)}…` : flat;
}

function IdRow({ id, label }: { id: string | undefined; label: string }) {
  if (!id) return <span className="muted">—</span>;
  return (
    <span className="id-with-copy">
      <code>{id}</code>
      <CopyButton text={id} label={`Copy ${label}`} />
    </span>
  );
}

export function LogDetail({ record, onClose }: { record: LogRecord; onClose(): void }) {
  const severity = displaySeverity(record);
  return (
    <>
      <PanelHeader heading={logTitle(record.body) || '(empty body)'} headingTitle={record.body} subject="log detail" onClose={onClose}>
        <div className="panel-facts">
          <span className={`severity-badge severity-${severityBucket(record)}`}>{severity || 'no severity'}</span>
          <span>{record.resource?.serviceName || 'unknown service'}</span>
          <span>{formatDateTime(record.timeUnixNano)}</span>
        </div>
      </PanelHeader>
      <div className="panel-scroll">
        {record.traceId && (
          <div className="log-trace-links">
            <button type="button" className="button" onClick={() => openTraceAt(record.traceId!)}>
              View trace
            </button>
            {record.spanId && (
              <button type="button" className="button" onClick={() => openTraceAt(record.traceId!, record.spanId)}>
                View span
              </button>
            )}
          </div>
        )}
        <LogBody body={record.body} />
        <LogFindings record={record} />
        <KeyValueRows
          rows={[
            ['Severity', severity ? `${severity}${record.severityNumber ? ` (${record.severityNumber})` : ''}` : '—'],
            ['Time', formatDateTime(record.timeUnixNano)],
            ['Trace ID', <IdRow id={record.traceId} label="trace ID" />],
            ['Span ID', <IdRow id={record.spanId} label="span ID" />],
          ]}
        />
        <h3>Attributes</h3>
        <AttributeTable attributes={record.attributes} emptyText="No attributes" caption="Log attributes" />
        <h3>Resource</h3>
        <KeyValueRows rows={[['Service', record.resource?.serviceName || '—']]} />
        <AttributeTable attributes={record.resource?.attributes} emptyText="No resource attributes" caption="Resource attributes" />
        <h3>Scope</h3>
        <KeyValueRows rows={[['Scope', scopeText(record.scope)]]} />
      </div>
    </>
  );
}
