// Builds OpenTelemetry SDK pipelines that export to a running kelvra over one
// of the three OTLP transports: 'http-json', 'http-proto' or 'grpc'.
import { SpanKind, SpanStatusCode, context, trace } from '@opentelemetry/api';
import { SeverityNumber } from '@opentelemetry/api-logs';
import { resourceFromAttributes } from '@opentelemetry/resources';
import { BasicTracerProvider, SimpleSpanProcessor } from '@opentelemetry/sdk-trace-base';
import {
  AggregationType,
  InstrumentType,
  MeterProvider,
  PeriodicExportingMetricReader,
} from '@opentelemetry/sdk-metrics';
import { LoggerProvider, SimpleLogRecordProcessor } from '@opentelemetry/sdk-logs';
import { OTLPTraceExporter as TraceHttpJson } from '@opentelemetry/exporter-trace-otlp-http';
import { OTLPTraceExporter as TraceHttpProto } from '@opentelemetry/exporter-trace-otlp-proto';
import { OTLPTraceExporter as TraceGrpc } from '@opentelemetry/exporter-trace-otlp-grpc';
import { OTLPMetricExporter as MetricHttpJson } from '@opentelemetry/exporter-metrics-otlp-http';
import { OTLPMetricExporter as MetricHttpProto } from '@opentelemetry/exporter-metrics-otlp-proto';
import { OTLPMetricExporter as MetricGrpc } from '@opentelemetry/exporter-metrics-otlp-grpc';
import { OTLPLogExporter as LogHttpJson } from '@opentelemetry/exporter-logs-otlp-http';
import { OTLPLogExporter as LogHttpProto } from '@opentelemetry/exporter-logs-otlp-proto';
import { OTLPLogExporter as LogGrpc } from '@opentelemetry/exporter-logs-otlp-grpc';

export const transports = ['http-json', 'http-proto', 'grpc'];

function exporterFor(kind, transport, kelvra) {
  const http = (signal) => ({ url: `${kelvra.otlpHttpUrl}/v1/${signal}` });
  const grpc = { url: kelvra.otlpGrpcUrl };
  const table = {
    traces: { 'http-json': () => new TraceHttpJson(http('traces')), 'http-proto': () => new TraceHttpProto(http('traces')), grpc: () => new TraceGrpc(grpc) },
    metrics: { 'http-json': () => new MetricHttpJson(http('metrics')), 'http-proto': () => new MetricHttpProto(http('metrics')), grpc: () => new MetricGrpc(grpc) },
    logs: { 'http-json': () => new LogHttpJson(http('logs')), 'http-proto': () => new LogHttpProto(http('logs')), grpc: () => new LogGrpc(grpc) },
  };
  return table[kind][transport]();
}

export function resourceFor(serviceName) {
  return resourceFromAttributes({ 'service.name': serviceName, 'deployment.environment': 'e2e' });
}

export function tracerProvider(transport, kelvra, serviceName) {
  return new BasicTracerProvider({
    resource: resourceFor(serviceName),
    spanProcessors: [new SimpleSpanProcessor(exporterFor('traces', transport, kelvra))],
  });
}

export function meterProvider(transport, kelvra, serviceName) {
  const reader = new PeriodicExportingMetricReader({
    exporter: exporterFor('metrics', transport, kelvra),
    exportIntervalMillis: 60000,
  });
  return {
    reader,
    provider: new MeterProvider({
      resource: resourceFor(serviceName),
      readers: [reader],
      views: [
        {
          instrumentName: 'e2e.exp_histogram',
          aggregation: { type: AggregationType.EXPONENTIAL_HISTOGRAM },
        },
      ],
    }),
  };
}

export function loggerProvider(transport, kelvra, serviceName) {
  return new LoggerProvider({
    resource: resourceFor(serviceName),
    processors: [new SimpleLogRecordProcessor({ exporter: exporterFor('logs', transport, kelvra) })],
  });
}

export { SpanKind, SpanStatusCode, SeverityNumber, InstrumentType, context, trace };
