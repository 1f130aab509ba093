// Helpers for the MCP tests: telemetry with known names sent through the
// OpenTelemetry SDK, and the tool calls every transport must answer alike.
import assert from 'node:assert/strict';
import http from 'node:http';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';

import { eventually, getJson } from './kelvra.js';
import { SeverityNumber, SpanStatusCode, context, loggerProvider, meterProvider, trace, tracerProvider } from './otel.js';

export const mcpClient = () => new Client({ name: 'kelvra-e2e', version: '1.0.0' });

// One trace of two spans, one counter and two logs from `service`, over
// OTLP/HTTP protobuf; resolves once the store holds them all. The SDK
// pipelines stay open (closing them would end the connection's records).
export async function sendTelemetry(kelvra, service) {
  const tracing = tracerProvider('http-proto', kelvra, service);
  const tracer = tracing.getTracer('mcp-e2e');
  const root = tracer.startSpan('GET /orders');
  const child = tracer.startSpan('SELECT orders', {}, trace.setSpan(context.active(), root));
  child.setStatus({ code: SpanStatusCode.ERROR, message: 'timeout' });
  child.end();
  root.setStatus({ code: SpanStatusCode.OK });
  root.end();
  await tracing.forceFlush();

  const { provider: meters } = meterProvider('http-proto', kelvra, service);
  meters.getMeter('mcp-e2e').createCounter('orders.placed', { unit: '{order}' }).add(3, { region: 'eu' });
  await meters.forceFlush();

  const logging = loggerProvider('http-proto', kelvra, service);
  const logger = logging.getLogger('mcp-e2e');
  logger.emit({ severityNumber: SeverityNumber.ERROR, severityText: 'ERROR', body: 'order lookup timed out' });
  logger.emit({ severityNumber: SeverityNumber.INFO, severityText: 'INFO', body: 'order placed' });
  await logging.forceFlush();

  await eventually(async () => {
    const stats = await getJson(kelvra, '/api/query/stats');
    return stats.spanCount >= 2 && stats.dataPointCount >= 1 && stats.logCount >= 2;
  });
  return { traceId: root.spanContext().traceId, providers: [tracing, meters, logging] };
}

export const baseToolNames = [
  'ondrel_metrics_overview', 'ondrel_metric_detail', 'ondrel_traces_overview', 'ondrel_trace_detail',
  'ondrel_logs_overview', 'ondrel_validation_status', 'ondrel_validation_analyze', 'ondrel_validation_refresh',
  'ondrel_clear', 'ondrel_status',
];

// The server always has the cloud export controllers, so these follow.
export const cloudToolNames = [
  'ondrel_brevane_connection_realm', 'ondrel_brevane_metrics_export_status',
  'ondrel_brevane_metrics_export_configure', 'ondrel_brevane_metrics_export_test',
];

async function callJson(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.ok(!result.isError, `${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
}

// Lists the tools and calls every read tool, its required-argument errors,
// an unknown tool and ping through a connected SDK client.
export async function exerciseTools(client, { service, traceId }) {
  assert.deepEqual(client.getServerVersion(), { name: 'kelvra', version: '0.1.0' });
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), [...baseToolNames, ...cloudToolNames]);
  assert.equal(tools[0].annotations.title, 'Ondrel Metrics Overview');

  const metrics = await callJson(client, 'ondrel_metrics_overview', { serviceName: service });
  assert.deepEqual(metrics.map((g) => g.name), ['orders.placed']);
  const metric = await callJson(client, 'ondrel_metric_detail', { metricName: 'orders.placed' });
  assert.equal(metric.serviceName, service);
  assert.equal(metric.dataPoints[0].value, 3);

  const traces = await callJson(client, 'ondrel_traces_overview', { serviceName: service });
  assert.equal(traces.length, 1);
  assert.equal(traces[0].traceId, traceId);
  assert.equal(traces[0].status, 'mixed');
  const detail = await callJson(client, 'ondrel_trace_detail', { traceId });
  assert.deepEqual(detail.spans.map((s) => s.name).sort(), ['GET /orders', 'SELECT orders']);

  const logs = await callJson(client, 'ondrel_logs_overview', { serviceName: service, body: 'TIMED OUT' });
  assert.deepEqual(logs.map((l) => l.body), ['order lookup timed out']);

  const validation = await callJson(client, 'ondrel_validation_status');
  assert.equal(typeof validation.status, 'string');
  const status = await callJson(client, 'ondrel_status');
  assert.match(status.endpoints.otlpHttp, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(status.stats.serviceNames.includes(service));

  const missing = await client.callTool({ name: 'ondrel_metric_detail', arguments: {} });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'metricName is required');
  const unknownTrace = await client.callTool({ name: 'ondrel_trace_detail', arguments: { traceId: 'f'.repeat(32) } });
  assert.equal(unknownTrace.isError, true);
  assert.equal(unknownTrace.content[0].text, `No trace found with id "${'f'.repeat(32)}"`);

  await assert.rejects(client.callTool({ name: 'ondrel_no_such_tool', arguments: {} }), (err) => {
    assert.equal(err.code, -32602);
    assert.match(err.message, /Unknown tool: ondrel_no_such_tool/);
    return true;
  });
  assert.deepEqual(await client.ping(), {});
}

// A raw HTTP request with full control over the headers.
export function rawRequest(baseUrl, { method = 'POST', path = '/mcp', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(new URL(path, baseUrl), { method, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}
