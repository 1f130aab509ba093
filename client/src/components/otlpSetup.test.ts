import { describe, expect, it } from 'vitest';
import { dialableUrl, otlpEnvSnippet } from './otlpSetup';

describe('dialableUrl', () => {
  it.each([
    ['http://127.0.0.1:4318', 'http://127.0.0.1:4318'],
    ['127.0.0.1:4317', 'http://127.0.0.1:4317'],
    ['http://0.0.0.0:4318/', 'http://127.0.0.1:4318'],
    ['[::]:4317', 'http://[::1]:4317'],
    ['http://[::1]:4318', 'http://[::1]:4318'],
    ['', ''],
  ])('%s', (endpoint, expected) => {
    expect(dialableUrl(endpoint)).toBe(expected);
  });
});

describe('otlpEnvSnippet', () => {
  const endpoints = { otlpHttp: 'http://127.0.0.1:4318', otlpGrpc: '127.0.0.1:4317' };
  it('names the endpoint, protocol and service for each transport', () => {
    expect(otlpEnvSnippet(endpoints, 'http')).toBe(
      'OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4318\nOTEL_EXPORTER_OTLP_PROTOCOL=http/protobuf\nOTEL_SERVICE_NAME=my-service',
    );
    expect(otlpEnvSnippet(endpoints, 'grpc', 'checkout')).toBe(
      'OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4317\nOTEL_EXPORTER_OTLP_PROTOCOL=grpc\nOTEL_SERVICE_NAME=checkout',
    );
  });
});
