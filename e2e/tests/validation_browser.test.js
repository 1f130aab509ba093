// The Validation view in Chromium against the real kelvra and its checker:
// telemetry sent with the OpenTelemetry JS SDK carries the deprecated
// http.method; Run in the view checks it, the issues appear grouped with
// their replacement, and the offending span carries a finding chip in the
// waterfall (the clean span beside it none). From the span, "Show issue"
// leads back to the issue; newer telemetry marks the result stale.
// Screenshots go to e2e/test-output/.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { eventually, getJson, startKelvra } from '../lib/kelvra.js';
import { context, loggerProvider, meterProvider, SeverityNumber, SpanKind, trace, tracerProvider } from '../lib/otel.js';

// Generous: CI runs the sanitizer build, and a run starts the checker.
const WAIT = { timeout: 60000 };

let kelvra;
let browser;
let tracing;
let logging;
let metering;
const pageErrors = [];

async function sendCartRequest() {
  const tracer = tracing.getTracer('cart-e2e');
  const root = tracer.startSpan('GET /cart', {
    kind: SpanKind.SERVER,
    attributes: { 'http.method': 'GET', 'http.route': '/cart' },
  });
  tracer.startSpan('load cart', { kind: SpanKind.INTERNAL }, trace.setSpan(context.active(), root)).end();
  root.end();
  await tracing.forceFlush();
}

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
  tracing = tracerProvider('http-json', kelvra, 'checkout');
  logging = loggerProvider('http-json', kelvra, 'checkout');
  await sendCartRequest();
  logging.getLogger('cart-e2e').emit({
    body: 'cart loaded',
    severityNumber: SeverityNumber.INFO,
    attributes: { 'http.method': 'GET' },
  });
  await logging.forceFlush();
  metering = meterProvider('http-json', kelvra, 'checkout');
  metering.provider.getMeter('cart-e2e').createCounter('cart.loads').add(1, { 'http.method': 'GET' });
  await metering.reader.forceFlush();
  // Stored, so the run sees all of it and its result starts fresh.
  await eventually(async () => {
    const [traces, logs, metrics] = await Promise.all(
      ['traces', 'logs', 'metrics'].map((signal) => getJson(kelvra, `/api/query/${signal}`)));
    return traces[0]?.spanCount === 2 && logs.length === 1 && metrics.length === 1;
  }, { timeoutMs: 30000 });
});

after(async () => {
  await tracing?.shutdown().catch(() => {});
  await logging?.shutdown().catch(() => {});
  await metering?.provider.shutdown().catch(() => {});
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  assert.deepEqual(pageErrors, [], 'the page threw no errors');
});

const issueRow = (page, text) => page.locator('.issue-row').filter({ hasText: text });
const waterfallRow = (page, name) =>
  page.getByRole('tree', { name: 'Span waterfall' }).getByRole('treeitem').filter({ hasText: name });

