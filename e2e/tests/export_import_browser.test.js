// Import in the Telemetry Explorer with Chromium: a file chosen with the
// Import button goes in, the answer's counts and failed lines are shown, and
// the imported traces appear in the Traces view. Export offers the file for
// download.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { startKelvra } from '../lib/kelvra.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const collectorFixture = path.resolve(here, '../fixtures/collector_file_export.jsonl');
// Generous: CI runs the sanitizer build.
const WAIT = { timeout: 30000 };

let kelvra;
let browser;
let workDir;

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-import-page-'));
});
after(async () => {
  await browser?.close();
  await kelvra?.stop();
  fs.rmSync(workDir, { recursive: true, force: true });
});

test('a file picked with Import shows its counts and its traces', async () => {
  // The collector's lines and one that fails.
  const file = path.join(workDir, 'session.jsonl');
  fs.writeFileSync(file, `${fs.readFileSync(collectorFixture, 'utf8')}{"unknown":true}\n`);

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);

  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Import' }).click();
  await (await chooser).setFiles(file);

  const result = page.getByRole('dialog', { name: 'Import result' });
  await result.waitFor(WAIT);
  assert.equal(await result.locator('[data-count="spans"]').textContent(), '3');
  assert.equal(await result.locator('[data-count="metricPoints"]').textContent(), '3');
  assert.equal(await result.locator('[data-count="logRecords"]').textContent(), '3');
  const failures = result.getByRole('list', { name: 'Lines that failed' }).getByRole('listitem');
  assert.equal(await failures.count(), 1);
  assert.match(await failures.first().textContent(), /line 7 .*not an OTLP export request/);
  assert.match(await result.textContent(), /the other lines were imported/);

  const rows = page.getByRole('listbox', { name: 'Traces' }).getByRole('option');
  await rows.filter({ hasText: 'GET /api/cart' }).waitFor(WAIT);
  await rows.filter({ hasText: 'process order' }).waitFor(WAIT);
  await screenshot(page, 'import-result');

  await result.getByRole('button', { name: 'Close' }).click();
  await result.waitFor({ state: 'detached', ...WAIT });

  // Export downloads what is held now.
  const download = page.waitForEvent('download');
  await page.getByRole('link', { name: 'Export' }).click();
  const saved = path.join(workDir, 'exported.jsonl');
  const got = await download;
  assert.match(got.suggestedFilename(), /^kelvra-\d{8}T\d{6}Z\.jsonl$/);
  await got.saveAs(saved);
  const lines = fs.readFileSync(saved, 'utf8').trimEnd().split('\n');
  assert.ok(lines.some((l) => l.includes('"process order"')));
  assert.deepEqual(errors, []);
  await page.close();
});
