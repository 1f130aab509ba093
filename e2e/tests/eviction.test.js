// Records belong to their sender: an HTTP sender's records go when its
// process exits, a gRPC sender's when it closes its connection.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { eventually, startKelvra } from '../lib/kelvra.js';
import { tracerProvider } from '../lib/otel.js';

let kelvra;
before(async () => { kelvra = await startKelvra(); });
after(async () => { await kelvra.stop(); });

async function sendTrace(transport, service) {
  const provider = tracerProvider(transport, kelvra, service);
  const span = provider.getTracer('e2e').startSpan(`work ${service}`);
  span.end();
  await provider.forceFlush();
  return { provider, traceId: span.spanContext().traceId };
}

async function traceStatus(traceId) {
  return (await fetch(`${kelvra.baseUrl}/api/query/traces/${traceId}`)).status;
}

test('an HTTP sender that exits loses its records while another sender keeps its own', async () => {
  const stays = await sendTrace('http-json', 'e2e-stays');
  const script = `
    import { tracerProvider } from './lib/otel.js';
    const kelvra = { otlpHttpUrl: ${JSON.stringify(kelvra.otlpHttpUrl)} };
    const provider = tracerProvider('http-json', kelvra, 'e2e-leaves');
    const span = provider.getTracer('e2e').startSpan('short-lived');
    span.end();
    await provider.forceFlush();
    console.log(span.spanContext().traceId);
    await new Promise((r) => setTimeout(r, 1500));
  `;
  const child = spawn(process.execPath, ['--input-type=module', '-e', script], { cwd: new URL('..', import.meta.url) });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const leavingTrace = await eventually(() => out.trim().match(/^[0-9a-f]{32}$/m)?.[0]);
  await eventually(async () => (await traceStatus(leavingTrace)) === 200);

  await exited;
  await eventually(async () => (await traceStatus(leavingTrace)) === 404, { timeoutMs: 5000 });
  assert.equal(await traceStatus(stays.traceId), 200);
  assert.match(kelvra.stderr(), /\[conntrack\] process \d+ exited, evicting connections/);
  await stays.provider.shutdown();
});

test('a gRPC sender that closes its connection loses its records at once', async () => {
  const sent = await sendTrace('grpc', 'e2e-grpc-closes');
  await eventually(async () => (await traceStatus(sent.traceId)) === 200);
  await sent.provider.shutdown();
  await eventually(async () => (await traceStatus(sent.traceId)) === 404, { timeoutMs: 5000 });
  assert.match(kelvra.stderr(), /\[conntrack\] gRPC connection grpc-127\.0\.0\.1:\d+ closed, evicting its telemetry/);
});
