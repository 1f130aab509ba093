// Performance figures of the live-update channel and the Traces view, run by
// hand against a release build (not part of the test command):
//
//   cmake --build build/ws-release --target kelvra otlp_load
//   cd e2e && KELVRA_BIN=../build/ws-release/kelvra OTLP_LOAD=../build/ws-release/bench/otlp_load \
//     node perf/live_perf.js
//
// 1. Ingest throughput (OTLP/HTTP, load generator) with no page and with 20
//    subscribed pages, alternating runs; pushes per page, signal and second.
// 2. Chromium: first render of the Traces view with full buffers, and the
//    time from a key press in the filter bar to the next frame while ingest
//    runs at full speed.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { launchChromium } from '../lib/browser.js';
import { getJson, startKelvra } from '../lib/kelvra.js';
import { openPage, otlpSender } from '../lib/live.js';

const otlpLoad = process.env.OTLP_LOAD || path.resolve('../build/ws-release/bench/otlp_load');
const SECONDS = Number(process.env.PERF_SECONDS || 8);
const PAGES = Number(process.env.PERF_PAGES || 20);
const ROUNDS = Number(process.env.PERF_ROUNDS || 2);

function runLoad(kelvra, seconds, connections = 2) {
  return new Promise((resolve, reject) => {
    const child = spawn(otlpLoad, [
      '--protocol', 'http', '--target', `127.0.0.1:${kelvra.ports.http}`,
      '--connections', String(connections), '--seconds', String(seconds), '--pid', String(kelvra.child.pid),
    ]);
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      const match = out.match(/: (\d+) spans\/s/);
      if (code !== 0 || !match) reject(new Error(`otlp_load failed (${code}): ${out}`));
      else resolve({ spansPerSecond: Number(match[1]), text: out.trim() });
    });
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function ingestWithPages(kelvra) {
  const results = { none: [], pages: [] };
  let pushRates = [];
  for (let round = 0; round < ROUNDS; round++) {
    const none = await runLoad(kelvra, SECONDS);
    results.none.push(none.spansPerSecond);
    console.log(`round ${round + 1}, no page:    ${none.text.replace(/\n/g, ' | ')}`);

    const pages = await Promise.all(Array.from({ length: PAGES }, () => openPage(kelvra, { headsOnly: true })));
    for (const page of pages) page.send('subscribe');
    await Promise.all(pages.map((page) => page.waitForCount(6)));
    const from = pages.map((page) => page.messages.length);
    const started = Date.now();
    const cpuBefore = process.cpuUsage();
    const withPages = await runLoad(kelvra, SECONDS);
    const elapsed = (Date.now() - started) / 1000;
    const cpu = process.cpuUsage(cpuBefore);
    results.pages.push(withPages.spansPerSecond);
    console.log(`round ${round + 1}, ${PAGES} pages:  ${withPages.text.replace(/\n/g, ' | ')} | ` +
      `pages' client (node) CPU ${((cpu.user + cpu.system) / 1e6 / elapsed).toFixed(2)} cores`);
    pushRates = pages.map((page, i) => {
      const counts = {};
      for (const m of page.messages.slice(from[i])) counts[m.signal] = (counts[m.signal] || 0) + 1;
      return Math.max(...Object.values(counts)) / elapsed;
    });
    for (const page of pages) page.close();
  }
  const none = median(results.none);
  const pages = median(results.pages);
  console.log(`\ningest median: no page ${none} spans/s, ${PAGES} pages ${pages} spans/s, ` +
    `ratio ${(pages / none).toFixed(3)} (drop ${((1 - pages / none) * 100).toFixed(1)}%)`);
  console.log(`pushes per page and signal: max ${Math.max(...pushRates).toFixed(1)}/s, ` +
    `median ${median(pushRates).toFixed(1)}/s`);
}

// Fills the span buffer from this process (records of an exited sender are
// dropped): 100 traces of 100 spans with a few attributes each.
async function fillBuffers(kelvra) {
  const sender = otlpSender(kelvra);
  for (let t = 0; t < 100; t += 5) await sender.traces(t, 5, 100);
  sender.close();
}

async function browserFigures(kelvra) {
  await fillBuffers(kelvra);
  const stats = await getJson(kelvra, '/api/query/stats');
  console.log(`\nbuffers: ${stats.spanCount ?? '?'} spans in ${stats.traceCount} traces`);
  const browser = await launchChromium();
  try {
    const firstRender = [];
    for (let i = 0; i < 3; i++) {
      const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
      await page.goto(`${kelvra.baseUrl}/?tab=traces`);
      const ms = await page.waitForFunction(() => {
        const rows = document.querySelectorAll('[aria-label="Traces"] [role="option"]');
        return rows.length > 0 ? performance.now() : false;
      }, null, { polling: 'raf', timeout: 30000 });
      firstRender.push(await ms.jsonValue());
      await page.close();
    }
    console.log(`first render of the Traces view (navigation start to first rows): ` +
      `${firstRender.map((v) => v.toFixed(0)).join(', ')} ms`);

    const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
    await page.goto(`${kelvra.baseUrl}/?tab=traces`);
    await page.waitForSelector('[aria-label="Traces"] [role="option"]');
    await page.getByRole('button', { name: /Add filter/ }).click();
    await page.getByRole('option', { name: 'Root Span', exact: true }).click();
    // Suggestible fields are comboboxes (the value box lists matching names).
    const input = page.getByRole('combobox', { name: 'Root Span value' });
    await input.focus();
    await page.evaluate(() => {
      window.keyLatencies = [];
      document.addEventListener('keydown', (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.keyLatencies.push(performance.now() - start), 0));
      }, true);
    });
    const load = runLoad(kelvra, 6);
    await new Promise((r) => setTimeout(r, 1000));
    await page.keyboard.type('representative-span-name', { delay: 80 });
    await load;
    const latencies = await page.evaluate(() => window.keyLatencies);
    console.log(`key press to next frame while ingesting (${latencies.length} keys): ` +
      `median ${median(latencies).toFixed(1)} ms, max ${Math.max(...latencies).toFixed(1)} ms`);
  } finally {
    await browser.close();
  }
}

const kelvra = await startKelvra();
try {
  await ingestWithPages(kelvra);
  if (process.env.PERF_BROWSER !== '0') await browserFigures(kelvra);
} finally {
  await kelvra.stop();
}
