// Validation runs with the real checker beside kelvra: telemetry with
// deprecated, unknown and misspelt attributes goes in through the
// OpenTelemetry SDK; a run through the REST routes and through the MCP tool
// groups the checker's advice into issues that name the replacements; new
// telemetry makes the result stale and clearing the data drops it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { eventually, getJson, startKelvra } from '../lib/kelvra.js';
import { mcpClient } from '../lib/mcp.js';
import { SpanKind, tracerProvider } from '../lib/otel.js';

let kelvra;
let tracing;

async function postJson(path, body) {
  const res = await fetch(kelvra.baseUrl + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  return { status: res.status, body: await res.json() };
}

// Every message of every issue: an issue groups the advice of one rule on
// one span name, and lists each distinct message among its findings.
const messages = (issues) =>
  issues.flatMap((i) => [i, ...(i.findings ?? [])]).map((f) => `${f.severity}: ${f.message}`).join('\n');

before(async () => {
  kelvra = await startKelvra();
  tracing = tracerProvider('http-proto', kelvra, 'legacy-shop');
  const tracer = tracing.getTracer('validation-e2e');
  const span = tracer.startSpan('GET /orders', { kind: SpanKind.SERVER });
  span.setAttribute('http.method', 'GET');
  span.setAttribute('net.peer.name', 'db.internal');
  span.setAttribute('http.request.methd', 'GET');  // a typo inside a known namespace
  span.setAttribute('http.response.status_code', 'two hundred');  // the registry says int
  span.end();
  await tracing.forceFlush();

  // A resource without service.name: the SDKs always add one, so this goes
  // in as raw OTLP/JSON.
  const res = await fetch(`${kelvra.otlpHttpUrl}/v1/traces`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      resourceSpans: [{
        resource: { attributes: [{ key: 'host.name', value: { stringValue: 'box' } }] },
        scopeSpans: [{
          scope: { name: 'raw' },
          spans: [{ traceId: 'a'.repeat(32), spanId: 'b'.repeat(16), name: 'nameless', kind: 1,
                    startTimeUnixNano: '1700000000000000000', endTimeUnixNano: '1700000000100000000' }],
        }],
      }],
    }),
  });
  assert.equal(res.status, 200);
  await eventually(async () => (await getJson(kelvra, '/api/query/stats')).spanCount >= 2);
  assert.equal((await getJson(kelvra, '/api/query/validation/summary')).status, 'idle');
});

after(async () => {
  await tracing?.shutdown();
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
});

test('a run over REST groups the advice into issues that name what to use instead', async () => {
  const { status, body } = await postJson('/api/validation/analyze', { freshness: 'fresh_required', timeoutSeconds: 60 });
  assert.equal(status, 200, JSON.stringify(body));
  assert.equal(body.analysisBasis, 'fresh_run');
  assert.equal(body.summary.status, 'ready');
  const text = messages(body.issues);
  assert.match(text, /violation: .*http\.method.*http\.request\.method/);
  assert.match(text, /violation: .*net\.peer\.name.*server\.address/);
  assert.match(text, /http\.request\.methd/);
  assert.match(text, /violation: .*http\.response\.status_code/);
  assert.match(text, /violation: .*service\.name/);
  const spanFinding = body.findings.find((f) => f.signal.spanName === 'GET /orders');
  assert.ok(spanFinding, JSON.stringify(body.findings.slice(0, 3)));
  assert.equal(spanFinding.signal.serviceName, 'legacy-shop');
});

test('the MCP tool runs the same validation', async () => {
  const client = mcpClient();
  await client.connect(new StreamableHTTPClientTransport(new URL('/mcp', kelvra.baseUrl)));
  try {
    const result = await client.callTool({
      name: 'ondrel_validation_refresh', arguments: { timeoutSeconds: 60 },
    });
    assert.equal(result.isError, undefined, result.content[0].text);
    const analysis = JSON.parse(result.content[0].text);
    assert.equal(analysis.summary.status, 'ready');
    assert.match(messages(analysis.issues), /http\.request\.method/);
  } finally {
    await client.close();
  }
});

test('new telemetry makes the result stale and clearing the data drops it', async () => {
  const before = await getJson(kelvra, '/api/query/validation/summary');
  assert.equal(before.stale, false);
  tracing.getTracer('validation-e2e').startSpan('GET /later').end();
  await tracing.forceFlush();
  await eventually(async () => (await getJson(kelvra, '/api/query/validation/summary')).stale);

  const cleared = await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE' });
  assert.equal(cleared.status, 200);
  const after = await getJson(kelvra, '/api/query/validation/summary');
  assert.equal(after.hasResult, false);
  assert.equal(after.status, 'idle');
});
