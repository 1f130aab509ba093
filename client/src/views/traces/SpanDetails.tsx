import { useId, useState, type KeyboardEvent, type ReactNode } from 'react';
import { AttributeTable, KeyValueRows } from '../../components/AttributeTable';
import { CopyButton } from '../../components/CopyButton';
import type { Span } from '../../telemetry/types';
import { formatDateTime, formatDurationMs, parseTimeMs } from '../../util/time';
import { spanServiceName } from './waterfallModel';
import { RelatedLogs, relatedLogCount, useRelatedLogs } from '../logs/RelatedLogs';
import './spanDetails.css';

type DetailTab = 'information' | 'attributes' | 'events' | 'links' | 'logs';

interface SpanDetailsProps {
  span: Span;
  onSelectSpan(spanId: string): void;
  onOpenLinkedTrace(traceId: string, spanId: string): Promise<boolean>;
  onClose(): void;
  // Findings and evaluations about this span, drawn by their own views.
  annotations?: ReactNode;
  // Width beside the waterfall, in pixels.
  width?: number;
}

export function relativeEventTime(span: Span, eventTime: string): string {
  const offset = parseTimeMs(eventTime) - parseTimeMs(span.startTimeUnixNano);
  if (!Number.isFinite(offset)) return '—';
  return `${offset >= 0 ? '+' : '−'}${formatDurationMs(Math.abs(offset))}`;
}

