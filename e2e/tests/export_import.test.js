// Keeping and sharing a session: telemetry sent with the OpenTelemetry JS SDK
// over all three transports is exported from one kelvra with `kelvra export`,
// imported into a second with `kelvra import`, and both answer every REST
// query alike. A file written the way a collector's file exporter writes it
// imports too, and bad input of every kind gets its answer without keeping
// the good lines out.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import { after, before, describe, test } from 'node:test';

import { eventually, freePort, getJson, kelvraBinary, startKelvra } from '../lib/kelvra.js';
import {
  SeverityNumber,
  SpanKind,
  SpanStatusCode,
  context,
  loggerProvider,
  meterProvider,
  trace,
  tracerProvider,
  transports,
} from '../lib/otel.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const collectorFixture = path.resolve(here, '../fixtures/collector_file_export.jsonl');
const run = promisify(execFile);

let source;
let target;
let workDir;
const shutdowns = [];

before(async () => {
  [source, target] = await Promise.all([startKelvra(), startKelvra()]);
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvra-export-'));
});
after(async () => {
  // gRPC exporters close their connections here, which evicts their data
  // from the source; the comparisons are done by then.
  for (const shutdown of shutdowns) await shutdown();
  for (const kelvra of [source, target]) {
    const { code } = await kelvra.stop();
    assert.equal(code, 0);
  }
  fs.rmSync(workDir, { recursive: true, force: true });
});

