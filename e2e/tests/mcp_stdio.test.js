// The MCP server on kelvra's standard input and output: the official MCP SDK
// client spawning kelvra, and raw lines written to a running kelvra while
// telemetry flows, proving standard output carries nothing but responses.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { endpointsFor, eventually, freePorts, getJson, kelvraBinary, kelvraEnv, startKelvra } from '../lib/kelvra.js';
import { exerciseTools, mcpClient, rawRequest, sendTelemetry } from '../lib/mcp.js';

test('the SDK client spawns kelvra and calls every read tool over stdio', async () => {
  const ports = await freePorts();
  const transport = new StdioClientTransport({ command: kelvraBinary, env: kelvraEnv(ports), stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (d) => { stderr += d; });
  const client = mcpClient();
  await client.connect(transport);
  const kelvra = endpointsFor(ports);
  try {
    const telemetry = await sendTelemetry(kelvra, 'mcp-stdio-e2e');
    await exerciseTools(client, { service: 'mcp-stdio-e2e', traceId: telemetry.traceId });
    for (const p of telemetry.providers) await p.shutdown();
  } finally {
    await client.close();
  }
  assert.match(stderr, /Agent setup:/, 'the banner goes to standard error');
});

describe('raw lines on a running kelvra', () => {
  let kelvra;
  let providers = [];
  before(async () => { kelvra = await startKelvra(); });
  after(async () => {
    for (const p of providers) await p.shutdown();
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  });

  const responses = () => kelvra.stdout().split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));
  const send = (line) => kelvra.child.stdin.write(`${line}\n`);

  test('standard output carries only the responses while telemetry and logs flow', async () => {
    send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05' } }));
    send('');
    send('   ');
    send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }));
    send(JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'ping' }));
    const telemetry = await sendTelemetry(kelvra, 'mcp-stdio-raw');
    providers = telemetry.providers;
    // A rejected OTLP body logs a line on standard error.
    await rawRequest(kelvra.otlpHttpUrl, { path: '/v1/traces', headers: { 'Content-Type': 'application/json' }, body: '{"resourceSpans":' });
    send(JSON.stringify({ jsonrpc: '2.0', id: 3, method: 'tools/list' }));
    send(JSON.stringify({ jsonrpc: '2.0', id: 4, method: 'tools/call', params: { name: 'ondrel_traces_overview', arguments: { serviceName: 'mcp-stdio-raw' } } }));
    send(JSON.stringify({ jsonrpc: '2.0', id: 5, method: 'resources/list' }));

    await eventually(() => responses().length >= 5);
    const got = responses();
    assert.deepEqual(got.map((r) => r.id), [1, null, 2, 3, 4, 5]);
    assert.ok(got.every((r) => r.jsonrpc === '2.0'));
    assert.equal(got[0].result.protocolVersion, '2024-11-05');
    assert.deepEqual(got[1].error, { code: -32700, message: 'Parse error' });
    assert.deepEqual(got[2].result, {});
    assert.equal(got[3].result.tools.length, 14);
    assert.equal(JSON.parse(got[4].result.content[0].text)[0].traceId, telemetry.traceId);
    assert.deepEqual(got[5].error, { code: -32601, message: 'Method not found: resources/list' });
    assert.match(kelvra.stderr(), /\[otlp-http\] failed to unmarshal/);
    assert.match(kelvra.stderr(), /Agent setup:/);
  });

  test('a line over 1 MiB ends the stdio transport; HTTP goes on serving', async () => {
    const before = responses().length;
    send(`{"jsonrpc":"2.0","id":6,"method":"ping","pad":"${'x'.repeat(1 << 20)}"}`);
    send(JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'ping' }));
    assert.equal((await getJson(kelvra, '/api/health')).kind, 'kelvra');
    const viaHttp = await rawRequest(kelvra.baseUrl, {
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: 8, method: 'ping' }),
    });
    assert.deepEqual(JSON.parse(viaHttp.body), { id: 8, jsonrpc: '2.0', result: {} });
    assert.equal(responses().length, before, 'nothing more is answered on standard output');
  });
});
