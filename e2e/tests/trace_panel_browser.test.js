// The trace detail panel in Chromium against the real kelvra: in a 520 px
// window (an editor side panel) the panel and its close button stay inside
// the window, and the Live toggle, the updates badge and help stay within
// reach; an open trace (opened through a span link from another trace) stays
// open while 110 newer traces push it off the list, and stays on screen with a
// notice once the store no longer holds it. Screenshots go to e2e/test-output/.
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

// One OTLP/HTTP JSON request with one root span per name, each its own trace,
// each starting after the previous one (the list is newest first). A span
// may link to another trace's span.
async function sendTraces(names, links = []) {
  const spans = names.map((name, i) => {
    clock += 1_000_000n;
    return {
      traceId: hex(16),
      spanId: hex(8),
      name,
      kind: 2,
      startTimeUnixNano: String(clock),
      endTimeUnixNano: String(clock + 4_000_000n),
      links: links[i] ? [links[i]] : [],
    };
  });
  const body = {
    resourceSpans: [{
      resource: { attributes: [{ key: 'service.name', value: { stringValue: 'shop' } }] },
      scopeSpans: [{ scope: { name: 'panel-e2e' }, spans }],
    }],
  };
  const res = await fetch(`${kelvra.otlpHttpUrl}/v1/traces`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(res.status, 200);
  return spans;
}

async function openPage(width) {
  const page = await browser.newPage({ viewport: { width, height: 800 } });
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);
  return page;
}

const traceRow = (page, name) =>
  page.getByRole('listbox', { name: 'Traces' }).getByRole('option').filter({ hasText: name });
const detailPanel = (page) => page.getByRole('complementary', { name: 'Trace detail' });

async function openTrace(page, name) {
  await traceRow(page, name).click(WAIT);
  const panel = detailPanel(page);
  await panel.getByRole('tree', { name: 'Span waterfall' }).waitFor(WAIT);
  await panel.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return panel;
}

// The element lies inside the window, and a click at its centre reaches it.
async function assertReachable(locator, windowWidth, what) {
  const box = await locator.boundingBox();
  assert.ok(box, `${what} is shown`);
  assert.ok(box.x >= 0 && box.x + box.width <= windowWidth, `${what} lies inside the window: ${JSON.stringify(box)}`);
  const onTop = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return hit !== null && el.contains(hit);
  });
  assert.ok(onTop, `${what} is not covered`);
}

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

test('in a 520 px window the trace panel, its close button and the live controls stay inside the window', async () => {
  await sendTraces(['GET /narrow']);
  const page = await openPage(520);
  const panel = await openTrace(page, 'GET /narrow');

  const box = await panel.boundingBox();
  assert.ok(box.x >= 0 && box.x + box.width <= 520, `the panel lies inside the window: ${JSON.stringify(box)}`);
  const close = panel.getByRole('button', { name: 'Close trace detail' });
  await assertReachable(close, 520, 'the close button');
  await assertReachable(page.getByRole('button', { name: /^Live/ }), 520, 'the Live toggle');
  await assertReachable(page.getByRole('button', { name: 'Keyboard shortcuts (?)' }), 520, 'the help button');
  await screenshot(page, 'narrow-520-trace-panel');

  await close.click();
  await panel.waitFor({ state: 'detached', ...WAIT });

  // Paused with new data, the bar holds the toggle, the badge and help.
  await page.keyboard.press('p');
  await sendTraces(['GET /while-paused']);
  const badge = page.getByRole('button', { name: 'updates available — resume' });
  await badge.waitFor(WAIT);
  await assertReachable(page.getByRole('button', { name: /^Paused/ }), 520, 'the Paused toggle');
  await assertReachable(badge, 520, 'the updates badge');
  await assertReachable(page.getByRole('button', { name: 'Keyboard shortcuts (?)' }), 520, 'the help button');
  await screenshot(page, 'narrow-520-paused');
  await badge.click();
  await traceRow(page, 'GET /while-paused').waitFor(WAIT);
  await page.close();
});

test('a trace opened through a span link stays open while 110 newer traces arrive, and stays with a notice when the store no longer holds it', async () => {
  await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE' });
  const page = await openPage(1600);
  const [kept] = await sendTraces(['GET /kept']);
  await sendTraces(['GET /linker'], [{ traceId: kept.traceId, spanId: kept.spanId }]);

  // Open the linking trace, then follow its link into the kept trace.
  const panel = await openTrace(page, 'GET /linker');
  await panel.getByRole('treeitem').filter({ hasText: 'GET /linker' }).click();
  await panel.getByRole('tab', { name: /Links/ }).click();
  await panel.getByRole('button', { name: `trace ${kept.traceId} · span ${kept.spanId}` }).click();
  const traceIdShown = panel.locator('.panel-heading code');
  await panel.locator('.panel-heading code', { hasText: kept.traceId }).waitFor(WAIT);
  // The linked span is the selected one.
  await panel.getByRole('region', { name: 'Span GET /kept' }).waitFor(WAIT);

  await sendTraces(Array.from({ length: 110 }, (_, i) => `GET /newer-${i}`));
  // The list now holds the newest 100 of the 112 stored traces: not the open one.
  await page.getByText('100 of 112 traces').waitFor(WAIT);
  await sendTraces(['GET /newest']);
  await page.getByText('100 of 113 traces').waitFor(WAIT);
  assert.equal(await traceIdShown.innerText(), kept.traceId, 'the open trace stays open');
  assert.equal(await panel.getByRole('tree', { name: 'Span waterfall' }).count(), 1);
  await screenshot(page, 'trace-kept-under-traffic');

  // Gone from the store: the trace stays on screen, saying so, until closed.
  const cleared = await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE' });
  assert.equal(cleared.status, 200);
  await panel.getByRole('status').filter({ hasText: 'no longer in the store' }).waitFor(WAIT);
  assert.equal(await traceIdShown.innerText(), kept.traceId);
  assert.equal(await panel.getByRole('tree', { name: 'Span waterfall' }).count(), 1);
  await screenshot(page, 'trace-gone-from-store');
  await panel.getByRole('button', { name: 'Close trace detail' }).click();
  await panel.waitFor({ state: 'detached', ...WAIT });
  await page.close();
});