// `kelvra <args>`: its exit code, standard output and standard error.
async function cli(args, options = {}) {
  try {
    const { stdout, stderr } = await run(kelvraBinary, args, { env: { ...process.env, HOME: workDir }, ...options });
    return { code: 0, stdout, stderr };
  } catch (error) {
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

// Everything a store answers over REST, in an order that does not depend on
// the order records arrived in (an export groups records by resource).
async function restView(kelvra) {
  const byJson = (a, b) => (JSON.stringify(a) < JSON.stringify(b) ? -1 : 1);
  const traces = (await getJson(kelvra, '/api/query/traces?limit=1000')).sort(byJson);
  const details = [];
  for (const summary of traces) {
    const detail = await getJson(kelvra, `/api/query/traces/${summary.traceId}`);
    detail.spans.sort(byJson);
    details.push(detail);
  }
  const metrics = (await getJson(kelvra, '/api/query/metrics?limit=1000')).sort(byJson);
  // Log ids are numbers the receiving store hands out.
  const logs = (await getJson(kelvra, '/api/query/logs?limit=1000')).map(({ id, ...rest }) => rest).sort(byJson);
  return { traces, details, metrics, logs };
}

async function sendEverything(transport) {
  const service = `export-${transport}`;
  const tracing = tracerProvider(transport, source, service);
  shutdowns.push(() => tracing.shutdown());
  const tracer = tracing.getTracer('export-scope', '1.0.0');
  const linked = tracer.startSpan('linked');
  linked.end();
  const parent = tracer.startSpan('GET /basket', {
    kind: SpanKind.SERVER,
    attributes: {
      'e2e.text': 'ü & <tag>',
      'e2e.int': 9007199254740991,
      'e2e.negative': -3,
      'e2e.double': 0.1,
      'e2e.flag': false,
      'e2e.texts': ['a', 'b'],
      'e2e.ints': [1, 2],
      'e2e.doubles': [1.5, 2.5],
      'e2e.flags': [true, false],
    },
  });
  const child = tracer.startSpan(
    'charge',
    { kind: SpanKind.CLIENT, links: [{ context: linked.spanContext(), attributes: { 'link.kind': 'follows' } }] },
    trace.setSpan(context.active(), parent),
  );
  child.addEvent('retry', { attempt: 2 });
  child.addEvent('exception', { 'exception.type': 'Timeout', 'exception.message': 'took too long' });
  child.setStatus({ code: SpanStatusCode.ERROR, message: 'declined' });
  child.end();
  parent.setStatus({ code: SpanStatusCode.OK });
  parent.end();
  await tracing.forceFlush();

  const { provider, reader } = meterProvider(transport, source, service);
  shutdowns.push(() => provider.shutdown());
  const meter = provider.getMeter('export-meter', '2.0.0');
  meter.createCounter('e2e.requests', { unit: '{request}', description: 'served' }).add(5, { route: '/a' });
  meter.createUpDownCounter('e2e.in_flight').add(-2);
  meter.createGauge('e2e.temperature', { unit: 'Cel' }).record(21.5, { room: 'lab' });
  meter.createHistogram('e2e.latency', { unit: 'ms' }).record(12.5);
  const exp = meter.createHistogram('e2e.exp_histogram');
  exp.record(3);
  exp.record(700);
  await reader.forceFlush();

  const logging = loggerProvider(transport, source, service);
  shutdowns.push(() => logging.shutdown());
  const logger = logging.getLogger('export-logger');
  const bodies = ['plain text', 42, 2.5, true, { order: 7, items: ['x'] }, ['a', 1], new Uint8Array([1, 2, 255])];
  for (const [i, body] of bodies.entries()) {
    logger.emit({
      severityNumber: SeverityNumber.WARN,
      severityText: 'WARN',
      body,
      attributes: { index: i },
      context: trace.setSpan(context.active(), child),
    });
  }
  await logging.forceFlush();
  return bodies.length;
}

test('a session exported with kelvra export imports into another kelvra unchanged', async () => {
  let logCount = 0;
  for (const transport of transports) logCount += await sendEverything(transport);
  await eventually(async () => {
    const view = await restView(source);
    return view.details.reduce((n, d) => n + d.spans.length, 0) === 9 && view.metrics.length === 15 &&
      view.logs.length === logCount;
  }, { timeoutMs: 20000 });

  const file = path.join(workDir, 'session.jsonl');
  const exported = await cli(['export', '--url', source.baseUrl, '-o', file]);
  assert.equal(exported.code, 0, exported.stderr);
  assert.match(exported.stderr, /Exported \d+ lines/);
  const lines = fs.readFileSync(file, 'utf8').trimEnd().split('\n');
  for (const line of lines) assert.match(line, /^\{"resource(Spans|Metrics|Logs)":\[/);

  const imported = await cli(['import', file, '--url', target.baseUrl]);
  assert.equal(imported.code, 0, imported.stderr);
  assert.match(imported.stdout, new RegExp(`Imported 9 spans, 15 metric points and ${logCount} log records`));

  const [before, after] = await Promise.all([restView(source), restView(target)]);
  assert.deepEqual(after, before);
  // The export of the copy is the export of the original.
  const again = await cli(['export', '--url', target.baseUrl, '-o', '-']);
  assert.equal(again.code, 0, again.stderr);
  assert.equal(again.stdout, fs.readFileSync(file, 'utf8'));
});

describe('imports', () => {
  const post = (body, headers = {}) =>
    new Promise((resolve, reject) => {
      const url = new URL('/api/import', target.baseUrl);
      const req = http.request(url, { method: 'POST', headers: { 'Content-Length': body.length, ...headers } }, (res) => {
        let text = '';
        res.on('data', (d) => { text += d; });
        res.on('end', () => resolve({ status: res.statusCode, text }));
      });
      req.on('error', reject);
      req.end(body);
    });
  const clear = () => fetch(`${target.baseUrl}/api/data`, { method: 'DELETE' });

  test('a file as a collector writes it', async () => {
    await clear();
    const result = await cli(['import', '--url', target.baseUrl, collectorFixture]);
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout, /Imported 3 spans, 3 metric points and 3 log records from 6 lines\./);
    const detail = await getJson(target, '/api/query/traces/5b8efff798038103d269b633813fc60c');
    assert.equal(detail.spanCount, 2);
    const query = detail.spans.find((s) => s.name === 'SELECT carts');
    assert.deepEqual(query.status, { code: 'ERROR', message: 'timeout' });
    assert.equal(query.events[0].attributes['db.rows'], 1200);
    const logs = await getJson(target, '/api/query/logs?limit=100');
    assert.ok(logs.some((l) => l.body === 'cart lookup timed out' && l.spanId === 'eee19b7ec3c1b175'));
  });

  const good = fs.readFileSync(collectorFixture, 'utf8').split('\n')[2]; // two log records
  const bomb = Buffer.concat(Array.from({ length: 17 }, () => zlib.gzipSync(Buffer.alloc(64 << 20, 0x20))));
  const cases = [
    { name: 'an empty file', body: '', status: 400, answer: 'failed', logs: 0, failed: [], error: /no OTLP JSON lines/ },
    { name: 'a line that is not JSON', body: `${good}\nnot json\n${good}\n`, status: 400, answer: 'partial', logs: 4, failed: [2] },
    { name: 'a line of an unknown shape', body: `{"resourceThings":[]}\n${good}`, status: 400, answer: 'partial', logs: 2, failed: [1], message: /no resourceSpans/ },
    { name: 'an over-long line', body: `${'x'.repeat((64 << 20) + 1)}\n${good}\n`, status: 400, answer: 'partial', logs: 2, failed: [1], message: /longer than/ },
    { name: 'a gzip bomb', body: bomb, headers: { 'Content-Encoding': 'gzip' }, status: 413, answer: 'failed', logs: 0, failed: [], error: /decompresses to more than/ },
  ];
  for (const c of cases) {
    test(`${c.name}`, async () => {
      await clear();
      const { status, text } = await post(Buffer.from(c.body), c.headers);
      assert.equal(status, c.status, text);
      const answer = JSON.parse(text);
      assert.equal(answer.status, c.answer);
      assert.equal(answer.imported.logRecords, c.logs);
      assert.deepEqual(answer.failedLines.map((f) => f.line), c.failed);
      if (c.error) assert.match(answer.error, c.error);
      if (c.message) assert.match(answer.failedLines[0].message, c.message);
      if (c.answer === 'partial') assert.match(answer.message, /the other lines were imported/);
      const stored = await getJson(target, '/api/query/logs?limit=100');
      assert.equal(stored.length, c.logs);
    });
  }

  test('a page of a foreign origin cannot import', async () => {
    await clear();
    const { status } = await post(Buffer.from(good), { Origin: 'https://attacker.example' });
    assert.equal(status, 403);
    assert.equal((await getJson(target, '/api/query/logs?limit=100')).length, 0);
  });

  test('the command line fails clearly', async () => {
    const missing = await cli(['import', '--url', target.baseUrl, path.join(workDir, 'missing.jsonl')]);
    assert.equal(missing.code, 1);
    assert.match(missing.stderr, /^Error: .*missing\.jsonl: No such file or directory/);
    const badLine = path.join(workDir, 'bad.jsonl');
    fs.writeFileSync(badLine, `${good}\n{"nope":1}\n`);
    const partial = await cli(['import', badLine, '--url', target.baseUrl]);
    assert.equal(partial.code, 1);
    assert.match(partial.stdout, /line 2: not an OTLP export request/);
    const port = await freePort();
    const nobody = await cli(['export', '--url', `http://127.0.0.1:${port}`, '-o', path.join(workDir, 'x.jsonl')]);
    assert.equal(nobody.code, 1);
    assert.match(nobody.stderr, /no kelvra server answers at http:\/\/127\.0\.0\.1:\d+/);
    assert.equal(fs.existsSync(path.join(workDir, 'x.jsonl')), false);
    // Standard input, gzip-compressed.
    const gz = path.join(workDir, 'session.jsonl.gz');
    fs.writeFileSync(gz, zlib.gzipSync(fs.readFileSync(collectorFixture)));
    await clear();
    const fromStdin = await new Promise((resolve) => {
      const child = execFile(kelvraBinary, ['import', '-', '--url', target.baseUrl], (error, stdout, stderr) =>
        resolve({ code: error ? error.code : 0, stdout, stderr }));
      fs.createReadStream(gz).pipe(child.stdin);
    });
    assert.equal(fromStdin.code, 0, fromStdin.stderr);
    assert.match(fromStdin.stdout, /Imported 3 spans, 3 metric points and 3 log records/);
  });
});
