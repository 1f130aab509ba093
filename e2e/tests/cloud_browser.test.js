// The Cloud view in Chromium against the real kelvra and a fake ingest
// server: a page opened from the printed address (with its launch token)
// connects, enables and forgets the destination; a page opened without the
// token shows the view read-only.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { startFakeIngest } from '../lib/fake_ingest.js';
import { eventually, getJson, startKelvra } from '../lib/kelvra.js';
import { tracerProvider } from '../lib/otel.js';

const WAIT = { timeout: 30000 };
const ACCESS_TOKEN = 'browser-e2e-access-token-0123456789';

let fake;
let kelvra;
let browser;
let printedUrl;
const pageErrors = [];

before(async () => {
  fake = await startFakeIngest();
  kelvra = await startKelvra({ env: { KELVRA_BREVANE_INGEST_BASE: fake.url } });
  printedUrl = kelvra.stderr().match(/Telemetry Explorer:\s+(\S+)/)[1];
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
    assert.ok(!kelvra.stderr().includes(ACCESS_TOKEN));
  }
  await fake?.close();
  assert.deepEqual(pageErrors, [], 'the pages threw no errors');
});

async function newPage() {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  return page;
}

test('a page opened without the launch token shows the Cloud view read-only', async () => {
  const page = await newPage();
  await page.goto(`${kelvra.baseUrl}/?tab=cloud`);
  await page.getByRole('note').filter({ hasText: 'launch token' }).waitFor(WAIT);
  assert.equal(await page.getByRole('button', { name: 'Connect' }).count(), 0);
  await page.getByText('No cloud destination is connected.').waitFor(WAIT);
  await screenshot(page, 'cloud-read-only');
  await page.close();
});

test('the printed address connects, enables and forgets the cloud destination', async () => {
  assert.match(printedUrl, /#kelvra-cloud-control=[A-Za-z0-9_-]{43}$/);
  const page = await newPage();
  await page.goto(printedUrl);
  await page.getByRole('tab', { name: 'Cloud' }).click();
  const connectButton = page.getByRole('button', { name: 'Connect', exact: true });
  await connectButton.waitFor(WAIT);
  await eventually(async () => await connectButton.isEnabled());
  // The launch token left the address bar once the session was made.
  assert.ok(!page.url().includes('kelvra-cloud-control'), page.url());

  // A region the form refuses never reaches the server.
  await page.getByLabel('Region').fill('us-0');
  await page.getByLabel('Access token').fill(ACCESS_TOKEN);
  await connectButton.click();
  await page.getByRole('alert').filter({ hasText: 'Enter a valid Brevane Cloud region.' }).waitFor(WAIT);

  await page.getByLabel('Region').fill(' US0 ');
  await connectButton.click();
  await page.getByText('Cloud destination connected.').waitFor(WAIT);
  await page.getByText('Connected to realm us0. Remote export is off.').waitFor(WAIT);
  assert.equal(await page.getByLabel('Access token').inputValue(), '', 'the token field is cleared');
  assert.equal(await page.locator('.cloud-state').textContent(), 'Connected');
  const check = fake.received.at(-1);
  assert.equal(check.path, '/v2/datapoint/otlp');
  assert.equal(check.headers['x-qx-token'], ACCESS_TOKEN);

  await page.getByRole('button', { name: 'Enable remote export' }).click();
  await page.getByText('Remote export enabled.').waitFor(WAIT);
  const tracing = tracerProvider('http-proto', kelvra, 'cloud-browser-e2e');
  tracing.getTracer('cloud-browser-e2e').startSpan('forwarded from the browser test').end();
  await tracing.forceFlush();
  await fake.until(() => fake.received.some((r) => r.path === '/v2/trace/otlp'));
  // The row follows on the next poll.
  const traces = page.locator('tr[data-signal="traces"]');
  await traces.getByText(/^Last export /).waitFor(WAIT);
  assert.match(await traces.textContent(), /1 span · 1 batch/);
  await screenshot(page, 'cloud-connected');

  const overview = await newPage();
  await overview.goto(`${kelvra.baseUrl}/?tab=overview`);
  await overview.getByText('Brevane Cloud is connected.').waitFor(WAIT);
  await overview.close();

  await page.getByRole('button', { name: 'Forget cloud key' }).click();
  const dialog = page.getByRole('alertdialog', { name: 'Forget the cloud key?' });
  await dialog.waitFor(WAIT);
  await screenshot(page, 'cloud-forget-dialog');
  await dialog.getByRole('button', { name: 'Forget' }).click();
  await page.getByText('Cloud key forgotten.').waitFor(WAIT);
  await page.getByText('No cloud destination is connected.').waitFor(WAIT);
  const status = await getJson(kelvra, '/api/brevane/export');
  assert.equal(status.connected, false);
  assert.equal(status.metrics.configured, false);
  await tracing.shutdown();
  await page.close();
});
