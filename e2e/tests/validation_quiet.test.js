// The other side of validation: a service instrumented the usual way (the
// OpenTelemetry Node SDK with its HTTP and Express instrumentations,
// configured by OTEL_* variables) gets no violation and no advice about the
// standard HTTP attributes it sets or its request-duration metric. A checker
// that cries wolf is worse than none.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { eventually, getJson, startKelvra } from '../lib/kelvra.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const SERVICE = 'orders-api';

let kelvra;
let service;

before(async () => {
  kelvra = await startKelvra();
  service = spawn(process.execPath, [path.join(here, '../fixtures/express_service.cjs')], {
    env: {
      ...process.env,
      OTEL_SERVICE_NAME: SERVICE,
      OTEL_EXPORTER_OTLP_ENDPOINT: kelvra.otlpHttpUrl,
      OTEL_EXPORTER_OTLP_PROTOCOL: 'http/protobuf',
      OTEL_TRACES_EXPORTER: 'otlp',
      OTEL_METRICS_EXPORTER: 'otlp',
      OTEL_LOGS_EXPORTER: 'none',
      OTEL_METRIC_EXPORT_INTERVAL: '500',
      OTEL_SEMCONV_STABILITY_OPT_IN: 'http',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    service.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    service.on('exit', (code) => reject(new Error(`the service exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 3; i++) {
    assert.equal((await fetch(`${base}/orders/${i}`)).status, 200);
    assert.equal((await fetch(`${base}/orders`, { method: 'POST' })).status, 201);
    assert.equal((await fetch(`${base}/missing`)).status, 404);
  }
  await eventually(async () => {
    const groups = await getJson(kelvra, `/api/query/metrics?serviceName=${SERVICE}`);
    const traces = await getJson(kelvra, `/api/query/traces?serviceName=${SERVICE}`);
    return traces.length >= 9 && groups.some((g) => g.name === 'http.server.request.duration');
  }, { timeoutMs: 30000 });
});

after(async () => {
  service?.kill('SIGTERM');
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
});

test('standard HTTP telemetry draws no violation and no advice about its attributes or metric', async () => {
  const res = await fetch(`${kelvra.baseUrl}/api/validation/analyze`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ freshness: 'fresh_required', timeoutSeconds: 60, serviceName: SERVICE, limit: 10000 }),
  });
  const body = await res.json();
  assert.equal(res.status, 200, JSON.stringify(body));
  assert.equal(body.summary.status, 'ready');
  assert.ok(body.summary.totalEntities > 0, 'the checker saw the samples');
  const standard = /^(http|url|server|client|network)\./;
  const complaints = body.findings.filter((f) => {
    const names = Object.values(f.context ?? {}).filter((v) => typeof v === 'string');
    return f.severity === 'violation' || names.some((n) => standard.test(n)) ||
      f.message.includes('http.server.request.duration');
  });
  assert.deepEqual(complaints.map((f) => `${f.severity} ${f.ruleId}: ${f.message}`), []);
});
