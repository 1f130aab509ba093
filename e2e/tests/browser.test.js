// The Telemetry Explorer in Chromium against the real kelvra: live traces,
// the waterfall, a filter chosen from suggestions, keyboard tabs, pause and
// resume, and recovery after a server restart. Screenshots of every view go
// to e2e/test-output/.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchChromium, restartOnSamePorts, screenshot } from '../lib/browser.js';
import { startKelvra } from '../lib/kelvra.js';
import { context, loggerProvider, meterProvider, SeverityNumber, SpanKind, trace, tracerProvider } from '../lib/otel.js';

const TAB_LABELS = ['Overview', 'Metrics', 'Traces', 'Logs', 'Services', 'Validation', 'Dashboards', 'Cloud'];
// Generous: CI runs the sanitizer build.
const WAIT = { timeout: 30000 };

let kelvra;
let browser;
let page;
const providers = [];
const pageErrors = [];

// Sends one trace: a root span of `service` with a child span of "inventory".
async function sendTrace(rootName, service = 'shop') {
  const root = tracerProvider('http-json', kelvra, service);
  const child = tracerProvider('http-json', kelvra, 'inventory');
  providers.push(root, child);
  const parent = root.getTracer('browser-e2e').startSpan(rootName, { kind: SpanKind.SERVER });
  const ctx = trace.setSpan(context.active(), parent);
  const reserve = child.getTracer('browser-e2e').startSpan('reserve stock', { kind: SpanKind.INTERNAL }, ctx);
  await new Promise((r) => setTimeout(r, 5));
  reserve.end();
  parent.end();
  await Promise.all([root.forceFlush(), child.forceFlush()]);
  return parent.spanContext().traceId;
}

// Sends a few collections of a request counter and a latency histogram, and
// log records of several severities, so the Metrics and Logs views have
// something to draw.
async function sendMetricsAndLogs() {
  const { reader, provider } = meterProvider('http-proto', kelvra, 'shop');
  const meter = provider.getMeter('browser-e2e');
  const requests = meter.createCounter('http.server.requests', { unit: '{request}' });
  const latency = meter.createHistogram('http.server.duration', { unit: 'ms' });
  for (let i = 0; i < 4; i++) {
    requests.add(3 + i, { 'http.route': '/checkout' });
    requests.add(1 + i, { 'http.route': '/stock' });
    latency.record(20 + 7 * i, { 'http.route': '/checkout' });
    await reader.forceFlush();
  }
  await provider.shutdown();

  const logs = loggerProvider('http-proto', kelvra, 'shop');
  const logger = logs.getLogger('browser-e2e');
  const records = [
    [SeverityNumber.INFO, 'INFO', 'order 1042 placed'],
    [SeverityNumber.WARN, 'WARN', 'stock for sku-7 is low'],
    [SeverityNumber.ERROR, 'ERROR', '{"error":"payment declined","order":1043}'],
    [SeverityNumber.DEBUG, 'DEBUG', 'cache refreshed'],
  ];
  for (const [severityNumber, severityText, body] of records) {
    logger.emit({ severityNumber, severityText, body, attributes: { 'order.channel': 'web' } });
  }
  await logs.forceFlush();
  await logs.shutdown();
}

const traceRows = () => page.getByRole('listbox', { name: 'Traces' }).getByRole('option');
const selectedTab = () => page.getByRole('tab', { selected: true });
const errorPill = () => page.locator('.error-pill');

async function pressOutsideInputs(key) {
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press(key);
}

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
});

after(async () => {
  await Promise.all(providers.map((p) => p.shutdown().catch(() => {})));
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  assert.deepEqual(pageErrors, [], 'the page threw no errors');
});

test('a trace sent after the page opened appears live and opens into the waterfall', async () => {
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);
  await selectedTab().filter({ hasText: 'Traces' }).waitFor(WAIT);
  await page.getByText('No traces yet').waitFor(WAIT);
  await screenshot(page, '01-traces-empty');

  await sendTrace('GET /checkout');
  await traceRows().filter({ hasText: 'GET /checkout' }).waitFor(WAIT);
  assert.equal(await errorPill().count(), 0);
  await screenshot(page, '02-traces-live');

  await traceRows().filter({ hasText: 'GET /checkout' }).click();
  const waterfall = page.getByRole('tree', { name: 'Span waterfall' });
  await waterfall.waitFor(WAIT);
  await waterfall.getByRole('treeitem').filter({ hasText: 'reserve stock' }).waitFor(WAIT);
  assert.equal(await waterfall.getByRole('treeitem').count(), 2);
  await screenshot(page, '03-trace-waterfall');
  await pressOutsideInputs('Escape');
  await pressOutsideInputs('Escape');
  await waterfall.waitFor({ state: 'detached', ...WAIT });
});

