import type { TelemetryHandle } from '../telemetry/useTelemetry';
import './liveControls.css';

export type CloudConnectionState = 'connected' | 'configured' | 'disconnected';

const CLOUD_STATE_TEXT: Record<CloudConnectionState, string> = {
  connected: 'Connected',
  configured: 'Configured, not connected',
  disconnected: 'Not connected',
};

export function CloudStateLabel({ state }: { state: CloudConnectionState | null }) {
  return (
    <span className={`cloud-state cloud-${state ?? 'checking'}`} role="status">
      {state ? CLOUD_STATE_TEXT[state] : 'Checking connection…'}
    </span>
  );
}

export function LiveControls({ telemetry }: { telemetry: TelemetryHandle }) {
  return (
    <div className="live-controls">
      {telemetry.error && (
        <span className="error-pill" role="alert">
          {telemetry.error}
        </span>
      )}
      {telemetry.paused && telemetry.hasNewUpdates && (
        <button type="button" className="updates-badge" onClick={telemetry.resume}>
          updates available — resume
        </button>
      )}
      <button
        type="button"
        className={`live-toggle${telemetry.paused ? ' paused' : ''}`}
        aria-pressed={telemetry.paused}
        title={telemetry.paused ? 'Resume live updates (P)' : 'Pause live updates (P)'}
        aria-label={telemetry.paused ? 'Paused. Resume live updates (P)' : 'Live. Pause live updates (P)'}
        onClick={telemetry.toggle}
      >
        <span className="live-glyph" aria-hidden="true">
          {telemetry.paused ? '▶' : '❚❚'}
        </span>
        {telemetry.paused ? 'Paused' : 'Live'}
      </button>
    </div>
  );
}
