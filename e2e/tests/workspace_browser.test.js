// The Overview with an audit report and the Dashboards view with a dashboard
// spec, both read from a fixture workspace, in Chromium against the real
// kelvra; the dashboards draw metrics sent with the OpenTelemetry JS SDK.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { getJson, startKelvra } from '../lib/kelvra.js';
import { meterProvider } from '../lib/otel.js';

const WAIT = { timeout: 30000 };
const SERVICE = 'dash-shop';

const auditReport = {
  schema_version: 2,
  kind: 'otel-audit',
  meta: {
    audit_id: 'e2e',
    service_name: SERVICE,
    commit: 'abc1234',
    language: 'javascript',
    framework: 'express',
    date: '2025-03-01T10:00:00Z',
    status: 'Partial',
  },
  current_instrumentation: {
    spans: ['http server'],
    metrics: ['http.server.duration'],
    logs: [],
    incident_readiness: [
      { area: 'latency', status: 'covered' },
      { area: 'errors', status: 'partial' },
    ],
  },
  findings: [
    { id: 'F1', title: 'No log correlation', severity: 'high', status: 'proposed' },
    { id: 'F2', title: 'Resolved already', severity: 'critical', status: 'implemented' },
  ],
  anti_patterns: [{ title: 'High-cardinality user id on spans' }],
  recommendation: ['Add trace ids to log records'],
};

const chart = (label, title, chartType, programText, layout) => ({ label, title, chartType, programText, layout });
const dashboardSpec = {
  schemaVersion: 1,
  generatedAt: '2025-03-01T10:05:00Z',
  groups: [
    {
      name: 'Checkout service',
      description: 'Dashboards for the checkout path',
      dashboards: [
        {
          name: 'Service health',
          charts: [
            chart('A', 'Request rate', 'time_series',
              `data('e2e.requests', filter=filter('service.name', '${SERVICE}') and not filter('http.route', '/health')).sum().publish()`,
              { column: 0, row: 0, width: 6, height: 2 }),
            chart('B', 'Requests so far', 'single_value', "data('e2e.requests').sum().publish()",
              { column: 6, row: 0, width: 3, height: 2 }),
            chart('C', 'p99 latency', 'time_series', "data('e2e.latency', filter=filter('env', '${env}')).percentile(pct=99).publish()",
              { column: 0, row: 2, width: 6, height: 2 }),
            chart('D', 'Queue depth', 'time_series', "data('e2e.queue.depth').mean().publish()",
              { column: 6, row: 2, width: 6, height: 2 }),
            { label: 'E', title: 'About', chartType: 'text', text: 'Previewed locally before publishing.',
              layout: { column: 9, row: 0, width: 3, height: 2 } },
          ],
        },
      ],
    },
  ],
};

let workspace;
let kelvra;
let browser;
let page;
const pageErrors = [];

function writeWorkspace() {
  workspace = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-e2e-workspace-'));
  fs.mkdirSync(path.join(workspace, 'src'));
  fs.writeFileSync(path.join(workspace, 'src', 'server.js'), 'export {};\n');
  const old = new Date(Date.now() - 3600_000);
  fs.utimesSync(path.join(workspace, 'src', 'server.js'), old, old);
  // The checkout moved on since the audit.
  fs.mkdirSync(path.join(workspace, '.git'));
  fs.writeFileSync(path.join(workspace, '.git', 'HEAD'), 'def5678def5678def5678def5678def5678def56\n');
  const observe = path.join(workspace, '.observe');
  fs.mkdirSync(observe);
  fs.writeFileSync(path.join(observe, 'otel-audit.json'), JSON.stringify(auditReport, null, 2));
  fs.writeFileSync(path.join(observe, 'otel.html'), '<!doctype html><title>Audit</title><h1>Instrumentation audit</h1>');
  fs.writeFileSync(path.join(observe, 'dashboards.preview.json'), JSON.stringify(dashboardSpec, null, 2));
}

// A request counter (two routes) and a latency histogram, collected a few
// times so rates and bucket differences exist.
async function sendMetrics() {
  const { reader, provider } = meterProvider('http-json', kelvra, SERVICE);
  const meter = provider.getMeter('workspace-e2e');
  const requests = meter.createCounter('e2e.requests', { unit: '{request}' });
  const latency = meter.createHistogram('e2e.latency', { unit: 'ms' });
  for (let i = 0; i < 4; i++) {
    requests.add(10 + i, { 'http.route': '/checkout' });
    requests.add(100, { 'http.route': '/health' });
    for (let j = 0; j < 5; j++) latency.record(20 + 40 * j + i, { 'http.route': '/checkout' });
    await reader.forceFlush();
    await new Promise((r) => setTimeout(r, 150));
  }
  await provider.shutdown();
}

