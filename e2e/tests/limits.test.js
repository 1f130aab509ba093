// What stays bounded when clients push hard: the memory stored telemetry
// keeps after it is dropped, the size of a very deep trace's detail over REST
// and MCP, and whose data a reused client port carries.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { eventually, freePort, startKelvra } from '../lib/kelvra.js';

let kelvra;
before(async () => { kelvra = await startKelvra(); });
after(async () => { await kelvra.stop(); });

// One JSON POST; `agent` keeps the connection for the next request.
function postJson(url, body, { agent, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = http.request(url, {
      method: 'POST', agent,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text), ...headers },
    }, (res) => {
      let answer = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { answer += d; });
      res.on('end', () => resolve({ status: res.statusCode, body: answer }));
    });
    req.on('error', reject);
    req.end(text);
  });
}

const hex = (n, digits) => n.toString(16).padStart(digits, '0');

function spansRequest(service, spans) {
  return {
    resourceSpans: [{
      resource: { attributes: [{ key: 'service.name', value: { stringValue: service } }] },
      scopeSpans: [{ spans }],
    }],
  };
}

function rssMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]) / 1024;
}

// A sanitizer build keeps freed memory in quarantine: memory figures mean
// nothing there.
function sanitized(pid) {
  return /lib[at]san/.test(readFileSync(`/proc/${pid}/maps`, 'utf8'));
}

test('a chain of 3000 agent steps has a detail that grows with the trace, and an MCP answer an agent can read', async () => {
  const traceId = hex(0xc4a1, 32);
  const spans = [];
  for (let i = 0; i < 3000; i++) {
    const agent = i % 2 === 0;
    const start = 1_700_000_000_000_000_000n + BigInt(i) * 1_000_000n;
    spans.push({
      traceId, spanId: hex(i + 1, 16), parentSpanId: i === 0 ? '' : hex(i, 16),
      name: agent ? 'invoke_agent planner' : 'chat gpt-4o',
      startTimeUnixNano: String(start), endTimeUnixNano: String(start + 500_000n),
      attributes: agent
        ? [{ key: 'gen_ai.operation.name', value: { stringValue: 'invoke_agent' } },
          { key: 'gen_ai.agent.name', value: { stringValue: 'planner' } }]
        : [{ key: 'gen_ai.operation.name', value: { stringValue: 'chat' } },
          { key: 'gen_ai.request.model', value: { stringValue: 'gpt-4o' } },
          { key: 'gen_ai.usage.input_tokens', value: { intValue: '10' } }],
    });
  }
  const sent = await postJson(`${kelvra.otlpHttpUrl}/v1/traces`, spansRequest('deep-agent', spans));
  assert.equal(sent.status, 200);

  const res = await fetch(`${kelvra.baseUrl}/api/query/traces/${traceId}`);
  assert.equal(res.status, 200);
  const text = await res.text();
  // Each span listed under every ancestor made 99 MB; now about a KiB per span.
  assert.ok(text.length < 3000 * 3000, `detail of ${text.length} bytes`);
  const detail = JSON.parse(text);
  assert.equal(detail.spanCount, 3000);
  const nodes = detail.genAI.flowNodes;
  assert.equal(nodes.length, 3000);
  assert.equal(nodes[0].descendantLlmCalls, 1500); // counts stay whole
  const listed = nodes.reduce((n, node) => n + node.descendantSpanIds.length + node.descendantLlmSpanIds.length, 0);
  assert.ok(listed <= 16 * 3000, `${listed} ids listed`);

  const call = await postJson(`${kelvra.baseUrl}/mcp`, {
    jsonrpc: '2.0', id: 1, method: 'tools/call',
    params: { name: 'ondrel_trace_detail', arguments: { traceId } },
  }, { headers: { Accept: 'application/json, text/event-stream' } });
  const result = JSON.parse(call.body).result;
  assert.notEqual(result.isError, true);
  const answer = result.content[0].text;
  assert.ok(answer.length <= 64 * 1024, `MCP answer of ${answer.length} bytes`);
  const cut = JSON.parse(answer);
  assert.equal(cut.spanCount, 3000);
  assert.equal(cut.omitted.spans + cut.spans.length, 3000);
  assert.equal(cut.omitted.flowNodes + cut.genAI.flowNodes.length, 3000);
  assert.match(cut.omitted.note, /of its 3000 spans are listed/);
});

