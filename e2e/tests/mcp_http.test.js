// The MCP server over streamable HTTP at /mcp: the official MCP SDK client
// against real telemetry, and raw requests for the origin rule, sessions,
// undecodable messages and the keep-alive event stream.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { getJson, startKelvra } from '../lib/kelvra.js';
import { exerciseTools, mcpClient, rawRequest, sendTelemetry } from '../lib/mcp.js';

const initialize = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'raw', version: '0' } },
});
const toolsList = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/list' });
const json = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };

let kelvra;
let telemetry;
before(async () => {
  kelvra = await startKelvra();
  telemetry = await sendTelemetry(kelvra, 'mcp-http-e2e');
});
after(async () => {
  for (const p of telemetry?.providers ?? []) await p.shutdown();
  const { code } = await kelvra.stop();
  assert.equal(code, 0);
  assert.equal(kelvra.stdout(), '', 'nothing but MCP stdio may use standard output');
});

test('the SDK client lists the tools and calls every read tool over streamable HTTP', async () => {
  const client = mcpClient();
  const transport = new StreamableHTTPClientTransport(new URL('/mcp', kelvra.baseUrl));
  await client.connect(transport);
  try {
    assert.match(transport.sessionId, /^[0-9a-f]{32}$/);
    await exerciseTools(client, { service: 'mcp-http-e2e', traceId: telemetry.traceId });
    await transport.terminateSession();
  } finally {
    await client.close();
  }
});

describe('origin rule', () => {
  const cases = [
    ['http://localhost:5173', true],
    ['http://127.0.0.1', true],
    ['http://[::1]:3000', true],
    ['vscode-webview://localhost', true],
    ['http://LOCALHOST:3000', false],
    ['null', false],
    ['https://example.com', false],
    ['http://192.168.1.20:3000', false],
  ];
  for (const [origin, allowed] of cases) {
    test(`${origin} is ${allowed ? 'served' : 'refused'}`, async () => {
      const res = await rawRequest(kelvra.baseUrl, { headers: { ...json, Origin: origin }, body: toolsList });
      if (allowed) {
        assert.equal(res.status, 200);
        assert.equal(res.headers['access-control-allow-origin'], '*');
        assert.equal(JSON.parse(res.body).result.tools.length, 14);
      } else {
        assert.equal(res.status, 403);
        assert.equal(res.body, 'origin not allowed\n');
        assert.equal(res.headers['access-control-allow-origin'], undefined);
      }
    });
  }

  test('the preflight answers any origin', async () => {
    const res = await rawRequest(kelvra.baseUrl, { method: 'OPTIONS', headers: { Origin: 'https://example.com' } });
    assert.equal(res.status, 204);
    assert.equal(res.headers.allow, 'GET, POST, DELETE, OPTIONS');
    assert.equal(res.headers['access-control-allow-headers'], 'Content-Type, Mcp-Session-Id, MCP-Protocol-Version, Last-Event-ID');
    assert.equal(res.headers['access-control-expose-headers'], 'Mcp-Session-Id');
  });
});

test('sessions: each initialize opens one; unknown and deleted ids get 404', async () => {
  const first = await rawRequest(kelvra.baseUrl, { headers: json, body: initialize });
  const second = await rawRequest(kelvra.baseUrl, { headers: json, body: initialize });
  assert.equal(JSON.parse(first.body).result.protocolVersion, '2025-03-26');
  const a = first.headers['mcp-session-id'];
  const b = second.headers['mcp-session-id'];
  assert.match(a, /^[0-9a-f]{32}$/);
  assert.notEqual(a, b);

  const withSession = (id, method = 'POST') =>
    rawRequest(kelvra.baseUrl, { method, headers: { ...json, 'Mcp-Session-Id': id }, body: method === 'POST' ? toolsList : undefined });
  assert.equal((await withSession(a)).status, 200);
  const unknown = await withSession('0123456789abcdef0123456789abcdef');
  assert.equal(unknown.status, 404);
  assert.equal(unknown.body, '404 page not found\n');
  assert.equal((await rawRequest(kelvra.baseUrl, { headers: json, body: toolsList })).status, 200);

  assert.equal((await rawRequest(kelvra.baseUrl, { method: 'DELETE' })).status, 400);
  assert.equal((await withSession(a, 'DELETE')).status, 204);
  assert.equal((await withSession(a, 'DELETE')).status, 404);
  assert.equal((await withSession(a)).status, 404);
  assert.equal((await withSession(b)).status, 200);
});

