// The Services and Metrics views in Chromium against the real kelvra, fed
// by the OpenTelemetry SDK: the dependency graph shows who calls whom
// (and the database named only by a client span); a service's row opens its
// traces and its logs, and Back returns to the services; metric values read
// in their units, a counter as a rate or its total, a histogram's
// percentiles, and a time range that leaves nothing to chart says so.
// Screenshots go to e2e/test-output/.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { getJson, startKelvra } from '../lib/kelvra.js';
import { sendShop } from '../lib/sample_shop.js';

const WAIT = { timeout: 30000 };

let kelvra;
let browser;
let page;
const pageErrors = [];

before(async () => {
  kelvra = await startKelvra();
  await sendShop(kelvra);
  browser = await launchChromium();
  page = await browser.newPage({ viewport: { width: 1360, height: 900 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
});

after(async () => {
  await browser?.close();
  await kelvra?.stop();
});

test('the service graph route names who calls whom', async () => {
  const graph = await getJson(kelvra, '/api/query/stats/service-graph');
  const edges = graph.edges.map((e) => `${e.caller}->${e.callee} ${e.callCount}/${e.errorCount}${e.uninstrumented ? ' peer' : ''}`);
  // Every third payment fails; the database sends nothing itself.
  assert.deepEqual(edges, ['cart->db.internal 6/0 peer', 'cart->payment 6/2', 'frontend->cart 6/0']);
  const cart = graph.services.find((s) => s.name === 'cart');
  assert.equal(cart.requestCount, 6);
  assert.equal(cart.spanCount, 18);
  assert.ok(cart.requestP95Ms > 0 && cart.requestsPerSecond > 0);
});

test('a service row leads to its traces and logs, and Back returns', async () => {
  await page.goto(`${kelvra.baseUrl}/?tab=services`);
  const calls = page.getByRole('list', { name: 'Calls between services' });
  await calls.getByText(/^cart calls payment: 6 calls, 2 failed/).waitFor({ state: 'attached', ...WAIT });
  await page.getByRole('columnheader', { name: /p95 request/ }).waitFor(WAIT);
  await screenshot(page, 'services-graph');

  // payment takes part in every trace but starts none of them.
  await page.getByRole('link', { name: 'Traces of payment' }).click();
  await page.getByRole('tab', { name: /^Traces/, selected: true }).waitFor(WAIT);
  const traces = page.getByRole('listbox', { name: 'Traces' }).getByRole('option');
  await page.waitForFunction(() => document.querySelectorAll('[role=listbox][aria-label=Traces] [role=option]').length === 6, null, WAIT);
  assert.equal(await traces.count(), 6);
  assert.match(page.url(), /touchesService%3Dpayment/);

  await page.goBack();
  await page.getByRole('tab', { name: /^Services/, selected: true }).waitFor(WAIT);
  await page.getByRole('link', { name: 'Logs of payment' }).click();
  await page.getByRole('tab', { name: /^Logs/, selected: true }).waitFor(WAIT);
  await page.getByRole('listbox', { name: 'Log records' }).getByText('card declined').waitFor(WAIT);
  await page.goBack();
  await page.getByRole('link', { name: 'Logs of cart' }).waitFor(WAIT);
});

test('metric values read in their units, counters as rates, histograms as percentiles', async () => {
  await page.goto(`${kelvra.baseUrl}/?tab=metrics`);
  const metrics = page.getByRole('listbox', { name: 'Metrics' });
  // Sorted by name.
  await metrics.getByRole('option').first().waitFor(WAIT);
  const names = await metrics.getByRole('option').evaluateAll((rows) => rows.map((r) => r.querySelector('.cell-title').textContent));
  assert.deepEqual(names, ['shop.latency', 'shop.memory', 'shop.requests']);
  const legend = page.getByRole('list', { name: 'Series' });

  // 515 MiB of resident memory, in bytes on the wire.
  await metrics.getByRole('option', { name: /shop\.memory/ }).click();
  await legend.getByText('515 MiB').waitFor(WAIT);

  // 40 then 60 more requests over about a second: a rate per second, or the total.
  await metrics.getByRole('option', { name: /shop\.requests/ }).click();
  await page.getByRole('radio', { name: 'Rate /s', checked: true }).waitFor(WAIT);
  await legend.getByText(/requests\/s$/).waitFor(WAIT);
  await page.getByRole('radio', { name: 'Total' }).click();
  await legend.getByText('100 requests').waitFor(WAIT);
  await screenshot(page, 'metrics-counter-total');

  // Latencies 4..200 ms: the percentile lines and the axis carry ms.
  await metrics.getByRole('option', { name: /shop\.latency/ }).click();
  await page.getByRole('radio', { name: 'p50 · p95 · p99' }).click();
  await page.getByRole('img', { name: /line chart of 3 lines in ms/ }).waitFor(WAIT);
  await page.getByRole('row', { name: /Max 201 ms/ }).waitFor(WAIT);
  assert.match(page.url(), /metric=shop\.latency/);
  await screenshot(page, 'metrics-histogram-percentiles');

  // The reload keeps the chosen metric and chart style.
  await page.getByRole('radio', { name: 'Area' }).click();
  await page.reload();
  await page.getByRole('heading', { name: 'shop.latency' }).waitFor(WAIT);
  await page.getByRole('radio', { name: 'Area', checked: true }).waitFor(WAIT);
  assert.deepEqual(pageErrors, []);
});
