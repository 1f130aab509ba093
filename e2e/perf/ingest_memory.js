// Peak memory of kelvra under ingest, run by hand against release builds (not
// part of the test command). Give it one or more executables and the load
// generator; each executable is measured in turn, round after round:
//
//   cd e2e && OTLP_LOAD=../build/release/bench/otlp_load \
//     node perf/ingest_memory.js ../build/release/kelvra /tmp/before/kelvra
//
// Two figures per round, each from a fresh kelvra, as peak RSS (VmHWM):
// 1. one after another: OTLP/HTTP protobuf traces, OTLP/HTTP JSON traces,
//    OTLP/gRPC traces, OTLP/HTTP metrics, OTLP/gRPC logs, 2 connections and
//    PERF_SECONDS each. A sender's records are dropped when it exits, so this
//    shows what memory the server keeps from earlier senders.
// 2. at once: the same five senders together, so all three buffers are full
//    while HTTP and gRPC requests are decoded side by side.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { getJson, startKelvra } from '../lib/kelvra.js';
import { alternateBuilds, median } from './alternate_builds.js';

const ROUNDS = Number(process.env.PERF_ROUNDS || 3);
const SECONDS = Number(process.env.PERF_SECONDS || 4);
const otlpLoad = process.env.OTLP_LOAD || path.resolve('../build/release/bench/otlp_load');

const MODES = [
  ['http', 'traces', 'protobuf'],
  ['http', 'traces', 'json'],
  ['grpc', 'traces', 'protobuf'],
  ['http', 'metrics', 'protobuf'],
  ['grpc', 'logs', 'protobuf'],
];

function peakMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return Number(line.match(/(\d+)/)[1]) / 1024;
}

function runLoad(kelvra, [protocol, signal, encoding]) {
  const target = `127.0.0.1:${protocol === 'grpc' ? kelvra.ports.grpc : kelvra.ports.http}`;
  return new Promise((resolve, reject) => {
    const child = spawn(otlpLoad, ['--protocol', protocol, '--signal', signal, '--encoding', encoding,
      '--target', target, '--connections', '2', '--seconds', String(SECONDS)]);
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      const match = out.match(/: (\d+) (spans|points|logs)\/s/);
      if (code !== 0 || !match) reject(new Error(`otlp_load failed (${code}): ${out}`));
      else resolve(`${protocol} ${signal} ${encoding} ${match[1]} ${match[2]}/s`);
    });
  });
}

// One measurement of the executable in KELVRA_BIN, printed as JSON.
async function measureOne() {
  const oneAfterAnother = await startKelvra();
  const rates = [];
  let sequentialMiB;
  try {
    for (const mode of MODES) rates.push(await runLoad(oneAfterAnother, mode));
    sequentialMiB = peakMiB(oneAfterAnother.child.pid);
  } finally {
    await oneAfterAnother.stop();
  }
  const together = await startKelvra();
  try {
    const senders = MODES.map((mode) => runLoad(together, mode));
    // Read the buffers while every sender is still connected.
    await new Promise((r) => setTimeout(r, (SECONDS - 1) * 1000));
    const stats = await getJson(together, '/api/query/stats');
    await Promise.all(senders);
    const mixedMiB = peakMiB(together.child.pid);
    console.log(JSON.stringify({ sequentialMiB, mixedMiB, rates, full: [stats.spanCount, stats.dataPointCount, stats.logCount] }));
  } finally {
    await together.stop();
  }
}

if (process.env.PERF_ONE === '1') {
  await measureOne();
} else {
  const results = alternateBuilds(import.meta.url, {
    rounds: ROUNDS,
    usage: 'usage: OTLP_LOAD=... node perf/ingest_memory.js KELVRA_BIN [KELVRA_BIN...]',
    describe: (r) => `peak ${r.sequentialMiB.toFixed(1)} MiB one after another (${r.rates.join(', ')}), ` +
      `${r.mixedMiB.toFixed(1)} MiB all at once (buffers ${r.full.join('/')})`,
  });
  console.log('\nmedians:');
  for (const [binary, rs] of Object.entries(results)) {
    console.log(`${binary}: one after another ${median(rs.map((r) => r.sequentialMiB)).toFixed(1)} MiB, ` +
      `all at once ${median(rs.map((r) => r.mixedMiB)).toFixed(1)} MiB`);
  }
}
