// A GenAI agent run sent with the OpenTelemetry JS SDK under the current
// GenAI attribute names: the trace detail carries its flow graph, and the
// Telemetry Explorer in Chromium draws the agent flow with its loop node
// above the waterfall, in both layouts. Clicking a node selects its span; a
// node counter highlights the matching spans. Screenshots go to
// e2e/test-output/.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { launchChromium, screenshot } from '../lib/browser.js';
import { getJson, startKelvra } from '../lib/kelvra.js';
import { context, SpanKind, trace, tracerProvider } from '../lib/otel.js';

// Generous: CI runs the sanitizer build.
const WAIT = { timeout: 30000 };

let kelvra;
let browser;
let provider;
let traceId;
const spanIds = {};
const pageErrors = [];

// planner agent -> chat, search, chat, search, chat (the last one judged).
async function sendAgentRun() {
  provider = tracerProvider('http-proto', kelvra, 'research-agent');
  const tracer = provider.getTracer('genai-e2e');
  const t0 = Date.now() - 1000;
  const agent = tracer.startSpan('invoke_agent planner', {
    kind: SpanKind.INTERNAL,
    startTime: t0,
    attributes: { 'gen_ai.operation.name': 'invoke_agent', 'gen_ai.agent.name': 'planner' },
  });
  const ctx = trace.setSpan(context.active(), agent);
  const steps = ['chat', 'tool', 'chat', 'tool', 'chat'];
  steps.forEach((step, i) => {
    const start = t0 + 10 + i * 100;
    const attributes =
      step === 'chat'
        ? {
            'gen_ai.operation.name': 'chat',
            'gen_ai.request.model': 'gpt-4o',
            'gen_ai.usage.input_tokens': 120 + i,
            'gen_ai.usage.output_tokens': 30,
          }
        : { 'gen_ai.operation.name': 'execute_tool', 'gen_ai.tool.name': 'web_search' };
    const span = tracer.startSpan(step === 'chat' ? 'chat gpt-4o' : 'execute_tool web_search',
      { kind: SpanKind.CLIENT, startTime: start, attributes }, ctx);
    if (i === steps.length - 1) {
      span.addEvent('gen_ai.evaluation.result',
        { 'gen_ai.evaluation.name': 'groundedness', 'gen_ai.evaluation.passed': false }, start + 50);
      spanIds.lastChat = span.spanContext().spanId;
    }
    span.end(start + 80);
  });
  agent.end(t0 + 600);
  spanIds.agent = agent.spanContext().spanId;
  await provider.forceFlush();
  return agent.spanContext().traceId;
}

before(async () => {
  kelvra = await startKelvra();
  browser = await launchChromium();
  traceId = await sendAgentRun();
});

after(async () => {
  await provider?.shutdown().catch(() => {});
  await browser?.close();
  if (kelvra) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  assert.deepEqual(pageErrors, [], 'the page threw no errors');
});

test('the trace detail carries the GenAI summary and flow graph', async () => {
  const list = await getJson(kelvra, '/api/query/traces');
  assert.equal(list.find((t) => t.traceId === traceId)?.isGenAI, true);

  const detail = await getJson(kelvra, `/api/query/traces/${traceId}`);
  const { genAI } = detail;
  assert.equal(genAI.isGenAI, true);
  assert.equal(genAI.llmCalls, 3);
  assert.equal(genAI.toolCalls, 2);
  assert.deepEqual(genAI.modelNames, ['gpt-4o']);
  assert.equal(genAI.tokens.input, 120 + 122 + 124);
  assert.deepEqual(
    genAI.flowNodes.map((n) => [n.kind, n.name, n.callCount ?? 0]),
    [
      ['agent', 'planner', 0],
      ['loop', 'chat gpt-4o + web_search loop x2', 2],
      ['llm', 'chat gpt-4o', 0],
    ],
  );
  const [agent, loop, last] = genAI.flowNodes;
  assert.equal(agent.descendantEvaluationFailedCount, 1);
  assert.deepEqual(agent.descendantEvaluationFailedSpanIds, [spanIds.lastChat]);
  assert.equal('parentFlowSpanId' in agent, false);
  assert.deepEqual(genAI.flowEdges, [
    { source: agent.nodeId, target: loop.nodeId },
    { source: agent.nodeId, target: last.nodeId },
  ]);
});

