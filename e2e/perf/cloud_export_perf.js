// Performance figures of cloud export, run by hand against a release build
// (not part of the test command):
//
//   cmake --build build/release --target kelvra otlp_load
//   cd e2e && KELVRA_BIN=../build/release/kelvra OTLP_LOAD=../build/release/bench/otlp_load \
//     node perf/cloud_export_perf.js
//
// One kelvra forwards to a fake ingest server on loopback; OTLP/HTTP
// protobuf ingest (the load generator, 512-span batches) is measured in
// alternating rounds with export off, with export on to a server that
// accepts, and with export on to a server that never answers (the order
// rotates from round to round). Reported per run: spans/s, the mean time a
// batch takes (closed loop: connections / batches per second), server CPU,
// resident memory after the run, and what the controller forwarded and
// dropped; then the median over rounds of each mode's rate relative to the
// export-off run of the same round, which cancels most of the drift of a
// shared machine.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { randomBytes } from 'node:crypto';

import { startFakeIngest } from '../lib/fake_ingest.js';
import { startKelvra } from '../lib/kelvra.js';

const otlpLoad = process.env.OTLP_LOAD || path.resolve('../build/release/bench/otlp_load');
const SECONDS = Number(process.env.PERF_SECONDS || 8);
const ROUNDS = Number(process.env.PERF_ROUNDS || 3);
const CONNECTIONS = Number(process.env.PERF_CONNECTIONS || 2);
// Which modes to run, "off" always among them.
const MODES = (process.env.PERF_MODES || 'off,accept,hang').split(',');

function runLoad(kelvra) {
  return new Promise((resolve, reject) => {
    const child = spawn(otlpLoad, [
      '--protocol', 'http', '--target', `127.0.0.1:${kelvra.ports.http}`,
      '--connections', String(CONNECTIONS), '--seconds', String(SECONDS), '--pid', String(kelvra.child.pid),
    ]);
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      const rate = out.match(/: (\d+) spans\/s \((\d+) batches, (\d+) failed, ([\d.]+) s\)/);
      const cpu = out.match(/server CPU ([\d.]+) s \(([\d.]+) cores\), ([\d.]+) us per span/);
      if (code !== 0 || !rate) return reject(new Error(`otlp_load failed (${code}): ${out}`));
      const batches = Number(rate[2]);
      const elapsed = Number(rate[4]);
      resolve({
        spansPerSecond: Number(rate[1]),
        failed: Number(rate[3]),
        batchMs: (CONNECTIONS * elapsed * 1000) / batches,
        cores: cpu ? Number(cpu[2]) : NaN,
        cpuUsPerSpan: cpu ? Number(cpu[3]) : NaN,
      });
    });
  });
}

function memoryMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(status.match(new RegExp(`${name}:\\s+(\\d+) kB`))[1]) / 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const controlToken = randomBytes(32).toString('base64url');
const fake = await startFakeIngest({ keep: false });
const kelvra = await startKelvra({
  env: {
    KELVRA_CONTROL_TOKEN: controlToken,
    BREVANE_REALM: 'us0',
    BREVANE_ACCESS_TOKEN: 'perf-access-token',
    KELVRA_BREVANE_INGEST_BASE: fake.url,
  },
});

async function setExport(enabled) {
  const res = await fetch(`${kelvra.baseUrl}/api/brevane/export/enabled`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${controlToken}` },
    body: JSON.stringify({ enabled }),
  });
  if (res.status !== 200) throw new Error(`enabled=${enabled}: ${res.status} ${await res.text()}`);
}
const exportStatus = async () => (await fetch(`${kelvra.baseUrl}/api/brevane/export`)).json();

const modes = {
  off: async () => {
    fake.setMode('accept');
    await setExport(false);
  },
  accept: async () => {
    fake.setMode('accept');
    await setExport(true);
  },
  hang: async () => {
    fake.setMode('hang');
    await setExport(true);
  },
};
const results = Object.fromEntries(MODES.map((m) => [m, []]));

try {
  // Warm-up: fill the store's buffers so every round overwrites.
  await modes.off();
  await runLoad(kelvra);
  for (let round = 0; round < ROUNDS; round++) {
    const order = MODES;
    for (let i = 0; i < order.length; i++) {
      const mode = order[(i + round) % order.length];
      await modes[mode]();
      const requestsBefore = fake.count();
      const run = await runLoad(kelvra);
      const status = await exportStatus();
      const memory = memoryMiB(kelvra.child.pid);
      const forwarded = status.traces.exportedBatches;
      const dropped = status.traces.droppedBatches;
      results[mode].push({ ...run, ...memory, forwarded, dropped, requests: fake.count() - requestsBefore });
      console.log(
        `round ${round + 1} ${mode.padEnd(6)} ${run.spansPerSecond} spans/s, ${run.batchMs.toFixed(1)} ms/batch, ` +
          `server ${run.cores.toFixed(2)} cores (${run.cpuUsPerSpan.toFixed(2)} us/span), RSS ${memory.rss.toFixed(0)} MiB (peak ${memory.peak.toFixed(0)}), ` +
          `forwarded ${forwarded} batches, dropped ${dropped}, failed ingest ${run.failed}`,
      );
    }
  }
  console.log('\nper mode, median over rounds of the ratio to export off in the same round:');
  for (const mode of MODES) {
    const rate = median(results[mode].map((r, i) => r.spansPerSecond / results.off[i].spansPerSecond));
    const speed = median(results[mode].map((r, i) => results.off[i].batchMs / r.batchMs));
    const cpu = median(results[mode].map((r, i) => r.cpuUsPerSpan / results.off[i].cpuUsPerSpan));
    const rss = Math.max(...results[mode].map((r) => r.rss));
    const dropped = results[mode].reduce((sum, r) => sum + r.dropped, 0);
    const forwarded = results[mode].reduce((sum, r) => sum + r.forwarded, 0);
    console.log(
      `  ${mode.padEnd(6)} rate ${rate.toFixed(2)}x, batch time ${speed.toFixed(2)}x as fast, ` +
        `server CPU per span ${cpu.toFixed(2)}x, ` +
        `max RSS ${rss.toFixed(0)} MiB, forwarded ${forwarded} and dropped ${dropped} batches in all`,
    );
  }
} finally {
  fake.setMode('accept');
  await kelvra.stop();
  await fake.close();
}
