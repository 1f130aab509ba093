// Telemetry sent by the official OpenTelemetry JS SDK over each OTLP transport
// comes back through the REST API with every field intact. Each test reads
// its data back before shutting its SDK down, because closing a gRPC
// connection evicts what arrived on it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { eventually, getJson, startKelvra } from '../lib/kelvra.js';
import {
  SeverityNumber,
  SpanKind,
  SpanStatusCode,
  context,
  loggerProvider,
  meterProvider,
  trace,
  tracerProvider,
  transports,
} from '../lib/otel.js';

let kelvra;
before(async () => { kelvra = await startKelvra(); });
after(async () => {
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
  assert.equal(kelvra.stdout(), '', 'nothing but MCP stdio may use standard output');
});

for (const transport of transports) {
  describe(`over ${transport}`, () => {
    const service = `e2e-${transport}`;

    test('a trace keeps names, ids, kinds, status, attributes, events and links', async () => {
      const provider = tracerProvider(transport, kelvra, service);
      const tracer = provider.getTracer('e2e-scope', '1.2.3');
      const other = tracer.startSpan('linked-target');
      other.end();
      const parent = tracer.startSpan('GET /checkout', {
        kind: SpanKind.SERVER,
        attributes: {
          'http.request.method': 'GET',
          'http.response.status_code': 200,
          'e2e.ratio': 0.25,
          'e2e.flag': true,
          'e2e.tags': ['a', 'b'],
          'e2e.numbers': [1, 2, 3],
        },
      });
      const child = tracer.startSpan(
        'charge card',
        { kind: SpanKind.CLIENT, links: [{ context: other.spanContext(), attributes: { 'link.reason': 'retry' } }] },
        trace.setSpan(context.active(), parent),
      );
      child.addEvent('payment.declined', { 'decline.code': 51 });
      child.setStatus({ code: SpanStatusCode.ERROR, message: 'card declined' });
      child.end();
      parent.setStatus({ code: SpanStatusCode.OK });
      parent.end();
      await provider.forceFlush();

      const traceId = parent.spanContext().traceId;
      const detail = await eventually(async () => {
        const res = await fetch(`${kelvra.baseUrl}/api/query/traces/${traceId}`);
        if (res.status !== 200) return null;
        const body = await res.json();
        return body.spanCount === 2 ? body : null;
      });
      assert.equal(detail.traceId, traceId);
      assert.equal(detail.rootSpanName, 'GET /checkout');
      assert.equal(detail.serviceName, service);
      assert.equal(detail.status, 'mixed');

      const byName = Object.fromEntries(detail.spans.map((s) => [s.name, s]));
      const p = byName['GET /checkout'];
      const c = byName['charge card'];
      assert.equal(p.spanId, parent.spanContext().spanId);
      assert.equal(p.kind, 'SERVER');
      assert.equal(p.parentSpanId, undefined);
      assert.deepEqual(p.status, { code: 'OK' });
      assert.deepEqual(p.attributes, {
        'e2e.flag': true,
        'e2e.numbers': [1, 2, 3],
        'e2e.ratio': 0.25,
        'e2e.tags': ['a', 'b'],
        'http.request.method': 'GET',
        'http.response.status_code': 200,
      });
      assert.equal(p.resource.serviceName, service);
      assert.equal(p.resource.attributes['deployment.environment'], 'e2e');
      assert.deepEqual(p.scope, { name: 'e2e-scope', version: '1.2.3' });
      assert.ok(p.durationMs >= 0);

      assert.equal(c.kind, 'CLIENT');
      assert.equal(c.parentSpanId, p.spanId);
      assert.deepEqual(c.status, { code: 'ERROR', message: 'card declined' });
      assert.equal(c.events.length, 1);
      assert.equal(c.events[0].name, 'payment.declined');
      assert.deepEqual(c.events[0].attributes, { 'decline.code': 51 });
      assert.deepEqual(c.links, [
        { traceId: other.spanContext().traceId, spanId: other.spanContext().spanId, attributes: { 'link.reason': 'retry' } },
      ]);
      assert.match(c.startTimeUnixNano, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$/);
      await provider.shutdown();
    });

    test('metrics keep kinds, values and temporality', async () => {
      const { provider, reader } = meterProvider(transport, kelvra, service);
      const meter = provider.getMeter('e2e-meter');
      meter.createCounter('e2e.requests', { unit: '{request}', description: 'requests served' }).add(5, { route: '/a' });
      meter.createGauge('e2e.temperature').record(21.5);
      meter.createHistogram('e2e.latency', { unit: 'ms' }).record(12, { route: '/a' });
      const exp = meter.createHistogram('e2e.exp_histogram');
      exp.record(3);
      exp.record(7);
      await reader.forceFlush();

      const groups = await eventually(async () => {
        const all = await getJson(kelvra, `/api/query/metrics?limit=1000`);
        const mine = all.filter((g) => g.serviceName === service);
        return mine.length === 4 ? mine : null;
      });
      const byName = Object.fromEntries(groups.map((g) => [g.name, g]));
      const counter = byName['e2e.requests'];
      assert.equal(counter.type, 'sum');
      assert.equal(counter.unit, '{request}');
      assert.equal(counter.description, 'requests served');
      const point = counter.dataPoints.at(-1);
      assert.equal(point.value, 5);
      assert.equal(point.isMonotonic, true);
      assert.equal(point.temporality, 'cumulative');
      assert.deepEqual(point.attributes, { route: '/a' });

      assert.equal(byName['e2e.temperature'].type, 'gauge');
      assert.equal(byName['e2e.temperature'].dataPoints.at(-1).value, 21.5);

      const hist = byName['e2e.latency'].dataPoints.at(-1);
      assert.equal(byName['e2e.latency'].type, 'histogram');
      assert.equal(hist.count, 1);
      assert.equal(hist.sum, 12);
      assert.ok(Array.isArray(hist.explicitBounds) && hist.explicitBounds.length > 0);
      assert.equal(hist.bucketCounts.reduce((a, b) => a + b, 0), 1);

      const ehist = byName['e2e.exp_histogram'];
      assert.equal(ehist.type, 'exponential_histogram');
      assert.equal(ehist.dataPoints.at(-1).count, 2);
      assert.equal(ehist.dataPoints.at(-1).sum, 10);
      assert.equal(ehist.dataPoints.at(-1).min, 3);
      assert.equal(ehist.dataPoints.at(-1).max, 7);
      await provider.shutdown();
    });

    test('logs keep severities, bodies, attributes and trace context', async () => {
      const provider = loggerProvider(transport, kelvra, service);
      const logger = provider.getLogger('e2e-logger');
      const spanContext = { traceId: '0af7651916cd43dd8448eb211c80319c', spanId: 'b7ad6b7169203331', traceFlags: 1 };
      logger.emit({ severityNumber: SeverityNumber.WARN, severityText: 'WARN', body: `disk almost full ${transport}`, attributes: { 'disk.free': 0.05 } });
      logger.emit({
        severityNumber: SeverityNumber.ERROR,
        severityText: 'ERROR',
        body: { message: 'boom', code: 7 },
        context: trace.setSpanContext(context.active(), spanContext),
      });
      await provider.forceFlush();

      const logs = await eventually(async () => {
        const all = await getJson(kelvra, `/api/query/logs?limit=1000`);
        const mine = all.filter((l) => l.resource?.serviceName === service);
        return mine.length === 2 ? mine : null;
      });
      const warn = logs.find((l) => l.severityText === 'WARN');
      const error = logs.find((l) => l.severityText === 'ERROR');
      assert.equal(warn.severityNumber, SeverityNumber.WARN);
      assert.equal(warn.body, `disk almost full ${transport}`);
      assert.deepEqual(warn.attributes, { 'disk.free': 0.05 });
      assert.match(warn.id, /^log-\d+$/);
      assert.equal(error.severityNumber, SeverityNumber.ERROR);
      assert.deepEqual(JSON.parse(error.body), { message: 'boom', code: 7 });
      assert.equal(error.traceId, spanContext.traceId);
      assert.equal(error.spanId, spanContext.spanId);
      await provider.shutdown();
    });
  });
}
