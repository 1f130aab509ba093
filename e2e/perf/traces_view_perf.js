// Speed of the Traces view in Chromium with full buffers, run by hand
// against release builds (not part of the test command). Give it one or more
// executables; each is measured in turn, round after round, so figures of
// two builds come from the same minutes of a shared, noisy machine:
//
//   cd e2e && node perf/traces_view_perf.js ../build/release/kelvra /tmp/before/kelvra
//
// Figures, each the median of PERF_ROUNDS rounds (default 3):
// 1. first render of the Traces view: time from the page's first response
//    byte to the first trace rows on screen, with 10,000 spans in 100 traces
//    and 10,000 log records stored;
// 2. opening a 10,000-span trace: from the click on its row to the first
//    waterfall rows on screen;
// 3. scrolling that trace's waterfall by 240 px a frame for 3 s: the longest
//    frame and the number of frames over 50 ms.
import crypto from 'node:crypto';
import http from 'node:http';

import { launchChromium } from '../lib/browser.js';
import { startKelvra } from '../lib/kelvra.js';
import { alternateBuilds, median } from './alternate_builds.js';

const ROUNDS = Number(process.env.PERF_ROUNDS || 3);

const hex = (bytes) => crypto.randomBytes(bytes).toString('hex');
const SERVICES = ['web', 'checkout', 'payments', 'inventory', 'email', 'search'];

