import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from 'react';
import type { CloudStatus } from '../../api/cloudStatus';
import type { CloudConnectionState } from '../../app/LiveControls';
import { formatDateTime } from '../../util/time';
import {
  CloudRequestError,
  defaultCloudClient,
  isCloudTimeout,
  loadCloudStatus,
  type CloudClient,
  type Mutation,
} from './cloudApi';
import {
  CLOUD_MESSAGES,
  NOTICE_MS,
  SESSION_INVALID_ERROR,
  STATUS_POLL_MS,
  checkAccessToken,
  checkRegion,
  connectionState,
  signalRow,
  statusChange,
  type SignalKind,
} from './cloudControls';
import { NoSessionError } from './cloudSession';
import './cloud.css';

interface CloudViewProps {
  active: boolean;
  onConnectionState?(state: CloudConnectionState): void;
  // For tests; the page's own transport by default.
  client?: CloudClient;
}

type Action = 'connect' | 'enable' | 'disable' | 'forget';

export function CloudView({ active, onConnectionState, client: givenClient }: CloudViewProps) {
  const [client] = useState<CloudClient>(() => givenClient ?? defaultCloudClient());
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [controlError, setControlError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<Action | null>(null);
  const [ready, setReady] = useState(false);
  const [readOnly, setReadOnly] = useState(false);
  const [lockedUntilReload, setLockedUntilReload] = useState(false);
  const [forgetOpen, setForgetOpen] = useState(false);
  const [region, setRegion] = useState('');
  const [token, setToken] = useState('');
  const ids = useId();

  const statusRef = useRef<CloudStatus | null>(null);
  const pollSeq = useRef(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Every new status goes through here: it decides what became stale.
  const applyStatus = useCallback((next: CloudStatus) => {
    const change = statusChange(statusRef.current, next);
    statusRef.current = next;
    setStatus(next);
    setLoadError(null);
    if (change.closeForget) setForgetOpen(false);
    if (change.clearMessages) {
      setControlError(null);
      setNotice(null);
    }
  }, []);

  const reload = useCallback(async () => {
    const seq = ++pollSeq.current;
    try {
      const next = await loadCloudStatus();
      // Only the newest answer counts.
      if (alive.current && seq === pollSeq.current) applyStatus(next);
    } catch (error) {
      if (!alive.current || seq !== pollSeq.current) return;
      setLoadError(error instanceof Error && error.message === CLOUD_MESSAGES.invalidStatus
        ? error.message
        : CLOUD_MESSAGES.statusLoadFailed);
      onConnectionState?.('disconnected');
    }
  }, [applyStatus, onConnectionState]);

  // Set-up: the IDE's initialize, or a browser session; then the status.
  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        const { status: initial, warning } = await client.initialize();
        if (cancelled) return;
        if (warning) setControlError(warning);
        if (initial) applyStatus(initial);
      } catch (error) {
        if (cancelled) return;
        if (error instanceof NoSessionError) setReadOnly(true);
        else setControlError(CLOUD_MESSAGES.controlsFailed);
      }
      if (!cancelled) {
        setReady(true);
        await reload();
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [client, applyStatus, reload]);

  useEffect(() => {
    onConnectionState?.(connectionState(status));
  }, [status, onConnectionState]);

  // Polling while the view is shown and nothing else runs.
  useEffect(() => {
    if (!active || busy || !ready) return;
    const timer = setInterval(() => void reload(), STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [active, busy, ready, reload]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const run = async (action: Action, mutation: (version: string) => Mutation, done: (next: CloudStatus) => string | null) => {
    const version = statusRef.current?.version;
    if (!version) {
      setControlError(CLOUD_MESSAGES.noVersion);
      return;
    }
    setBusy(action);
    setControlError(null);
    setNotice(null);
    // A poll already under way must not overwrite the answer of this change.
    pollSeq.current++;
    try {
      const next = await client.mutate(mutation(version));
      if (!alive.current) return;
      applyStatus(next);
      const message = done(next);
      if (message) setNotice(message);
    } catch (error) {
      if (!alive.current) return;
      if (error instanceof CloudRequestError && error.status === 401 && error.message === SESSION_INVALID_ERROR) {
        // A session that expired (a restarted server): get a new one and
        // let the user repeat the action; it is not replayed.
        try {
          await client.renewSession();
          await reload();
          setNotice(CLOUD_MESSAGES.retry);
        } catch (renewError) {
          if (renewError instanceof NoSessionError) setReadOnly(true);
          else setControlError(CLOUD_MESSAGES.controlsFailed);
        }
      } else if (isCloudTimeout(error)) {
        setLockedUntilReload(true);
        setControlError((error as Error).message);
      } else {
        setControlError(error instanceof Error && error.message ? error.message : CLOUD_MESSAGES.requestFailed);
        await reload();
      }
    } finally {
      if (alive.current) setBusy(null);
    }
  };

  const connect = (event: FormEvent) => {
    event.preventDefault();
    const checkedRegion = checkRegion(region);
    if (!checkedRegion.ok) return setControlError(checkedRegion.error);
    const checkedToken = checkAccessToken(token);
    if (!checkedToken.ok) return setControlError(checkedToken.error);
    void run(
      'connect',
      (expectedVersion) => ({
        kind: 'connect',
        realm: checkedRegion.value,
        accessToken: checkedToken.value,
        expectedVersion,
      }),
      (next) => {
        if (!next.connected) {
          setControlError(CLOUD_MESSAGES.notConfirmed);
          return null;
        }
        setToken('');
        return CLOUD_MESSAGES.connected;
      },
    );
  };

  const setEnabled = (enabled: boolean) =>
    void run(
      enabled ? 'enable' : 'disable',
      (expectedVersion) => ({ kind: 'set-enabled', enabled, expectedVersion }),
      () => (enabled ? CLOUD_MESSAGES.enabled : CLOUD_MESSAGES.disabled),
    );

  const forget = () => {
    setForgetOpen(false);
    void run(
      'forget',
      (expectedVersion) => ({ kind: 'forget', expectedVersion }),
      () => CLOUD_MESSAGES.forgotten,
    );
  };

  const controlsOff = readOnly || lockedUntilReload || !ready || busy !== null;
  const connected = status?.connected ?? false;
  const formatTime = (time: string) => formatDateTime(time);

  return (
    <div className="view scroll">
      <div className="cloud-view">
        <section className="cloud-card" aria-labelledby={`${ids}-title`}>
          <h2 id={`${ids}-title`}>Brevane Cloud</h2>
          <p className="cloud-summary" role="status">
            {status === null
              ? loadError ?? 'Loading the cloud connection…'
              : connected
                ? `Connected to realm ${status.realm ?? ''}. Remote export is ${status.enabled ? 'on' : 'off'}.`
                : 'No cloud destination is connected.'}
          </p>
          {status !== null && loadError && (
            <p className="error-text" role="alert">
              {loadError}
            </p>
          )}
          {readOnly && (
            <p className="cloud-hint" role="note">
              {CLOUD_MESSAGES.readOnly}
            </p>
          )}
          {controlError && (
            <p className="error-text" role="alert">
              {controlError}
            </p>
          )}
          {notice && (
            <p className="cloud-notice" role="status">
              {notice}
            </p>
          )}

          {!readOnly && (
            <form className="cloud-form" onSubmit={connect} aria-label="Connect a cloud destination">
              <label htmlFor={`${ids}-region`}>Region</label>
              <input
                id={`${ids}-region`}
                className="text-input"
                value={region}
                placeholder="us0"
                autoComplete="off"
                spellCheck={false}
                disabled={controlsOff}
                onChange={(event) => setRegion(event.target.value)}
              />
              <label htmlFor={`${ids}-token`}>Access token</label>
              <input
                id={`${ids}-token`}
                className="text-input"
                type="password"
                value={token}
                autoComplete="off"
                disabled={controlsOff}
                onChange={(event) => setToken(event.target.value)}
              />
              <div className="cloud-actions">
                <button type="submit" className="button primary" disabled={controlsOff}>
                  {busy === 'connect' ? 'Connecting…' : connected ? 'Reconnect' : 'Connect'}
                </button>
              </div>
            </form>
          )}

          {!readOnly && connected && status && (
            <div className="cloud-actions">
              <button
                type="button"
                className="button"
                disabled={controlsOff}
                onClick={() => setEnabled(!status.enabled)}
              >
                {status.enabled
                  ? busy === 'disable'
                    ? 'Disabling…'
                    : 'Disable remote export'
                  : busy === 'enable'
                    ? 'Enabling…'
                    : 'Enable remote export'}
              </button>
              <button type="button" className="button" disabled={controlsOff} onClick={() => setForgetOpen(true)}>
                {busy === 'forget' ? 'Forgetting…' : 'Forget cloud key'}
              </button>
            </div>
          )}
        </section>

        <section className="cloud-card" aria-label="Export by signal">
          <h2>Export</h2>
          <table className="cloud-signals">
            <tbody>
              {(['metrics', 'traces'] as SignalKind[]).map((kind) => {
                const row = signalRow(kind, status ? status[kind] : null, formatTime);
                return (
                  <tr key={kind} data-signal={kind}>
                    <th scope="row">{row.label}</th>
                    <td className="num">{row.counts}</td>
                    <td className={`cloud-signal-state tone-${row.tone}`}>{row.state}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          <p className="muted small">Logs stay on this machine; only metrics and traces are forwarded.</p>
        </section>
      </div>

      {forgetOpen && (
        <div
          className="dialog-backdrop"
          onPointerDown={(event) => {
            if (event.target === event.currentTarget) setForgetOpen(false);
          }}
        >
          <div
            className="dialog"
            role="alertdialog"
            aria-modal="true"
            aria-labelledby={`${ids}-forget-title`}
            onKeyDown={(event) => {
              if (event.key === 'Escape') setForgetOpen(false);
            }}
          >
            <div className="dialog-header">
              <h2 id={`${ids}-forget-title`}>Forget the cloud key?</h2>
            </div>
            <p>Remote export stops and kelvra forgets the realm and the access token.</p>
            <div className="cloud-actions">
              <button type="button" className="button primary" autoFocus onClick={forget}>
                Forget
              </button>
              <button type="button" className="button" onClick={() => setForgetOpen(false)}>
                Cancel
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
