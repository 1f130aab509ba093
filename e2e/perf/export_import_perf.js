// Performance figures of export and import, run by hand against a release
// build (not part of the test command):
//
//   cmake --build build/release --target kelvra
//   cd e2e && KELVRA_BIN=../build/release/kelvra node perf/export_import_perf.js
//
// 1. Import throughput: a file of representative spans (10 attributes of
//    mixed types, 2 events, a resource of 6 attributes, 512 spans per line)
//    through POST /api/import, side by side in alternating rounds with the
//    same lines sent one by one to OTLP/HTTP JSON (/v1/traces) on one
//    connection. Spans per second and server CPU per span.
// 2. Export of full buffers (10,000 spans, metric points and log records):
//    time of GET /api/export to its last byte, and bytes written.
// 3. Memory: the server's resident size sampled every 5 ms during each
//    import and export, as growth over the size before it began.
import fs from 'node:fs';
import http from 'node:http';

import { startKelvra } from '../lib/kelvra.js';

const SPANS = Number(process.env.PERF_SPANS || 200_000);
const ROUNDS = Number(process.env.PERF_ROUNDS || 3);
const PER_LINE = 512;

const resource = {
  attributes: [
    ['service.name', { stringValue: 'checkout' }],
    ['service.version', { stringValue: '1.4.2' }],
    ['host.name', { stringValue: 'ci-runner-7' }],
    ['process.pid', { intValue: '4242' }],
    ['deployment.environment', { stringValue: 'perf' }],
    ['telemetry.sdk.language', { stringValue: 'nodejs' }],
  ].map(([key, value]) => ({ key, value })),
};

const hex = (n, digits) => n.toString(16).padStart(digits, '0');

function span(i) {
  const start = 1765800000000000000n + BigInt(i) * 1000000n;
  return {
    traceId: hex(Math.floor(i / 8) + 1, 32),
    spanId: hex(i + 1, 16),
    parentSpanId: i % 8 === 0 ? '' : hex(i - (i % 8) + 1, 16),
    name: `GET /api/items/${i % 50}`,
    kind: 2,
    startTimeUnixNano: String(start),
    endTimeUnixNano: String(start + 2500000n),
    attributes: [
      ['http.request.method', { stringValue: 'GET' }],
      ['http.route', { stringValue: '/api/items/{id}' }],
      ['http.response.status_code', { intValue: '200' }],
      ['url.full', { stringValue: `https://shop.example/api/items/${i % 50}?q=${i}` }],
      ['server.port', { intValue: '8080' }],
      ['network.protocol.version', { stringValue: '1.1' }],
      ['app.cache_hit', { boolValue: i % 3 === 0 }],
      ['app.ratio', { doubleValue: (i % 100) / 100 }],
      ['user_agent.original', { stringValue: 'Mozilla/5.0 (X11; Linux x86_64)' }],
      ['app.tags', { arrayValue: { values: [{ stringValue: 'a' }, { stringValue: 'b' }] } }],
    ].map(([key, value]) => ({ key, value })),
    events: [
      { timeUnixNano: String(start + 1000000n), name: 'cache.lookup', attributes: [{ key: 'hit', value: { boolValue: true } }] },
      { timeUnixNano: String(start + 2000000n), name: 'render', attributes: [{ key: 'bytes', value: { intValue: '5120' } }] },
    ],
    status: { code: 1 },
  };
}

function spanLines(count) {
  const lines = [];
  for (let first = 0; first < count; first += PER_LINE) {
    const spans = [];
    for (let i = first; i < Math.min(count, first + PER_LINE); i++) spans.push(span(i));
    lines.push(JSON.stringify({ resourceSpans: [{ resource, scopeSpans: [{ scope: { name: 'perf', version: '1' }, spans }] }] }));
  }
  return lines;
}

function metricLines(count) {
  const lines = [];
  for (let first = 0; first < count; first += PER_LINE) {
    const dataPoints = [];
    for (let i = first; i < Math.min(count, first + PER_LINE); i++) {
      dataPoints.push({
        attributes: [{ key: 'route', value: { stringValue: `/r/${i % 20}` } }],
        startTimeUnixNano: '1765800000000000000',
        timeUnixNano: String(1765800000000000000n + BigInt(i) * 1000000000n),
        asInt: String(i),
      });
    }
    lines.push(JSON.stringify({ resourceMetrics: [{ resource, scopeMetrics: [{ scope: { name: 'perf' }, metrics: [
      { name: 'http.server.requests', unit: '{request}', sum: { dataPoints, aggregationTemporality: 2, isMonotonic: true } },
    ] }] }] }));
  }
  return lines;
}