test('the trace list filters by service with a suggested value', async () => {
  await sendTrace('GET /stock', 'warehouse');
  await traceRows().filter({ hasText: 'GET /stock' }).waitFor(WAIT);
  assert.equal(await traceRows().count(), 2);

  await page.getByRole('button', { name: /Add filter/ }).click();
  await page.getByRole('option', { name: 'Root Service', exact: true }).click();
  const value = page.getByRole('combobox', { name: 'Root Service value' });
  await value.focus();
  const suggestions = page.locator('.filter-suggestions');
  await suggestions.getByText('Suggested Values').waitFor(WAIT);
  await screenshot(page, '04-filter-suggestions');
  // Narrowed to one suggestion, chosen with the arrow key and applied with Enter.
  await value.fill('ware');
  await page.waitForFunction(() => {
    const options = [...document.querySelectorAll('.filter-suggestions [role="option"]')];
    return options.length === 1 && options[0].textContent === 'warehouse';
  }, null, WAIT);
  await value.press('ArrowDown');
  await suggestions.locator('[role="option"][aria-selected="true"]', { hasText: 'warehouse' }).waitFor(WAIT);
  await value.press('Enter');

  await page.locator('.filter-chip').filter({ hasText: 'warehouse' }).waitFor(WAIT);
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Traces"] [role="option"]').length === 1, null, WAIT);
  assert.match(await traceRows().first().innerText(), /GET \/stock/);
  await screenshot(page, '05-filtered-by-service');

  await page.getByRole('button', { name: /Remove filter/ }).click();
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Traces"] [role="option"]').length === 2, null, WAIT);
});

test('the keys 1 to 8 switch tabs, and each view renders', async () => {
  await sendMetricsAndLogs();
  for (let i = 0; i < TAB_LABELS.length; i++) {
    await pressOutsideInputs(String(i + 1));
    await selectedTab().filter({ hasText: TAB_LABELS[i] }).waitFor(WAIT);
    await page.waitForTimeout(300); // let the view's first fetch land before the picture
    await screenshot(page, `06-tab-${i + 1}-${TAB_LABELS[i].toLowerCase()}`);
  }
  // The Metrics view charts a selected group; the Logs view details a record.
  await pressOutsideInputs('2');
  await page.getByRole('listbox', { name: 'Metrics' }).getByRole('option', { name: /http\.server\.requests/ }).click(WAIT);
  await page.getByRole('radiogroup', { name: 'Chart style' }).waitFor(WAIT);
  await page.locator('canvas').first().waitFor(WAIT);
  await screenshot(page, '06-tab-2-metrics-chart');
  await pressOutsideInputs('4');
  await page.getByRole('listbox', { name: 'Log records' }).getByRole('option', { name: /payment declined/ }).click(WAIT);
  await page.getByLabel('Log body').waitFor(WAIT);
  await screenshot(page, '06-tab-4-logs-detail');
  await page.getByRole('button', { name: 'Close log detail' }).click();
  // Typing a digit into a text field types it instead of switching tabs.
  await pressOutsideInputs('3');
  await page.getByRole('button', { name: /Add filter/ }).click();
  await page.getByRole('option', { name: 'Root Span', exact: true }).click();
  const value = page.getByRole('combobox', { name: 'Root Span value' });
  await value.focus();
  await page.keyboard.type('4');
  assert.equal(await value.inputValue(), '4');
  await selectedTab().filter({ hasText: 'Traces' }).waitFor(WAIT);
  await page.getByRole('button', { name: 'Reset filter' }).click();
  await page.mouse.click(800, 700); // a click outside closes the filter popover
  await page.locator('.filter-popover').waitFor({ state: 'detached', ...WAIT });
});

test('P pauses: new data shows only the badge until resume', async () => {
  await pressOutsideInputs('3');
  await pressOutsideInputs('p');
  await page.getByRole('button', { name: /^Paused/ }).waitFor(WAIT);

  await sendTrace('POST /paused-order');
  const badge = page.getByRole('button', { name: 'updates available — resume' });
  await badge.waitFor(WAIT);
  assert.equal(await traceRows().filter({ hasText: 'POST /paused-order' }).count(), 0);
  await screenshot(page, '07-paused-with-updates');

  await pressOutsideInputs('p');
  await page.getByRole('button', { name: /^Live/ }).waitFor(WAIT);
  await traceRows().filter({ hasText: 'POST /paused-order' }).waitFor(WAIT);
  assert.equal(await badge.count(), 0);
  await screenshot(page, '08-resumed');
});

test('after a server restart the page shows the disconnect and recovers by itself', async () => {
  await Promise.all(providers.splice(0).map((p) => p.shutdown().catch(() => {})));
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
  await errorPill().filter({ hasText: 'Disconnected. Reconnecting...' }).waitFor(WAIT);
  await screenshot(page, '09-disconnected');

  kelvra = await restartOnSamePorts(kelvra);
  await errorPill().waitFor({ state: 'detached', ...WAIT });
  // A fresh server starts empty; the page follows it live again.
  await page.getByText('No traces yet').waitFor(WAIT);
  await sendTrace('GET /after-restart');
  await traceRows().filter({ hasText: 'GET /after-restart' }).waitFor(WAIT);
  await screenshot(page, '10-recovered');
});