before(async () => {
  writeWorkspace();
  kelvra = await startKelvra({ env: { KELVRA_WORKSPACE_ROOT: workspace } });
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1600, height: 1100 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
});

after(async () => {
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  if (workspace) fs.rmSync(workspace, { recursive: true, force: true });
  assert.deepEqual(pageErrors, [], 'the page threw no errors');
});

test('the Overview shows the audit score, its breakdown, gaps and staleness, and opens the HTML report', async () => {
  await page.goto(`${kelvra.baseUrl}/?tab=overview`);
  const card = page.getByRole('region', { name: 'Instrumentation score' });
  await card.waitFor(WAIT);
  // Spans 15 + metrics 15 + readiness 18.75 + findings 15 + anti-patterns 5 of 100.
  const score = card.getByLabel('Score 69 of 100');
  await score.waitFor(WAIT);
  assert.match(await score.getAttribute('class'), /tone-warning/);
  await card.getByText('Incident readiness').waitFor(WAIT);
  await card.getByText('18.8 / 25').waitFor(WAIT);
  await card.getByText('1 area covered of 2').waitFor(WAIT);
  await card.getByText('F1 — No log correlation').waitFor(WAIT);
  await card.getByText('High-cardinality user id on spans').waitFor(WAIT);
  await card.getByText('Add trace ids to log records').waitFor(WAIT);
  await card.getByText(/The checkout moved since the audit \(audited abc1234, now def5678\)/).waitFor(WAIT);
  const checklist = page.getByRole('region', { name: 'Next steps' });
  for (const command of ['$otel-audit', '$otel-instrument', '$otel-verify', '$brevane-configure',
    '$brevane-detector-publish', '$brevane-dashboard-publish']) {
    await checklist.getByText(command, { exact: true }).waitFor(WAIT);
  }
  await checklist.getByText('Brevane Cloud is not configured.').waitFor(WAIT);
  await screenshot(page, 'workspace-01-overview');

  const [report] = await Promise.all([
    page.waitForEvent('popup'),
    card.getByRole('button', { name: 'Open the HTML report' }).click(),
  ]);
  await report.waitForLoadState();
  assert.match(report.url(), /\/api\/audit\/report$/);
  assert.equal(await report.locator('h1').innerText(), 'Instrumentation audit');
  await report.close();
});

test('the Dashboards view previews the spec with live metrics sent by the SDK', async () => {
  await sendMetrics();
  const health = await getJson(kelvra, '/api/health');
  const hostPort = health.endpoints.otlpHttp.replace(/^http:\/\//, '');

  await page.getByRole('tab', { name: /Dashboards/ }).click();
  const dashboard = page.getByRole('region', { name: 'Service health' });
  await dashboard.waitFor(WAIT);

  const rate = dashboard.getByRole('article', { name: 'Request rate' });
  await rate.getByText(`service.name = ${SERVICE}`).waitFor(WAIT);
  await rate.getByText('http.route ≠ /health').waitFor(WAIT);
  await rate.locator('canvas').first().waitFor(WAIT);

  const total = dashboard.getByRole('article', { name: 'Requests so far' });
  await total.locator('.panel-big-number').waitFor(WAIT);
  assert.match(await total.getByText('Single value').innerText(), /Single value/);

  const latency = dashboard.getByRole('article', { name: 'p99 latency' });
  await latency.getByText('env (not applied)').waitFor(WAIT);
  await latency.getByText('percentile p99').waitFor(WAIT);
  await latency.locator('canvas').first().waitFor(WAIT);

  const missing = dashboard.getByRole('article', { name: 'Queue depth' });
  await missing.getByText(`Emit it to ${hostPort} to preview this panel.`).waitFor(WAIT);
  await dashboard.getByText('Previewed locally before publishing.').waitFor(WAIT);

  // Panels sit where their layout puts them: the rate panel left of the single value.
  const rateBox = await rate.boundingBox();
  const totalBox = await total.boundingBox();
  assert.ok(rateBox.x < totalBox.x && Math.abs(rateBox.y - totalBox.y) < 2, 'same row, rate first');
  await screenshot(page, 'workspace-02-dashboards');

  const preview = await getJson(kelvra, '/api/dashboards/preview');
  const panels = preview.groups[0].dashboards[0].panels;
  assert.deepEqual(panels.map((p) => p.matched), [true, true, true, false, false]);
});
