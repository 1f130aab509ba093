// The live-update WebSocket of the real kelvra, driven with `ws` as a page
// would: subscribe, throttled pushes, pause and resume, and the origin rule.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { eventually, getJson, startKelvra } from '../lib/kelvra.js';
import { openPage, otlpSender } from '../lib/live.js';

const ALL_FIVE = ['update:traces', 'update:metrics', 'update:logs', 'update:stats', 'update:validation'];

let kelvra;
let sender;
const pages = [];

before(async () => {
  kelvra = await startKelvra();
  sender = otlpSender(kelvra);
});
after(async () => {
  for (const page of pages) page.close();
  sender.close();
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
});

async function subscribedPage() {
  const page = await openPage(kelvra);
  pages.push(page);
  page.send('subscribe');
  await page.waitForCount(6);
  return page;
}

async function traceCount() {
  return (await getJson(kelvra, '/api/query/stats')).traceCount;
}

test('a page that never subscribes hears only "connected"', async () => {
  const page = await openPage(kelvra);
  pages.push(page);
  await page.waitForCount(1);
  const before = await traceCount();
  await sender.trace(1);
  await eventually(async () => (await traceCount()) === before + 1);
  await page.settle();
  assert.deepEqual(page.describe(), ['connected']);
  page.sendRaw('not json at all');
  page.send('no-such-type');
  await page.settle();
  assert.deepEqual(page.describe(), ['connected']);
  assert.equal(page.socket.readyState, page.socket.OPEN, 'unknown messages keep the page open');
});

test('subscribe gives five updates in a fixed order with the current data', async () => {
  const page = await subscribedPage();
  assert.deepEqual(page.describe(), ['connected', ...ALL_FIVE]);
  const [, traces, metrics, logs, stats, validation] = page.messages;
  // The same results the REST API gives for an unfiltered query.
  assert.ok(traces.data.length >= 1);
  assert.deepEqual(traces.data, await getJson(kelvra, '/api/query/traces'));
  assert.deepEqual(metrics.data, await getJson(kelvra, '/api/query/metrics'));
  assert.deepEqual(logs.data, await getJson(kelvra, '/api/query/logs'));
  assert.deepEqual(stats.data, await getJson(kelvra, '/api/query/stats'));
  assert.deepEqual(validation.data.summary, await getJson(kelvra, '/api/query/validation/summary'));
  assert.ok(Array.isArray(validation.data.findings) && Array.isArray(validation.data.issues));
});

test('a burst of ten trace changes gives one push at once and one trailing push with the last state', async (t) => {
  const page = await subscribedPage();
  await sender.trace(100); // the connection is attributed and warm before the burst
  await page.waitFor((m) => m.signal === 'stats', { from: 6 });
  await page.settle();
  const from = page.messages.length;

  const started = performance.now();
  await Promise.all(Array.from({ length: 10 }, (_, i) => sender.trace(101 + i)));
  const burstMs = performance.now() - started;
  await page.settle(600);
  t.diagnostic(`burst took ${burstMs.toFixed(1)} ms`);

  const pushes = page.describe(from);
  const tracesPushes = pushes.filter((p) => p === 'update:traces').length;
  const statsPushes = pushes.filter((p) => p === 'update:stats').length;
  if (burstMs < 90) {
    assert.deepEqual([tracesPushes, statsPushes], [2, 2], `burst of ${burstMs.toFixed(0)} ms gave ${pushes}`);
  } else {
    // A slow machine stretched the burst over more windows: still one push
    // per window at most, plus the trailing one.
    const most = Math.ceil(burstMs / 100) + 2;
    assert.ok(tracesPushes >= 2 && tracesPushes <= most, `burst of ${burstMs.toFixed(0)} ms gave ${pushes}`);
    assert.equal(statsPushes, tracesPushes);
  }
  const lastTraces = page.messages.filter((m) => m.signal === 'traces').at(-1);
  const ids = new Set(lastTraces.data.map((t) => t.traceId));
  for (let n = 101; n <= 110; n++) assert.ok(ids.has(n.toString(16).padStart(32, '0')), `trace ${n} in the last push`);
  const lastStats = page.messages.filter((m) => m.signal === 'stats').at(-1);
  assert.equal(lastStats.data.traceCount, await traceCount());
});

test('while paused a page hears one "paused-update", validation still flows, and resume sends all five', async () => {
  const page = await subscribedPage();
  page.send('pause');
  // Messages are handled in order: the answer to a second subscribe shows
  // the pause is in force.
  page.send('subscribe');
  await page.waitForCount(11);
  const from = page.messages.length;

  for (let n = 200; n < 205; n++) await sender.trace(n);
  // Clearing all data also clears the validation result, which is pushed
  // even during a pause.
  const cleared = await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE' });
  assert.ok(cleared.ok);
  for (let n = 205; n < 208; n++) await sender.trace(n);
  await page.waitFor((m) => m.type === 'update' && m.signal === 'validation', { from });
  await page.settle();
  const whilePaused = page.describe(from);
  assert.equal(whilePaused.filter((p) => p === 'paused-update').length, 1, whilePaused.join(', '));
  assert.deepEqual(whilePaused.filter((p) => p !== 'paused-update').filter((p) => p !== 'update:validation'), []);

  const resumeAt = page.messages.length;
  page.send('resume');
  await page.waitForCount(resumeAt + 5);
  await page.settle();
  assert.deepEqual(page.describe(resumeAt), ALL_FIVE);
  assert.equal(page.messages[resumeAt + 3].data.traceCount, 3, 'resume shows the data sent after the clear');
});

test('a page of another origin is refused, the own origin is accepted', async () => {
  await assert.rejects(openPage(kelvra, { origin: 'http://evil.example' }), (err) => err.statusCode === 403);
  await assert.rejects(openPage(kelvra, { origin: `http://localhost:${kelvra.ports.ui + 1}` }), (err) => err.statusCode === 403);
  const own = await openPage(kelvra, { origin: `http://127.0.0.1:${kelvra.ports.ui}` });
  pages.push(own);
  await own.waitForCount(1);
  assert.deepEqual(own.describe(), ['connected']);
});