test('of more than 1000 sessions the least recently used are forgotten first', async () => {
  const open = async () => (await rawRequest(kelvra.baseUrl, { headers: json, body: initialize })).headers['mcp-session-id'];
  const use = async (id) =>
    (await rawRequest(kelvra.baseUrl, { headers: { ...json, 'Mcp-Session-Id': id }, body: toolsList })).status;
  const oldest = await open();
  const used = await open();
  const sessions = [];
  for (let i = 0; i < 998; i++) sessions.push(await open());
  assert.equal(await use(used), 200); // now the most recent
  sessions.push(await open()); // the 1001st pushes out the least recently used
  assert.equal(await use(oldest), 404);
  assert.equal(await use(used), 200);
  assert.equal(await use(sessions[0]), 200);
  assert.equal(await use(sessions.at(-1)), 200);
});

test('ids come back exactly as sent, big integers included', async () => {
  for (const id of ['9007199254740993', '-9223372036854775808', '1.50', '"x<y"']) {
    const res = await rawRequest(kelvra.baseUrl, { headers: json, body: `{"jsonrpc":"2.0","id":${id},"method":"ping"}` });
    const echoed = id === '"x<y"' ? '"x\\u003cy"' : id;
    assert.equal(res.body, `{"id":${echoed},"jsonrpc":"2.0","result":{}}\n`);
  }
});

test('a batch array and malformed JSON get -32700 with id null', async () => {
  const parseError = { id: null, jsonrpc: '2.0', error: { code: -32700, message: 'Parse error' } };
  for (const body of [`[${toolsList}]`, '{"jsonrpc":', '']) {
    const res = await rawRequest(kelvra.baseUrl, { headers: json, body });
    assert.equal(res.status, 200);
    assert.equal(res.headers['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(res.body), parseError);
  }
});

test('notifications get 202 and no body; ping gets {}', async () => {
  for (const method of ['notifications/initialized', 'notifications/cancelled']) {
    const res = await rawRequest(kelvra.baseUrl, { headers: json, body: JSON.stringify({ jsonrpc: '2.0', method }) });
    assert.equal(res.status, 202);
    assert.equal(res.body, '');
  }
  const ping = await rawRequest(kelvra.baseUrl, { headers: json, body: '{"jsonrpc":"2.0","id":9,"method":"ping"}' });
  assert.deepEqual(JSON.parse(ping.body), { id: 9, jsonrpc: '2.0', result: {} });
});

test('GET opens a keep-alive event stream that starts with ": connected"', async () => {
  const { headers, first } = await new Promise((resolve, reject) => {
    const req = http.get(new URL('/mcp', kelvra.baseUrl), { headers: { Accept: 'text/event-stream' } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => {
        text += d;
        if (text.length >= ': connected\n\n'.length) {
          resolve({ headers: res.headers, first: text });
          req.destroy();
        }
      });
      res.on('error', () => {});
    });
    req.on('error', (err) => { if (err.code !== 'ECONNRESET') reject(err); });
  });
  assert.equal(first, ': connected\n\n');
  assert.equal(headers['content-type'], 'text/event-stream');
  assert.equal(headers['cache-control'], 'no-cache');
  assert.equal(headers['access-control-allow-origin'], '*');
  // The server still answers after the client went away.
  assert.equal((await rawRequest(kelvra.baseUrl, { headers: json, body: toolsList })).status, 200);
});

test('ondrel_clear empties the store', async () => {
  const client = mcpClient();
  await client.connect(new StreamableHTTPClientTransport(new URL('/mcp', kelvra.baseUrl)));
  try {
    const result = await client.callTool({ name: 'ondrel_clear', arguments: {} });
    assert.deepEqual(result.content, [{ type: 'text', text: 'All telemetry data cleared.' }]);
    const stats = await getJson(kelvra, '/api/query/stats');
    assert.equal(stats.spanCount + stats.dataPointCount + stats.logCount, 0);
  } finally {
    await client.close();
  }
});
