// Cloud export end to end: kelvra forwarding OpenTelemetry SDK telemetry to
// a fake ingest server on loopback, the guarded control routes, the MCP
// cloud tools, and the access token kept out of every answer and log line.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, test } from 'node:test';

import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { startFakeIngest, namesIn } from '../lib/fake_ingest.js';
import { eventually, startKelvra } from '../lib/kelvra.js';
import { mcpClient } from '../lib/mcp.js';
import { SeverityNumber, loggerProvider, meterProvider, tracerProvider } from '../lib/otel.js';

const ACCESS_TOKEN = `e2e-access-${randomBytes(12).toString('hex')}`;
const CONTROL_TOKEN = randomBytes(32).toString('base64url');
const control = { Authorization: `Bearer ${CONTROL_TOKEN}` };

let fake;
let kelvra;
const providers = [];
// Every answer body read from kelvra, searched for the token at the end.
const answers = [];

async function call(method, path, { headers = {}, body } = {}) {
  const res = await fetch(kelvra.baseUrl + path, {
    method,
    headers: { 'Content-Type': 'application/json', ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  answers.push({ path, text });
  return { status: res.status, headers: res.headers, json: text ? JSON.parse(text) : null };
}

const status = async () => (await call('GET', '/api/brevane/export')).json;

async function sendSpan(name) {
  const tracing = tracerProvider('http-proto', kelvra, 'cloud-e2e');
  providers.push(tracing);
  tracing.getTracer('cloud-e2e').startSpan(name).end();
  await tracing.forceFlush();
}

before(async () => {
  fake = await startFakeIngest();
  kelvra = await startKelvra({
    env: {
      KELVRA_CONTROL_TOKEN: CONTROL_TOKEN,
      BREVANE_REALM: 'us0',
      BREVANE_ACCESS_TOKEN: ACCESS_TOKEN,
      KELVRA_BREVANE_METRICS_EXPORT: 'true',
      BREVANE_TRACES_EXPORT: '1',
      KELVRA_BREVANE_INGEST_BASE: fake.url,
    },
  });
});

after(async () => {
  for (const p of providers) await p.shutdown().catch(() => undefined);
  const { code } = await kelvra.stop();
  await fake.close();
  assert.equal(code, 0);
  assert.ok(!kelvra.stderr().includes(ACCESS_TOKEN), 'the access token never reaches a log line');
  assert.equal(kelvra.stdout(), '');
  for (const { path, text } of answers) {
    if (path === '/api/brevane/export/configuration' || path === '/api/brevane/export/shutdown-snapshot') continue;
    assert.ok(!text.includes(ACCESS_TOKEN), `${path} answered the access token`);
  }
});

test('metrics and traces reach the ingest host as protobuf with the token; logs never do', async () => {
  assert.match(kelvra.stderr(), new RegExp(`\\[brevane-export\\] metrics forwarding enabled: endpoints=${fake.url}/v2/datapoint/otlp`));
  assert.match(kelvra.stderr(), new RegExp(`\\[brevane-traces\\] traces forwarding enabled: endpoints=${fake.url}/v2/trace/otlp`));

  await sendSpan('checkout');
  const { provider: meters } = meterProvider('http-proto', kelvra, 'cloud-e2e');
  providers.push(meters);
  meters.getMeter('cloud-e2e').createCounter('cloud.e2e.orders').add(2);
  await meters.forceFlush();
  const logging = loggerProvider('http-proto', kelvra, 'cloud-e2e');
  providers.push(logging);
  logging.getLogger('cloud-e2e').emit({ severityNumber: SeverityNumber.INFO, body: 'kept local' });
  await logging.forceFlush();

  await fake.until(() => fake.received.some((r) => r.path === '/v2/trace/otlp') &&
    fake.received.some((r) => r.path === '/v2/datapoint/otlp'));
  for (const request of fake.received) {
    assert.ok(['/v2/trace/otlp', '/v2/datapoint/otlp'].includes(request.path), request.path);
    assert.equal(request.headers['content-type'], 'application/x-protobuf');
    assert.equal(request.headers['content-encoding'], 'gzip');
    assert.equal(request.headers['x-qx-token'], ACCESS_TOKEN);
  }
  const spans = fake.received.filter((r) => r.path === '/v2/trace/otlp').flatMap((r) => namesIn(r.body, 'traces'));
  assert.ok(spans.includes('checkout'), JSON.stringify(spans));
  const metrics = fake.received.filter((r) => r.path === '/v2/datapoint/otlp').flatMap((r) => namesIn(r.body, 'metrics'));
  assert.ok(metrics.includes('cloud.e2e.orders'), JSON.stringify(metrics));

  const counted = await eventually(async () => {
    const s = await status();
    return s.metrics.exportedBatches >= 1 && s.traces.exportedBatches >= 1 && s;
  });
  assert.equal(counted.connected, true);
  assert.equal(counted.enabled, true);
  assert.equal(counted.realm, 'us0');
  assert.ok(counted.traces.exportedItems >= 1);
  assert.equal(counted.traces.lastExport.success, true);

  const health = (await call('GET', '/api/health')).json;
  assert.deepEqual(health.exporters, {
    brevaneMetrics: { enabled: true, endpoint: `${fake.url}/v2/datapoint/otlp` },
    brevaneTraces: { enabled: true, endpoint: `${fake.url}/v2/trace/otlp` },
  });
});

test('a refused token is counted and recorded with the token masked', async () => {
  fake.setMode(401, { body: `token ${ACCESS_TOKEN} is not valid` });
  await sendSpan('refused');
  const failed = await eventually(async () => {
    const s = await status();
    return s.traces.failedBatches >= 1 && s;
  });
  assert.equal(failed.traces.lastExport.success, false);
  assert.match(failed.traces.lastExport.error, /HTTP 401: token <redacted> is not valid/);
  await eventually(() => kelvra.stderr().includes('[brevane-traces] traces export failed: '));
  fake.setMode('accept');
});

test('disabling while the ingest host hangs answers at once and cancels the held export', async () => {
  fake.setMode('hang');
  await sendSpan('held');
  await fake.until(() => fake.held() >= 1);
  const off = await call('POST', '/api/brevane/export/enabled', { headers: control, body: { enabled: false } });
  assert.equal(off.status, 200);
  assert.equal(off.json.enabled, false);
  // The transfer was cancelled: kelvra closed its connection.
  await fake.until(() => fake.held() === 0);
  const s = await status();
  assert.equal(s.traces.failedBatches, 0, 'a cancelled export is no failure');
  assert.equal(s.traces.lastExport, null);
  assert.equal((await call('GET', '/api/health')).json.exporters, undefined);
  fake.setMode('accept');
});

test('the connection check maps the answers of the ingest host', async () => {
  const connect = (realm = 'us1') =>
    call('POST', '/api/brevane/export', { headers: control, body: { realm, accessToken: ACCESS_TOKEN } });
  const cases = [
    [401, 401, 'Brevane rejected the access token for this realm.'],
    [403, 401, 'Brevane rejected the access token for this realm.'],
    [503, 502, 'Brevane Cloud connection test failed with HTTP 503'],
  ];
  for (const [answer, want, message] of cases) {
    fake.setMode(answer);
    const res = await connect();
    assert.equal(res.status, want, String(answer));
    assert.deepEqual(res.json, { error: message });
  }
  fake.setMode('slow', { delay: 300 });
  const slow = await connect();
  assert.equal(slow.status, 200);
  assert.equal(slow.json.realm, 'us1');
  assert.equal(slow.json.enabled, false, 'connecting leaves export off');
  fake.setMode('accept');
  const checks = fake.received.filter((r) => r.path === '/v2/datapoint/otlp' && r.body.length === 0);
  assert.ok(checks.length >= 4);
  assert.equal(checks.at(-1).headers['x-qx-token'], ACCESS_TOKEN);
});

test('control routes: guards, versions, rollback and the browser session', async () => {
  assert.deepEqual((await call('POST', '/api/brevane/export/forget', { body: {} })).json, {
    error: 'missing Ondrel control token',
  });
  const before = await status();
  const rollbackToken = randomBytes(32).toString('base64url');
  const enabled = await call('POST', '/api/brevane/export/enabled', {
    headers: { ...control, 'X-Kelvra-Cloud-Rollback-Token': rollbackToken },
    body: { enabled: true, expectedVersion: before.version },
  });
  assert.equal(enabled.status, 200);
  assert.equal(enabled.json.rollbackToken, rollbackToken);
  const stale = await call('POST', '/api/brevane/export/forget', { headers: control, body: { expectedVersion: before.version } });
  assert.equal(stale.status, 409);
  const back = await call('POST', '/api/brevane/export/rollback', { headers: control, body: { rollbackToken } });
  assert.equal(back.status, 200);
  assert.equal(back.json.version, before.version);
  assert.equal((await call('POST', '/api/brevane/export/rollback', { headers: control, body: { rollbackToken } })).status, 409);

  // A browser session needs the launch token of the printed address.
  const page = { 'X-Kelvra-Browser-Request': '1', Origin: kelvra.baseUrl };
  const none = await call('POST', '/api/brevane/export/browser/session', { headers: page, body: { launchToken: '' } });
  assert.equal(none.status, 401);
  const launch = kelvra.stderr().match(/#kelvra-cloud-control=([A-Za-z0-9_-]{43})/)[1];
  const session = await call('POST', '/api/brevane/export/browser/session', { headers: page, body: { launchToken: launch } });
  assert.equal(session.status, 200);
  assert.match(session.json.browserToken, /^[A-Za-z0-9_-]{43}$/);
  assert.match(session.headers.get('set-cookie'), new RegExp(`^kelvra_cloud_browser_session_${kelvra.ports.ui}=`));
  const byPage = await call('POST', '/api/brevane/export/enabled', {
    headers: { ...page, 'X-Kelvra-Browser-Token': session.json.browserToken },
    body: { enabled: false },
  });
  assert.equal(byPage.status, 200);
  // The configuration snapshot returns the token, to control-token holders only.
  const configuration = await call('GET', '/api/brevane/export/configuration', { headers: control });
  assert.equal(configuration.json.accessToken, ACCESS_TOKEN);
});

test('the MCP cloud tools: fourteen tools, status without the token, configure and test', async () => {
  const client = mcpClient();
  await client.connect(new StreamableHTTPClientTransport(new URL('/mcp', kelvra.baseUrl)));
  try {
    const { tools } = await client.listTools();
    assert.equal(tools.length, 14);
    assert.deepEqual(tools.slice(10).map((t) => t.name), [
      'ondrel_brevane_connection_realm', 'ondrel_brevane_metrics_export_status',
      'ondrel_brevane_metrics_export_configure', 'ondrel_brevane_metrics_export_test',
    ]);
    const text = async (name, args = {}) => {
      const result = await client.callTool({ name, arguments: args });
      answers.push({ path: `mcp ${name}`, text: result.content[0].text });
      return result;
    };
    const realm = JSON.parse((await text('ondrel_brevane_connection_realm')).content[0].text);
    assert.deepEqual(realm, { realm: 'us1' });
    const configured = await text('ondrel_brevane_metrics_export_configure', {
      enabled: true, realm: 'us1', accessToken: ACCESS_TOKEN, timeoutSeconds: 10,
    });
    assert.equal(configured.isError, undefined, configured.content[0].text);
    const shown = JSON.parse(configured.content[0].text);
    assert.equal(shown.accessToken, `<redacted len=${ACCESS_TOKEN.length}>`);
    assert.equal(shown.timeout, '10s');
    const bad = await text('ondrel_brevane_metrics_export_configure', { enabled: true, realm: 'nope', accessToken: ACCESS_TOKEN });
    assert.equal(bad.isError, true);
    assert.equal(bad.content[0].text, 'configure Brevane metrics export: region is not valid');

    const tested = await text('ondrel_brevane_metrics_export_test', { metricName: 'e2e.canary' });
    assert.equal(tested.isError, undefined, tested.content[0].text);
    assert.equal(JSON.parse(tested.content[0].text).exportedBatches, 1);
    const canary = fake.received.filter((r) => r.path === '/v2/datapoint/otlp' && r.body.length > 0).at(-1);
    assert.deepEqual(namesIn(canary.body, 'metrics'), ['e2e.canary']);

    fake.setMode(401, { body: `bad token ${ACCESS_TOKEN}` });
    const rejected = await text('ondrel_brevane_metrics_export_test');
    assert.equal(rejected.isError, true);
    assert.match(JSON.parse(rejected.content[0].text).error, /HTTP 401: bad token <redacted>/);
    fake.setMode('accept');
  } finally {
    await client.close();
  }
});
