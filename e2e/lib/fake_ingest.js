// A fake cloud ingest server on loopback for the cloud export tests. It
// records every request (the body un-gzipped) and answers as told:
//   'accept'  200
//   401, 403, 503 (any number)  that status, with an optional body
//   'slow'    200 after `delayMs`
//   'hang'    no answer until the mode changes or the server closes
import http from 'node:http';
import zlib from 'node:zlib';

const MAX_BODY_BYTES = 64 << 20;

// With `keep: false` requests are counted but their bodies neither
// decompressed nor kept (for load runs).
export async function startFakeIngest({ keep = true } = {}) {
  let count = 0;
  const received = [];
  const held = new Set();
  let mode = 'accept';
  let answerBody = '';
  let delayMs = 0;
  const waiters = [];

  const notify = () => {
    for (const w of [...waiters]) {
      if (w.check()) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    }
  };

  const answer = (res) => {
    if (mode === 'hang') {
      held.add(res);
      res.on('close', () => {
        held.delete(res);
        notify();
      });
      notify();
      return;
    }
    const status = mode === 'accept' || mode === 'slow' ? 200 : mode;
    const send = () => {
      res.writeHead(status, { 'Content-Type': 'text/plain' });
      res.end(status === 200 ? '' : answerBody);
    };
    if (mode === 'slow') setTimeout(send, delayMs);
    else send();
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (!keep) return;
      if (size > MAX_BODY_BYTES) {
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      count++;
      if (!keep) {
        answer(res);
        return;
      }
      const raw = Buffer.concat(chunks);
      let body = raw;
      if (req.headers['content-encoding'] === 'gzip') {
        try {
          body = zlib.gunzipSync(raw, { maxOutputLength: MAX_BODY_BYTES });
        } catch {
          body = Buffer.from('<gunzip failed>');
        }
      }
      received.push({ path: req.url, headers: req.headers, body });
      notify();
      answer(res);
    });
  });
  server.keepAliveTimeout = 60_000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = server.address().port;

  const release = () => {
    for (const res of held) {
      if (!res.writableEnded) {
        res.writeHead(200);
        res.end();
      }
    }
    held.clear();
  };

  return {
    url: `http://127.0.0.1:${port}`,
    received,
    count: () => count,
    held: () => held.size,
    // Sets the answer; leaving 'hang' answers the held requests with 200.
    setMode(next, { body = '', delay = 0 } = {}) {
      const wasHanging = mode === 'hang';
      mode = next;
      answerBody = body;
      delayMs = delay;
      if (wasHanging && next !== 'hang') release();
    },
    // Resolves once `check()` holds (checked on every request and hold).
    until(check) {
      if (check()) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ check, resolve }));
    },
    async close() {
      mode = 'accept';
      for (const res of held) res.destroy();
      held.clear();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A few protobuf wire-format reads, enough to name what an OTLP export
// request carries: spans of ExportTraceServiceRequest and metrics of
// ExportMetricsServiceRequest (resource -> scope -> span/metric -> name).
function fields(buffer) {
  const out = [];
  let i = 0;
  const varint = () => {
    let value = 0;
    let shift = 0;
    for (;;) {
      const byte = buffer[i++];
      value += (byte & 0x7f) * 2 ** shift;
      if ((byte & 0x80) === 0) return value;
      shift += 7;
    }
  };
  while (i < buffer.length) {
    const key = varint();
    const number = Math.floor(key / 8);
    const type = key & 7;
    if (type === 0) out.push({ number, value: varint() });
    else if (type === 1) i += 8;
    else if (type === 5) i += 4;
    else if (type === 2) {
      const length = varint();
      out.push({ number, bytes: buffer.subarray(i, i + length) });
      i += length;
    } else throw new Error(`unexpected wire type ${type}`);
  }
  return out;
}

const sub = (buffer, number) => fields(buffer).filter((f) => f.number === number && f.bytes).map((f) => f.bytes);

// Names of the spans (traces) or metrics (metrics) in one export request.
export function namesIn(body, signal) {
  const names = [];
  for (const resource of sub(body, 1)) {
    for (const scope of sub(resource, 2)) {
      const items = sub(scope, 2);
      for (const item of items) {
        const nameField = signal === 'traces' ? 5 : 1;
        for (const name of sub(item, nameField)) names.push(name.toString('utf8'));
      }
    }
  }
  return names;
}