async function openTrace(page) {
  page.on('pageerror', (err) => pageErrors.push(err.message));
  await page.goto(`${kelvra.baseUrl}/?tab=traces`);
  const row = page.getByRole('listbox', { name: 'Traces' }).getByRole('option').filter({ hasText: 'invoke_agent planner' });
  await row.waitFor(WAIT);
  await row.click();
  const flow = page.getByRole('region', { name: 'Agent flow' });
  await flow.waitFor(WAIT);
  return flow;
}

test('the flow overview is drawn above the waterfall in the wide layout, and a node click selects its span', async () => {
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  const flow = await openTrace(page);
  assert.equal(await flow.getAttribute('data-orientation'), 'horizontal');
  const loop = flow.locator('.genai-node[data-kind="loop"]');
  await loop.waitFor(WAIT);
  assert.match(await loop.innerText(), /chat gpt-4o \+ web_search loop x2/);
  assert.equal(await flow.locator('.genai-node').count(), 3);
  assert.equal(await flow.locator('.genai-flow-edges path:not(marker path)').count(), 2);

  const waterfall = page.getByRole('tree', { name: 'Span waterfall' });
  const flowBox = await flow.boundingBox();
  const waterfallBox = await waterfall.boundingBox();
  assert.ok(flowBox.y + flowBox.height <= waterfallBox.y + 1, 'the flow sits above the waterfall');
  // The failed evaluation shows as a chip on its row.
  await waterfall.locator('.evaluation-chip.failed').waitFor(WAIT);
  await screenshot(page, 'genai-flow-horizontal');

  await flow.locator(`.genai-node[data-node-id="${spanIds.agent}"]`).click();
  const selected = waterfall.getByRole('treeitem', { selected: true });
  await selected.waitFor(WAIT);
  assert.match(await selected.innerText(), /invoke_agent planner/);

  // The agent's failed-evaluation counter highlights the judged span only.
  await flow.locator(`.genai-node[data-node-id="${spanIds.agent}"] .counter-quality`).click();
  await waterfall.locator('.waterfall-row.dimmed').first().waitFor(WAIT);
  assert.equal(await waterfall.locator('.waterfall-row:not(.dimmed)').count(), 1);
  await screenshot(page, 'genai-flow-filtered');

  // Selecting the last model node shows its evaluations in the span details.
  await flow.locator(`.genai-node[data-node-id="${spanIds.lastChat}"]`).click();
  await page.getByRole('region', { name: 'GenAI evaluations' }).getByText('groundedness').waitFor(WAIT);
  await page.close();
});

test('a narrow panel draws the flow vertically, with zoom, re-centring and collapse', async () => {
  const page = await browser.newPage({ viewport: { width: 960, height: 1000 } });
  const flow = await openTrace(page);
  assert.equal(await flow.getAttribute('data-orientation'), 'vertical');
  await flow.locator('.genai-node[data-kind="loop"]').waitFor(WAIT);
  const boxes = await flow.locator('.genai-node').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().top));
  assert.ok(boxes[0] < boxes[1] && boxes[1] === boxes[2], 'the agent above its two children, side by side');
  await screenshot(page, 'genai-flow-vertical');

  await flow.getByRole('button', { name: 'Zoom in' }).click();
  await flow.getByText('125%').waitFor(WAIT);
  await flow.getByRole('button', { name: 'Re-centre' }).click();
  await flow.getByText('100%').waitFor(WAIT);
  await flow.getByRole('button', { name: 'Collapse agent flow' }).click();
  assert.equal(await flow.locator('.genai-node').count(), 0);
  await flow.getByRole('button', { name: 'Expand agent flow' }).click();
  assert.equal(await flow.locator('.genai-node').count(), 3);
  await page.close();
});
