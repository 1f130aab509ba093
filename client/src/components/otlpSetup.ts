// What a new user needs to point an application at this server: the OTLP
// endpoints from /api/health and the environment variables the
// OpenTelemetry SDKs read.

export type OtlpProtocol = 'http' | 'grpc';

export interface OtlpEndpoints {
  otlpHttp: string;
  otlpGrpc: string;
}

// An address the SDK can dial: with a scheme, and a wildcard bind address
// replaced by loopback (a listener on 0.0.0.0 is reached at 127.0.0.1).
export function dialableUrl(endpoint: string): string {
  const trimmed = endpoint.trim();
  if (trimmed === '') return '';
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : `http://${trimmed}`;
  return withScheme.replace('//0.0.0.0', '//127.0.0.1').replace('//[::]', '//[::1]').replace(/\/+$/, '');
}

// KEY=VALUE lines, as a shell (with export) or an env file reads them.
export function otlpEnvSnippet(endpoints: OtlpEndpoints, protocol: OtlpProtocol, serviceName = 'my-service'): string {
  const endpoint = dialableUrl(protocol === 'http' ? endpoints.otlpHttp : endpoints.otlpGrpc);
  return [
    `OTEL_EXPORTER_OTLP_ENDPOINT=${endpoint}`,
    `OTEL_EXPORTER_OTLP_PROTOCOL=${protocol === 'http' ? 'http/protobuf' : 'grpc'}`,
    `OTEL_SERVICE_NAME=${serviceName}`,
  ].join('\n');
}
