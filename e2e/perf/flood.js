// Hostile-client soak, run by hand against a release build:
//   KELVRA_BIN=build/release/kelvra node e2e/perf/flood.js   (needs about 2 x CONNECTIONS open files)
// 1. Opens CONNECTIONS idle TCP connections (default 16000) to the UI port and
//    as many to OTLP/HTTP, then times /api/health and reads kelvra's threads
//    and memory: the listeners must shed the flood and still serve.
// 2. Sends BOMBS concurrent gzip bombs (default 32) to OTLP/HTTP and reports
//    the answers and kelvra's peak memory.
// Only loopback; every loop is bounded.
import fs from 'node:fs';
import net from 'node:net';
import zlib from 'node:zlib';

import { startKelvra } from '../lib/kelvra.js';

const CONNECTIONS = Number(process.env.CONNECTIONS ?? 16000);
const BOMBS = Number(process.env.BOMBS ?? 32);

function procStatus(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? NaN);
  return { threads: field('Threads'), rssMiB: field('VmRSS') / 1024, peakMiB: field('VmHWM') / 1024 };
}

async function openIdle(port, count) {
  const sockets = [];
  let refused = 0;
  for (let i = 0; i < count; i += 200) {
    const batch = [];
    for (let j = i; j < Math.min(count, i + 200); j++) {
      batch.push(new Promise((resolve) => {
        const s = net.connect({ host: '127.0.0.1', port }, () => resolve(s));
        s.on('error', () => { refused++; resolve(null); });
        s.on('close', () => {});
      }));
    }
    for (const s of await Promise.all(batch)) if (s) sockets.push(s);
  }
  return { sockets, refused };
}

async function timeHealth(baseUrl, n = 20) {
  const times = [];
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    const res = await fetch(`${baseUrl}/api/health`);
    await res.text();
    if (res.status !== 200) throw new Error(`health answered ${res.status}`);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { medianMs: times[Math.floor(n / 2)].toFixed(2), maxMs: times[n - 1].toFixed(2) };
}

const kelvra = await startKelvra({ env: {} });
const pid = kelvra.child.pid;
console.log('idle:', procStatus(pid), await timeHealth(kelvra.baseUrl));

const ui = await openIdle(kelvra.ports.ui, CONNECTIONS);
const otlp = await openIdle(kelvra.ports.http, CONNECTIONS);
const stillOpen = (list) => list.filter((s) => !s.destroyed && s.readyState === 'open').length;
await new Promise((r) => setTimeout(r, 1000));
console.log(`flood: opened ${ui.sockets.length} + ${otlp.sockets.length} idle connections ` +
            `(${ui.refused + otlp.refused} refused); still open: ${stillOpen(ui.sockets)} + ${stillOpen(otlp.sockets)}`);
console.log('under flood:', procStatus(pid), await timeHealth(kelvra.baseUrl));
for (const s of [...ui.sockets, ...otlp.sockets]) s.destroy();

const bomb = zlib.gzipSync(Buffer.alloc(200 << 20));  // 200 MiB of zeros, about 200 KiB on the wire
const answers = await Promise.all(Array.from({ length: BOMBS }, async () => {
  const res = await fetch(`${kelvra.otlpHttpUrl}/v1/traces`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-protobuf', 'Content-Encoding': 'gzip' },
    body: bomb,
  });
  await res.text();
  return res.status;
}));
const counts = answers.reduce((m, s) => ({ ...m, [s]: (m[s] ?? 0) + 1 }), {});
console.log(`bombs: ${BOMBS} concurrent, answers ${JSON.stringify(counts)}; after:`, procStatus(pid));
console.log('still serving:', await timeHealth(kelvra.baseUrl, 5));
const { code, signal } = await kelvra.stop();
console.log(`exit: ${code ?? signal}`);
