// Moving between logs and traces in Chromium against the real kelvra: a log
// record opens its trace at its span, the span's Logs tab lists that span's
// records and opens them in the Logs view, and the browser's Back button
// walks the same way back; a reload restores a filtered, sorted trace list
// with its open trace and span. Screenshots go to e2e/test-output/.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { startKelvra } from '../lib/kelvra.js';

// Generous: CI runs the sanitizer build.
const WAIT = { timeout: 30000 };

let kelvra;
let browser;
const pageErrors = [];
let clock = BigInt(Date.now()) * 1_000_000n;
const hex = (bytes) => crypto.randomBytes(bytes).toString('hex');

async function post(path, body) {
  const res = await fetch(`${kelvra.otlpHttpUrl}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
}

const resource = (service) => ({ attributes: [{ key: 'service.name', value: { stringValue: service } }] });

// A checkout trace: a root span of "web" and a child of "payments", each
// with one log record; returns their ids.
async function sendCheckout(name) {
  clock += 10_000_000n;
  const traceId = hex(16);
  const root = { traceId, spanId: hex(8), name, kind: 2, startTimeUnixNano: String(clock), endTimeUnixNano: String(clock + 8_000_000n) };
  const child = {
    traceId, spanId: hex(8), parentSpanId: root.spanId, name: 'charge card', kind: 3,
    startTimeUnixNano: String(clock + 1_000_000n), endTimeUnixNano: String(clock + 6_000_000n),
  };
  await post('/v1/traces', {
    resourceSpans: [
      { resource: resource('web'), scopeSpans: [{ scope: { name: 'nav-e2e' }, spans: [root] }] },
      { resource: resource('payments'), scopeSpans: [{ scope: { name: 'nav-e2e' }, spans: [child] }] },
    ],
  });
  const log = (span, body) => ({
    timeUnixNano: String(BigInt(span.startTimeUnixNano) + 500_000n),
    severityNumber: 9, severityText: 'INFO', body: { stringValue: body }, traceId, spanId: span.spanId,
  });
  await post('/v1/logs', {
    resourceLogs: [
      { resource: resource('web'), scopeLogs: [{ scope: { name: 'nav-e2e' }, logRecords: [log(root, `${name} received`)] }] },
      { resource: resource('payments'), scopeLogs: [{ scope: { name: 'nav-e2e' }, logRecords: [log(child, `${name} card charged`)] }] },
    ],
  });
  return { traceId, rootId: root.spanId, childId: child.spanId };
}

const detailPanel = (page) => page.getByRole('complementary', { name: 'Trace detail' });
const logRows = (page) => page.getByRole('listbox', { name: 'Log records' }).getByRole('option');
const traceRows = (page) => page.getByRole('listbox', { name: 'Traces' }).getByRole('option');
const selectedTab = (page) => page.locator('[role="tablist"] [role="tab"][aria-selected="true"]').first();

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  assert.deepEqual(pageErrors, [], 'the page threw no errors');
});

test('log -> trace -> span -> logs, and back with the Back button', async () => {
  const ids = await sendCheckout('POST /checkout');
  await sendCheckout('POST /other');
  const page = await browser.newPage({ viewport: { width: 1500, height: 850 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${kelvra.baseUrl}/?tab=logs`);

  // The payments record of the checkout is marked as part of a trace and opens its span.
  const record = logRows(page).filter({ hasText: 'POST /checkout card charged' });
  await record.getByRole('img', { name: 'Part of a trace' }).waitFor(WAIT);
  await record.click();
  await page.getByRole('complementary', { name: 'Log detail' }).getByRole('button', { name: 'View span' }).click();

  const panel = detailPanel(page);
  await panel.locator('.panel-heading code', { hasText: ids.traceId }).waitFor(WAIT);
  const span = panel.getByRole('region', { name: 'Span charge card' });
  await span.waitFor(WAIT);
  assert.equal(await selectedTab(page).innerText().then((t) => t.trim().startsWith('Traces')), true);
  assert.match(page.url(), new RegExp(`trace=${ids.traceId}.*span=${ids.childId}`));

  // The span's Logs tab lists its one record, and opens the Logs view filtered to it.
  const logsTab = span.getByRole('tab', { name: /Logs/ });
  await logsTab.filter({ hasText: '1' }).waitFor(WAIT);
  await logsTab.click();
  await span.getByText('POST /checkout card charged').waitFor(WAIT);
  assert.equal(await span.getByText('POST /checkout received').count(), 0, 'only the span\'s own records');
  await screenshot(page, 'nav-span-logs');
  await span.getByRole('button', { name: 'Open in Logs' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Log records"] [role="option"]').length === 1, null, WAIT);
  await page.locator('.filter-chip').filter({ hasText: ids.childId }).waitFor(WAIT);

  // Back: the trace at its span (the log link opened both at once), then
  // the unfiltered log list.
  await page.goBack();
  await span.waitFor(WAIT);
  assert.match(page.url(), /tab=traces/);
  await page.goBack();
  await logRows(page).filter({ hasText: 'POST /other received' }).waitFor(WAIT);
  assert.match(page.url(), /tab=logs/);
  assert.equal(await logRows(page).count(), 4, 'the unfiltered log list');
  // Forward returns to the trace.
  await page.goForward();
  await span.waitFor(WAIT);

  // The trace's own Logs view lists both its records.
  await panel.getByRole('tablist', { name: 'Trace views' }).getByRole('tab', { name: /Logs/ }).click();
  await panel.getByText('POST /checkout received').waitFor(WAIT);
  await panel.getByText('POST /checkout card charged').waitFor(WAIT);
  await page.close();
});

test('a reload restores a filtered, sorted trace list with its open trace and span', async () => {
  const slow = await sendCheckout('GET /report');
  // A trace of the web service alone.
  clock += 10_000_000n;
  await post('/v1/traces', {
    resourceSpans: [{
      resource: resource('web'),
      scopeSpans: [{ scope: { name: 'nav-e2e' }, spans: [{
        traceId: hex(16), spanId: hex(8), name: 'GET /health', kind: 2,
        startTimeUnixNano: String(clock), endTimeUnixNano: String(clock + 1_000_000n),
      }] }],
    }],
  });
  const page = await browser.newPage({ viewport: { width: 1500, height: 850 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);
  await traceRows(page).filter({ hasText: 'GET /health' }).waitFor(WAIT);

  // Only traces touching payments, which only child spans belong to.
  await page.getByRole('button', { name: /Add filter/ }).click();
  await page.getByRole('option', { name: 'Touches Service', exact: true }).click();
  const value = page.getByRole('combobox', { name: 'Touches Service value' });
  await value.fill('payments');
  await value.press('Enter');
  await page.locator('.filter-chip').filter({ hasText: 'payments' }).waitFor(WAIT);
  await traceRows(page).filter({ hasText: 'GET /health' }).waitFor({ state: 'detached', ...WAIT });
  await traceRows(page).filter({ hasText: 'GET /report' }).waitFor(WAIT);
  const spansHeader = page.getByRole('columnheader', { name: /Spans/ });
  await spansHeader.getByRole('button').click();
  await page.locator('[role="columnheader"][aria-sort="descending"]', { hasText: 'Spans' }).waitFor(WAIT);
  await traceRows(page).filter({ hasText: 'GET /report' }).click();
  await detailPanel(page).getByRole('treeitem').filter({ hasText: 'charge card' }).click();
  await detailPanel(page).getByRole('region', { name: 'Span charge card' }).waitFor(WAIT);

  const before = page.url();
  await page.reload();
  await detailPanel(page).getByRole('region', { name: 'Span charge card' }).waitFor(WAIT);
  await detailPanel(page).locator('.panel-heading code', { hasText: slow.traceId }).waitFor(WAIT);
  await page.locator('.filter-chip').filter({ hasText: 'payments' }).waitFor(WAIT);
  // The span-count column is hidden beside the open trace, its order kept.
  await page.locator('.trace-list [role="columnheader"][aria-sort="descending"]', { hasText: 'Spans' }).waitFor({ state: 'attached', ...WAIT });
  assert.equal(page.url(), before);
  // The list keeps its duration column beside the open trace.
  assert.ok(await traceRows(page).first().locator('.duration-text').isVisible());
  await screenshot(page, 'nav-reloaded');
  await page.close();
});