test('memory goes back once the store is cleared and the sender sends again', async (t) => {
  if (sanitized(kelvra.child.pid)) return t.skip('a sanitizer build keeps freed memory');
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const start = rssMiB(kelvra.child.pid);
  const big = 'x'.repeat(30_000);
  for (let batch = 0; batch < 100; batch++) {
    const spans = [];
    for (let i = 0; i < 100; i++) {
      const n = batch * 100 + i;
      spans.push({ traceId: hex(0x5000 + Math.floor(n / 10), 32), spanId: hex(n + 1, 16), name: 'big',
        attributes: [{ key: 'payload', value: { stringValue: big + n } }] });
    }
    const sent = await postJson(`${kelvra.otlpHttpUrl}/v1/traces`, spansRequest('memory', spans), { agent });
    assert.equal(sent.status, 200);
  }
  const full = rssMiB(kelvra.child.pid);
  assert.ok(full - start > 250, `${start} MiB at the start, ${full} MiB full`);

  const cleared = await fetch(`${kelvra.baseUrl}/api/data`, { method: 'DELETE', headers: { Origin: kelvra.baseUrl } });
  assert.equal(cleared.status, 200);
  // The connection's own thread gives its memory back when it next works.
  const small = spansRequest('memory', [{ traceId: hex(1, 32), spanId: hex(1, 16), name: 'small' }]);
  assert.equal((await postJson(`${kelvra.otlpHttpUrl}/v1/traces`, small, { agent })).status, 200);
  const low = await eventually(() => rssMiB(kelvra.child.pid) - start < (full - start) / 4, { timeoutMs: 5000 });
  assert.ok(low, `${start} MiB at the start, ${full} MiB full, ${rssMiB(kelvra.child.pid)} MiB after clearing`);
  agent.destroy();
});

test('the store keeps within KELVRA_STORE_MAX_BYTES, the oldest records going first', async () => {
  await assert.rejects(startKelvra({ env: { KELVRA_STORE_MAX_BYTES: '12MB' } }),
    /Error: KELVRA_STORE_MAX_BYTES must be a size above 0 in bytes, KiB, MiB or GiB \(such as 1073741824 or 512MiB\), got "12MB"/);
  const small = await startKelvra({ env: { KELVRA_STORE_MAX_BYTES: '4MiB' } });
  try {
    const payload = 'y'.repeat(8000);
    for (let batch = 0; batch < 20; batch++) {
      const spans = [];
      for (let i = 0; i < 100; i++) {
        const n = batch * 100 + i;
        spans.push({ traceId: hex(0x9000 + n, 32), spanId: hex(n + 1, 16), name: `s${n}`,
          attributes: [{ key: 'payload', value: { stringValue: payload } }] });
      }
      assert.equal((await postJson(`${small.otlpHttpUrl}/v1/traces`, spansRequest('budget', spans))).status, 200);
    }
    const stats = await (await fetch(`${small.baseUrl}/api/query/stats`)).json();
    // 2000 spans of 8 KB were sent; about 4 MiB of them stay, the newest.
    assert.ok(stats.spanCount > 300 && stats.spanCount < 520, `${stats.spanCount} spans kept`);
    assert.equal((await fetch(`${small.baseUrl}/api/query/traces/${hex(0x9000 + 1999, 32)}`)).status, 200);
    assert.equal((await fetch(`${small.baseUrl}/api/query/traces/${hex(0x9000, 32)}`)).status, 404);
  } finally {
    await small.stop();
  }
});

// A child process that sends one span from `port`, asking the server to
// close the connection after it, then waits for its standard input to close.
function sender(port, service, traceId) {
  const request = spansRequest(service, [{ traceId, spanId: hex(7, 16), name: service }]);
  const script = `
    const http = require('node:http');
    const req = http.request(${JSON.stringify(`${kelvra.otlpHttpUrl}/v1/traces`)}, {
      method: 'POST', agent: false, localPort: ${port},
      headers: { 'Content-Type': 'application/json', Connection: 'close' },
    }, (res) => { res.resume(); res.on('end', () => console.log('sent ' + res.statusCode)); });
    req.on('error', (e) => console.log('error ' + e.code));
    req.end(${JSON.stringify(JSON.stringify(request))});
    process.stdin.resume();
    process.stdin.on('end', () => process.exit(0));
  `;
  const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const sent = new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.trim());
    });
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return { sent, exit: async () => { child.stdin.end(); await exited; } };
}

// The OTLP/HTTP server reports each closed connection to the tracker, which
// forgets its address: the second sender is looked up afresh, not filed under
// the first.
test('a second process sending from a port the first one used keeps its data when the first exits', async (t) => {
  const port = await freePort();
  const first = sender(port, 'first-sender', hex(0xf1, 32));
  t.after(() => first.exit());
  assert.equal(await first.sent, 'sent 200');
  const second = sender(port, 'second-sender', hex(0xf2, 32));
  t.after(() => second.exit());
  assert.equal(await second.sent, 'sent 200');

  const status = async (trace) => (await fetch(`${kelvra.baseUrl}/api/query/traces/${hex(trace, 32)}`)).status;
  await first.exit();
  await eventually(async () => (await status(0xf1)) === 404);
  assert.equal(await status(0xf2), 200, 'the second sender lost its data with the first');
  await second.exit();
  await eventually(async () => (await status(0xf2)) === 404);
});