test('Run checks the telemetry; the issues lead to the offending span, which carries a finding chip', async () => {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${kelvra.baseUrl}/?tab=validation`);
  const summary = page.getByRole('region', { name: 'Validation summary' });
  await summary.getByText('Not run').waitFor(WAIT);
  await page.getByText('No validation result yet').waitFor(WAIT);

  await summary.getByRole('button', { name: 'Run' }).click();
  // A failed run shows its error in the summary: say it rather than time out.
  await issueRow(page, 'GET /cart').or(summary.locator('.runtime-error')).waitFor(WAIT);
  assert.equal(await summary.locator('.runtime-error').count(), 0, await summary.innerText());
  await summary.getByText('Validation complete').waitFor(WAIT);
  assert.match(await summary.innerText(), /Last run completed\s+(just now|\d+ seconds? ago)/i);
  assert.equal(await summary.getByText('Stale', { exact: true }).count(), 0);

  // The view shows the server's issues; the tab badge counts them.
  const { issues } = await getJson(kelvra, '/api/query/validation/latest');
  const tabs = page.getByRole('tablist', { name: 'Signal types' });
  assert.equal(await tabs.getByRole('tab', { name: /^All/ }).locator('.subtab-count').innerText(), String(issues.length));
  const views = page.getByRole('tablist', { name: 'Views' });
  // The count is hidden text after the visible label, so the name may carry a
  // space before its comma.
  const badgeName = new RegExp(`^Validation\\s*, ${issues.length} issues?$`);
  await views.getByRole('tab', { name: badgeName }).waitFor(WAIT);
  const row = issueRow(page, 'GET /cart');
  assert.match(await row.innerText(), /deprecated_attribute/);
  assert.match(await row.innerText(), /http\.request\.method/);

  // The Logs tab shows the log issue alone; grouping by signal names its group.
  await tabs.getByRole('tab', { name: /^Logs/ }).click();
  await issueRow(page, 'checkout logs').waitFor(WAIT);
  assert.equal(await page.locator('.issue-row').count(), 1);
  await tabs.getByRole('tab', { name: /^All/ }).click();
  await page.getByLabel('Group by').selectOption('signal');
  await page.getByRole('region', { name: 'Spans' }).locator('.issue-row').filter({ hasText: 'GET /cart' }).waitFor(WAIT);

  await row.click();
  const detail = page.getByRole('complementary', { name: 'Issue detail' });
  const violations = detail.getByRole('region', { name: 'Violation findings' });
  await violations.waitFor(WAIT);
  const variant = violations.getByRole('article', { name: 'Variant deprecated_attribute' });
  assert.match(await variant.innerText(), /replacement\s+http\.request\.method/);
  await detail.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  await screenshot(page, 'validation-issues');

  // The sample opens its trace at the offending span.
  await variant.getByRole('button', { name: 'Open trace' }).click();
  const offending = waterfallRow(page, 'GET /cart');
  await offending.locator('.finding-chip.level-violation').waitFor(WAIT);
  assert.equal(await offending.getAttribute('aria-selected'), 'true');
  assert.equal(await waterfallRow(page, 'load cart').locator('.finding-chip').count(), 0);
  assert.equal(
    await page.getByRole('listbox', { name: 'Traces' }).getByRole('option').filter({ hasText: 'GET /cart' }).locator('.finding-chip').count(),
    1,
    'the trace row is marked too',
  );
  const findings = page.getByRole('region', { name: 'Validation findings' });
  await findings.getByText("Attribute 'http.method' is deprecated: send 'http.request.method' instead.").waitFor(WAIT);
  await page.getByRole('complementary', { name: 'Trace detail' }).evaluate((el) =>
    Promise.all(el.getAnimations().map((a) => a.finished)));
  await screenshot(page, 'validation-span-chip');

  // Back from the span to its issue.
  await findings.getByRole('button', { name: 'Show issue' }).click();
  await page.getByRole('complementary', { name: 'Issue detail' }).getByRole('heading', { name: 'GET /cart' }).waitFor(WAIT);

  // The log record is marked in the Logs view.
  await views.getByRole('tab', { name: /^Logs/ }).click();
  const logRow = page.getByRole('listbox', { name: 'Log records' }).getByRole('option').filter({ hasText: 'cart loaded' });
  await logRow.locator('.finding-chip.level-violation').waitFor(WAIT);

  // So is the metric, in its list and its detail.
  await views.getByRole('tab', { name: /^Metrics/ }).click();
  const metricRow = page.getByRole('listbox', { name: 'Metrics' }).getByRole('option').filter({ hasText: 'cart.loads' });
  await metricRow.locator('.finding-chip.level-violation').waitFor(WAIT);
  await metricRow.click();
  await page.getByRole('region', { name: 'Metric cart.loads' }).getByRole('region', { name: 'Validation findings' })
    .getByText('http.request.method', { exact: false }).first().waitFor(WAIT);
  await screenshot(page, 'validation-metric-findings');

  // Newer telemetry leaves the issues in place and marks the result stale.
  await views.getByRole('tab', { name: /^Validation/ }).click();
  await sendCartRequest();
  await summary.getByText('Stale').waitFor(WAIT);
  await summary.getByText('New telemetry since last validation').waitFor(WAIT);
  await issueRow(page, 'GET /cart').waitFor(WAIT);
  await page.close();
});
