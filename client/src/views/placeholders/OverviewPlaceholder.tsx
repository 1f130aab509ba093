import type { TabId } from '../../app/tabs';
import type { Stats, ValidationSnapshot } from '../../telemetry/types';
import { PlaceholderView } from './PlaceholderView';

interface OverviewPlaceholderProps {
  stats: Stats | null;
  validation: ValidationSnapshot | null;
  onOpenTab(tab: TabId): void;
}

export function OverviewPlaceholder({ stats, validation, onOpenTab }: OverviewPlaceholderProps) {
  const cards: { tab: TabId; label: string; value: number }[] = [
    { tab: 'traces', label: 'Traces', value: stats?.traceCount ?? 0 },
    { tab: 'traces', label: 'Spans', value: stats?.spanCount ?? 0 },
    { tab: 'metrics', label: 'Metric names', value: stats?.metricNameCount ?? 0 },
    { tab: 'logs', label: 'Log records', value: stats?.logCount ?? 0 },
    { tab: 'services', label: 'Services', value: stats?.serviceNames.length ?? 0 },
  ];
  return (
    <PlaceholderView title="Overview">
      <p className="muted">
        The instrumentation score and checklist are not part of this build yet. What the collector holds right now:
      </p>
      <ul className="stat-cards">
        {cards.map((card) => (
          <li key={card.label}>
            <button type="button" className="stat-card" onClick={() => onOpenTab(card.tab)}>
              <span className="stat-value">{card.value.toLocaleString('en-US')}</span>
              <span className="stat-label">{card.label}</span>
            </button>
          </li>
        ))}
      </ul>
      {stats && stats.serviceNames.length > 0 && (
        <p>
          <span className="muted">Services: </span>
          {stats.serviceNames.join(', ')}
        </p>
      )}
      {validation && (
        <p>
          <span className="muted">Validation: </span>
          {validation.summary.message || validation.summary.status}
        </p>
      )}
    </PlaceholderView>
  );
}