export function SpanDetails({ span, onSelectSpan, onOpenLinkedTrace, onClose, annotations, width }: SpanDetailsProps) {
  const [tab, setTab] = useState<DetailTab>('information');
  // Links whose trace the store no longer holds, by position.
  const [missingLinks, setMissingLinks] = useState<ReadonlySet<number>>(new Set());
  const [attributeFilter, setAttributeFilter] = useState('');
  const idPrefix = useId();
  const events = span.events ?? [];
  const links = span.links ?? [];
  const logs = useRelatedLogs(span.traceId, span.spanId);
  const tabs: { id: DetailTab; label: string; count?: number | string }[] = [
    { id: 'information', label: 'Information' },
    { id: 'attributes', label: 'Attributes', count: Object.keys(span.attributes ?? {}).length },
    { id: 'events', label: 'Events', count: events.length },
    { id: 'links', label: 'Links', count: links.length },
    { id: 'logs', label: 'Logs', count: relatedLogCount(logs) },
  ];

  const onTabKey = (event: KeyboardEvent, index: number) => {
    const delta = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (delta === 0) return;
    event.preventDefault();
    const next = tabs[(index + delta + tabs.length) % tabs.length];
    setTab(next.id);
    document.getElementById(`${idPrefix}-tab-${next.id}`)?.focus();
  };

  return (
    <section className="span-details" aria-label={`Span ${span.name}`} style={width ? { width } : undefined}>
      <header className="span-details-header">
        <h3 title={span.name}>{span.name}</h3>
        <span className={`status-badge status-${span.status?.code === 'ERROR' ? 'error' : span.status?.code === 'OK' ? 'ok' : 'unset'}`}>
          {span.status?.code || 'UNSET'}
        </span>
        <span className="muted small">{formatDurationMs(span.durationMs)}</span>
        <button type="button" className="icon-button" aria-label="Close span details" title="Close span details (Escape)" onClick={onClose}>
          ×
        </button>
      </header>
      <div className="subtabs" role="tablist" aria-label="Span details">
        {tabs.map((candidate, index) => (
          <button
            key={candidate.id}
            id={`${idPrefix}-tab-${candidate.id}`}
            type="button"
            role="tab"
            aria-selected={tab === candidate.id}
            aria-controls={`${idPrefix}-panel`}
            tabIndex={tab === candidate.id ? 0 : -1}
            className={tab === candidate.id ? 'selected' : undefined}
            onClick={() => setTab(candidate.id)}
            onKeyDown={(event) => onTabKey(event, index)}
          >
            {candidate.label}
            {candidate.count !== undefined && <span className="subtab-count">{candidate.count}</span>}
          </button>
        ))}
      </div>
      <div className="span-details-body" id={`${idPrefix}-panel`} role="tabpanel" aria-labelledby={`${idPrefix}-tab-${tab}`}>
        {tab === 'information' && (
          <>
            <KeyValueRows
              rows={[
                ['Name', span.name],
                ['Service', spanServiceName(span)],
                ['Kind', span.kind],
                ['Status', span.status?.message ? `${span.status.code}: ${span.status.message}` : span.status?.code || 'UNSET'],
                ['Start', formatDateTime(span.startTimeUnixNano)],
                ['End', formatDateTime(span.endTimeUnixNano)],
                ['Duration', formatDurationMs(span.durationMs)],
                [
                  'Span ID',
                  <span className="id-with-copy">
                    <code>{span.spanId}</code>
                    <CopyButton text={span.spanId} label="Copy span ID" />
                  </span>,
                ],
                [
                  'Parent span ID',
                  span.parentSpanId ? (
                    <button type="button" className="link-button mono" onClick={() => onSelectSpan(span.parentSpanId!)}>
                      {span.parentSpanId}
                    </button>
                  ) : (
                    <span className="muted">none (root)</span>
                  ),
                ],
                ['Scope', span.scope?.name ? `${span.scope.name}${span.scope.version ? ` v${span.scope.version}` : ''}` : '—'],
              ]}
            />
            {annotations}
          </>
        )}
        {tab === 'attributes' && (
          <>
            <input
              type="search"
              className="text-input attribute-filter"
              aria-label="Filter attributes by key or value"
              placeholder="Filter attributes by key or value"
              value={attributeFilter}
              onChange={(event) => setAttributeFilter(event.target.value)}
            />
            <h4>Span attributes</h4>
            <AttributeTable attributes={span.attributes} filter={attributeFilter} caption="Span attributes" emptyText={attributeFilter ? 'No matching span attributes' : 'No span attributes'} />
            <h4>Resource attributes</h4>
            <AttributeTable
              attributes={span.resource?.attributes}
              filter={attributeFilter}
              caption="Resource attributes"
              emptyText={attributeFilter ? 'No matching resource attributes' : 'No resource attributes'}
            />
          </>
        )}
        {tab === 'events' &&
          (events.length === 0 ? (
            <p className="muted small">No events</p>
          ) : (
            <ol className="event-list">
              {events.map((event, index) => (
                <li key={index}>
                  <div className="event-head">
                    <span className="event-time mono">{relativeEventTime(span, event.timeUnixNano)}</span>
                    <strong>{event.name}</strong>
                  </div>
                  <AttributeTable attributes={event.attributes} emptyText="No attributes" />
                </li>
              ))}
            </ol>
          ))}
        {tab === 'logs' && <RelatedLogs traceId={span.traceId} spanId={span.spanId} state={logs} />}
        {tab === 'links' &&
          (links.length === 0 ? (
            <p className="muted small">No links</p>
          ) : (
            <ol className="event-list">
              {links.map((link, index) => (
                <li key={index}>
                  <div className="event-head">
                    {!link.traceId || link.traceId === span.traceId ? (
                      <button type="button" className="link-button mono" onClick={() => onSelectSpan(link.spanId)}>
                        span {link.spanId}
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="link-button mono"
                        title="Open the linked trace"
                        onClick={async () => {
                          const opened = await onOpenLinkedTrace(link.traceId, link.spanId);
                          if (!opened) setMissingLinks((current) => new Set(current).add(index));
                        }}
                      >
                        trace {link.traceId} · span {link.spanId}
                      </button>
                    )}
                    <CopyButton text={link.traceId} label="Copy linked trace ID" />
                  </div>
                  {missingLinks.has(index) && (
                    <p className="muted small" role="status">
                      This trace is not in the store.
                    </p>
                  )}
                  <AttributeTable attributes={link.attributes} emptyText="No attributes" />
                </li>
              ))}
            </ol>
          ))}
      </div>
    </section>
  );
}
