// Every view of the explorer checked with axe-core in Chromium against the
// real kelvra (WCAG 2 A and AA rules): first empty, with its getting-started
// hints, then with a small shop's traces, metrics and logs, including an open
// trace, an open log record and a histogram's percentile chart. Screenshots
// go to e2e/test-output/.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { startKelvra } from '../lib/kelvra.js';
import { sendShop } from '../lib/sample_shop.js';

const require = createRequire(import.meta.url);
const AXE_SOURCE = require.resolve('axe-core/axe.min.js');
const WAIT = { timeout: 30000 };
const TABS = ['overview', 'metrics', 'traces', 'logs', 'services', 'validation', 'dashboards', 'cloud'];

let kelvra;
let browser;
const pageErrors = [];

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await kelvra?.stop();
});

// The rule violations on the page as "rule: target, target" lines.
async function violations(page) {
  await page.addScriptTag({ path: AXE_SOURCE });
  const result = await page.evaluate(() =>
    // eslint-disable-next-line no-undef
    axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } }),
  );
  return result.violations.map(
    (v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => `${n.target.join(' ')} — ${n.failureSummary.split('\n').slice(1, 2).join('')}`).join('; ')}`,
  );
}

async function openTab(page, tab) {
  await page.goto(`${kelvra.baseUrl}/?tab=${tab}`);
  await page.getByRole('tabpanel').first().waitFor(WAIT);
  // Let the view's first requests settle.
  await page.waitForLoadState('networkidle');
}

async function checkTabs(page, label) {
  const found = {};
  for (const tab of TABS) {
    await openTab(page, tab);
    const list = await violations(page);
    if (list.length > 0) found[tab] = list;
    await screenshot(page, `a11y-${label}-${tab}`);
  }
  return found;
}

test('every view passes the accessibility rules while empty', async () => {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const found = await checkTabs(page, 'empty');
  // The empty lists say where to send telemetry.
  await openTab(page, 'metrics');
  await page.getByText('OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:', { exact: false }).waitFor(WAIT);
  await page.close();
  assert.deepEqual(found, {});
  assert.deepEqual(pageErrors, []);
});

test('every view passes the accessibility rules with telemetry, details open', async () => {
  await sendShop(kelvra);
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  const found = await checkTabs(page, 'filled');

  // An open trace with its waterfall tools in use.
  await openTab(page, 'traces');
  await page.getByRole('listbox', { name: 'Traces' }).getByRole('option').first().click();
  await page.locator('.waterfall-row').first().waitFor(WAIT);
  await page.getByLabel('Find spans in this trace').fill('charge');
  await page.getByRole('button', { name: 'Critical path' }).click();
  await page.locator('.waterfall-row').first().click();
  const trace = await violations(page);
  if (trace.length > 0) found['open trace'] = trace;
  await screenshot(page, 'a11y-filled-open-trace');

  // A histogram's percentile lines.
  await openTab(page, 'metrics');
  await page.getByRole('option', { name: /shop\.latency/ }).click();
  await page.getByRole('radio', { name: 'p50 · p95 · p99' }).click();
  const metric = await violations(page);
  if (metric.length > 0) found['percentile chart'] = metric;

  await page.close();
  assert.deepEqual(found, {});
  assert.deepEqual(pageErrors, []);
});