// Posts over one kept-alive connection: data of a sender that has gone
// away is dropped, so the connection stays open while the page is measured.
function sender(kelvra) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const post = (path, body) => new Promise((resolve, reject) => {
    const req = http.request(`${kelvra.otlpHttpUrl}${path}`, {
      method: 'POST', agent, headers: { 'Content-Type': 'application/json' },
    }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`POST ${path}: ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(JSON.stringify(body));
  });
  return { post, close: () => agent.destroy() };
}

// `spanCount` spans of one trace in a tree (each span's parent is one of the
// spans before it, so the tree is both deep and wide), spread over the six
// services, with a few attributes and an event on every tenth span.
function traceSpans(spanCount, base, name) {
  const traceId = hex(16);
  const spans = [];
  for (let i = 0; i < spanCount; i++) {
    const parent = i === 0 ? null : spans[Math.floor(Math.random() ** 2 * i)];
    const start = parent ? BigInt(parent.startTimeUnixNano) + BigInt(1000 + (i % 97) * 1000) : base;
    spans.push({
      traceId,
      spanId: hex(8),
      parentSpanId: parent ? parent.spanId : '',
      name: i === 0 ? name : `step ${i}`,
      kind: i === 0 ? 2 : 1 + (i % 3),
      startTimeUnixNano: String(start),
      endTimeUnixNano: String(start + BigInt(50_000 + (i % 31) * 20_000)),
      attributes: [
        { key: 'http.request.method', value: { stringValue: 'GET' } },
        { key: 'perf.index', value: { intValue: String(i) } },
        { key: 'perf.ratio', value: { doubleValue: i / spanCount } },
      ],
      events: i % 10 === 0 ? [{ name: 'checkpoint', timeUnixNano: String(start + 10_000n) }] : [],
      status: i % 250 === 7 ? { code: 2, message: 'failed' } : {},
    });
  }
  return spans;
}

function byService(spans, spanService) {
  return SERVICES.map((service) => ({
    resource: { attributes: [{ key: 'service.name', value: { stringValue: service } }] },
    scopeSpans: [{ scope: { name: 'perf' }, spans: spans.filter((s, i) => spanService(i) === service) }],
  }));
}

async function sendTraces(post, traces, spansPerTrace) {
  const now = BigInt(Date.now()) * 1_000_000n;
  for (let t = 0; t < traces; t++) {
    const spans = traceSpans(spansPerTrace, now - BigInt((traces - t) * 50_000_000), `GET /perf/${t}`);
    await post('/v1/traces', { resourceSpans: byService(spans, (i) => SERVICES[i % SERVICES.length]) });
  }
}

async function sendLogs(post, count) {
  const now = BigInt(Date.now()) * 1_000_000n;
  for (let batch = 0; batch < count / 1000; batch++) {
    const logRecords = Array.from({ length: 1000 }, (_, i) => ({
      timeUnixNano: String(now - BigInt(count - batch * 1000 - i) * 1_000_000n),
      severityNumber: 9,
      severityText: 'INFO',
      body: { stringValue: `request ${batch * 1000 + i} handled` },
      traceId: hex(16),
      spanId: hex(8),
    }));
    await post('/v1/logs', { resourceLogs: [{ resource: { attributes: [] }, scopeLogs: [{ scope: { name: 'perf' }, logRecords }] }] });
  }
}

async function firstRender(browser, kelvra) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(`${kelvra.baseUrl}/?tab=traces`, { waitUntil: 'commit' });
  const handle = await page.waitForFunction(() => {
    const rows = document.querySelectorAll('[aria-label="Traces"] [role="option"]');
    if (rows.length === 0) return false;
    return performance.now() - performance.getEntriesByType('navigation')[0].responseStart;
  }, null, { polling: 'raf', timeout: 60000 });
  const ms = await handle.jsonValue();
  await page.close();
  return ms;
}

// Opens the one stored trace and scrolls its waterfall.
async function openAndScroll(browser, kelvra) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);
  await page.waitForSelector('[aria-label="Traces"] [role="option"]', { timeout: 60000 });
  const openMs = await page.evaluate(() => new Promise((resolve) => {
    const row = document.querySelector('[aria-label="Traces"] [role="option"]');
    const started = performance.now();
    row.click();
    const poll = () => {
      if (document.querySelector('[role="tree"] [role="treeitem"]')) resolve(performance.now() - started);
      else requestAnimationFrame(poll);
    };
    requestAnimationFrame(poll);
  }));
  await page.waitForTimeout(500);
  const frames = await page.evaluate(() => new Promise((resolve) => {
    const tree = document.querySelector('[role="tree"]');
    let scroller = tree;
    while (scroller && scroller.scrollHeight <= scroller.clientHeight + 1) scroller = scroller.parentElement;
    if (!scroller) {
      resolve({ longest: NaN, over50: NaN, frames: 0 });
      return;
    }
    const deltas = [];
    let last = performance.now();
    const ends = last + 3000;
    const step = (now) => {
      deltas.push(now - last);
      last = now;
      scroller.scrollTop = (scroller.scrollTop + 240) % Math.max(1, scroller.scrollHeight - scroller.clientHeight);
      if (now < ends) requestAnimationFrame(step);
      else resolve({ longest: Math.max(...deltas), over50: deltas.filter((d) => d > 50).length, frames: deltas.length });
    };
    requestAnimationFrame(step);
  }));
  await page.close();
  return { openMs, ...frames };
}

// One measurement of the executable in KELVRA_BIN (the kelvra library reads
// it once), printed as JSON; the parent process alternates the builds.
async function measureOne() {
  const browser = await launchChromium();
  // Full buffers: 100 traces of 100 spans, 10,000 logs.
  const kelvra = await startKelvra();
  const { post, close } = sender(kelvra);
  try {
    await sendTraces(post, 100, 100);
    await sendLogs(post, 10_000);
    const render = await firstRender(browser, kelvra);
    // The buffer then turns over into one trace of 10,000 spans.
    await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE' });
    await sendTraces(post, 1, 10_000);
    const open = await openAndScroll(browser, kelvra);
    console.log(JSON.stringify({ render, ...open }));
  } finally {
    close();
    await kelvra.stop();
    await browser.close();
  }
}

if (process.env.PERF_ONE === '1') {
  await measureOne();
} else {
  const results = alternateBuilds(import.meta.url, {
    rounds: ROUNDS,
    usage: 'usage: node perf/traces_view_perf.js KELVRA_BIN [KELVRA_BIN...]',
    describe: (r) => `first render ${r.render.toFixed(0)} ms, open ${r.openMs.toFixed(0)} ms, ` +
      `scroll: longest frame ${r.longest.toFixed(1)} ms, ${r.over50} of ${r.frames} frames over 50 ms`,
  });
  console.log('\nmedians:');
  for (const [binary, list] of Object.entries(results)) {
    console.log(`${binary}: first render ${median(list.map((r) => r.render)).toFixed(0)} ms, ` +
      `open 10,000-span trace ${median(list.map((r) => r.openMs)).toFixed(0)} ms, ` +
      `longest scroll frame ${median(list.map((r) => r.longest)).toFixed(1)} ms, ` +
      `frames over 50 ms ${median(list.map((r) => r.over50))}`);
  }
}