function logLines(count) {
  const lines = [];
  for (let first = 0; first < count; first += PER_LINE) {
    const logRecords = [];
    for (let i = first; i < Math.min(count, first + PER_LINE); i++) {
      logRecords.push({
        timeUnixNano: String(1765800000000000000n + BigInt(i) * 1000000n),
        severityNumber: 9,
        severityText: 'INFO',
        body: { stringValue: `served item ${i % 50} in ${i % 7} ms` },
        attributes: [{ key: 'order.id', value: { intValue: String(i) } }],
        traceId: hex(Math.floor(i / 8) + 1, 32),
        spanId: hex(i + 1, 16),
      });
    }
    lines.push(JSON.stringify({ resourceLogs: [{ resource, scopeLogs: [{ scope: { name: 'perf' }, logRecords }] }] }));
  }
  return lines;
}

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function send(url, method, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, agent, headers: body ? { 'Content-Length': body.length, ...headers } : headers }, (res) => {
      let bytes = 0;
      const chunks = [];
      res.on('data', (d) => { bytes += d.length; if (chunks.length < 64) chunks.push(d); });
      res.on('end', () => resolve({ status: res.statusCode, bytes, text: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// utime + stime of the server, in seconds.
function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

function rssBytes(pid) {
  const match = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return Number(match[1]) * 1024;
}

// Runs `fn`, sampling the server's resident size; the growth over the start.
async function withPeakRss(pid, fn) {
  const start = rssBytes(pid);
  let peak = start;
  const timer = setInterval(() => { peak = Math.max(peak, rssBytes(pid)); }, 5);
  try {
    const result = await fn();
    peak = Math.max(peak, rssBytes(pid));
    return { result, growth: peak - start, start };
  } finally {
    clearInterval(timer);
  }
}

const mib = (bytes) => `${(bytes / (1 << 20)).toFixed(1)} MiB`;
const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

async function main() {
  const kelvra = await startKelvra();
  const pid = kelvra.child.pid;
  const clear = () => send(`${kelvra.baseUrl}/api/data`, 'DELETE');
  try {
    const lines = spanLines(SPANS);
    const file = Buffer.from(lines.join('\n') + '\n');
    const lineBuffers = lines.map((l) => Buffer.from(l));
    console.log(`machine load before: ${load()}; ${SPANS} spans in ${lines.length} lines, ${mib(file.length)}`);

    const rows = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const mode of ['import', 'otlp-http-json']) {
        await clear();
        const cpu0 = cpuSeconds(pid);
        const t0 = process.hrtime.bigint();
        const { result, growth } = await withPeakRss(pid, async () => {
          if (mode === 'import') {
            const r = await send(`${kelvra.baseUrl}/api/import`, 'POST', file, { 'Content-Type': 'application/x-ndjson' });
            if (r.status !== 200) throw new Error(`import answered ${r.status}: ${r.text}`);
            return r;
          }
          for (const body of lineBuffers) {
            const r = await send(`${kelvra.otlpHttpUrl}/v1/traces`, 'POST', body, { 'Content-Type': 'application/json' });
            if (r.status !== 200) throw new Error(`OTLP/HTTP answered ${r.status}: ${r.text}`);
          }
          return null;
        });
        const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
        const cpu = cpuSeconds(pid) - cpu0;
        rows.push({ round, mode, spansPerSecond: SPANS / seconds, cpuUsPerSpan: (cpu / SPANS) * 1e6, growth });
        console.log(`round ${round + 1} ${mode.padEnd(15)} ${(SPANS / seconds).toFixed(0).padStart(8)} spans/s, ` +
          `server CPU ${((cpu / SPANS) * 1e6).toFixed(2)} µs/span, resident growth ${mib(growth)}`);
      }
    }
    const median = (mode, key) => {
      const values = rows.filter((r) => r.mode === mode).map((r) => r[key]).sort((a, b) => a - b);
      return values[Math.floor(values.length / 2)];
    };
    const imp = median('import', 'spansPerSecond');
    const otlp = median('otlp-http-json', 'spansPerSecond');
    console.log(`median: import ${imp.toFixed(0)} spans/s, OTLP/HTTP JSON ${otlp.toFixed(0)} spans/s, ratio ${(imp / otlp).toFixed(2)}`);

    // Full buffers: the last 10,000 spans are kept, plus 10,000 points and records.
    await clear();
    const fill = Buffer.from([...spanLines(10_000), ...metricLines(10_000), ...logLines(10_000)].join('\n'));
    const filled = await send(`${kelvra.baseUrl}/api/import`, 'POST', fill);
    if (filled.status !== 200) throw new Error(`fill answered ${filled.status}: ${filled.text}`);
    const stats = JSON.parse((await send(`${kelvra.baseUrl}/api/query/stats`, 'GET')).text);
    console.log(`store: ${JSON.stringify(stats).slice(0, 200)}`);
    for (let round = 0; round < ROUNDS; round++) {
      const t0 = process.hrtime.bigint();
      const { result, growth, start } = await withPeakRss(pid, () => send(`${kelvra.baseUrl}/api/export`, 'GET'));
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      console.log(`export round ${round + 1}: ${ms.toFixed(0)} ms, ${mib(result.bytes)}, resident ${mib(start)} before, growth ${mib(growth)}`);
    }
    console.log(`machine load after: ${load()}`);
  } finally {
    await kelvra.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
