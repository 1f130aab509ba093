import { useEffect, useState, type ReactNode } from 'react';
import { API_PATHS } from '../api/endpoints';
import { getJson } from '../api/restClient';
import { CopyButton } from './CopyButton';
import { Segmented } from './Segmented';
import { dialableUrl, otlpEnvSnippet, type OtlpEndpoints, type OtlpProtocol } from './otlpSetup';
import './gettingStarted.css';
import './emptyState.css';

export function EmptyState({ title, children, role }: { title: string; children?: ReactNode; role?: 'alert' | 'status' }) {
  return (
    <div className={`empty-state${role === 'alert' ? ' failed' : ''}`} role={role}>
      <p className="empty-state-title">{title}</p>
      {children && <div className="empty-state-body">{children}</div>}
    </div>
  );
}

// What a filtered list shows without rows: the failed query's error, the
// query under way, or the list's own empty text.
export function FilteredListEmpty({
  list,
  children,
}: {
  list: { isFiltered: boolean; isFiltering: boolean; filterError: string | null };
  children: ReactNode;
}) {
  if (list.filterError) {
    return (
      <EmptyState title="The filter could not be applied" role="alert">
        <p>{list.filterError}</p>
      </EmptyState>
    );
  }
  if (list.isFiltered && list.isFiltering) return <EmptyState title="Filtering…" role="status" />;
  return <>{children}</>;
}

// The server's OTLP endpoints, asked once per page: they are fixed at
// start-up.
let endpointsRequest: Promise<OtlpEndpoints | null> | null = null;
function loadEndpoints(): Promise<OtlpEndpoints | null> {
  endpointsRequest ??= getJson<{ endpoints?: Partial<OtlpEndpoints> }>(API_PATHS.health).then(
    (health) =>
      health?.endpoints?.otlpHttp || health?.endpoints?.otlpGrpc
        ? { otlpHttp: health.endpoints.otlpHttp ?? '', otlpGrpc: health.endpoints.otlpGrpc ?? '' }
        : null,
    () => {
      endpointsRequest = null; // ask again next time
      return null;
    },
  );
  return endpointsRequest;
}

// An empty view's first steps: where to send telemetry, and the
// environment that points an OpenTelemetry SDK here, for HTTP and gRPC.
export function GettingStarted({ what }: { what: string }) {
  const [endpoints, setEndpoints] = useState<OtlpEndpoints | null>(null);
  const [protocol, setProtocol] = useState<OtlpProtocol>('http');
  useEffect(() => {
    let alive = true;
    loadEndpoints().then((loaded) => alive && setEndpoints(loaded));
    return () => {
      alive = false;
    };
  }, []);
  const snippet = endpoints ? otlpEnvSnippet(endpoints, protocol) : '';
  return (
    <div className="getting-started">
      <p>Send {what} over OTLP and they appear here as they arrive.</p>
      {endpoints && (
        <>
          <dl className="getting-started-endpoints">
            <dt>OTLP/HTTP</dt>
            <dd>
              <code>{dialableUrl(endpoints.otlpHttp)}</code>
            </dd>
            <dt>OTLP/gRPC</dt>
            <dd>
              <code>{dialableUrl(endpoints.otlpGrpc)}</code>
            </dd>
          </dl>
          <div className="getting-started-snippet">
            <div className="getting-started-snippet-bar">
              <Segmented<OtlpProtocol>
                label="Protocol of the snippet"
                options={[
                  { value: 'http', label: 'HTTP' },
                  { value: 'grpc', label: 'gRPC' },
                ]}
                value={protocol}
                onChange={setProtocol}
              />
              <CopyButton text={snippet} label="Copy environment variables" />
            </div>
            <pre aria-label="Environment variables for an OpenTelemetry SDK">{snippet}</pre>
          </div>
        </>
      )}
    </div>
  );
}
