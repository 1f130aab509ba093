// Helpers for the live-update tests: a WebSocket page on /api/ws that records
// every message, and small OTLP/JSON trace requests sent over one kept-alive
// connection (so a burst of them reaches the server quickly and in order).
import http from 'node:http';
import WebSocket from 'ws';

// Only the head of a message, for load runs that must not spend their CPU
// parsing whole results.
function messageHead(data) {
  const head = data.toString('latin1', 0, 80).match(/^\{"type":"([^"]+)"(?:,"signal":"([^"]+)")?/);
  return head ? { type: head[1], signal: head[2] } : { type: 'unparsable' };
}

// Opens /api/ws as a page would. Resolves with the page once the upgrade
// succeeded; rejects with the HTTP status when it is refused. With
// `headsOnly` each recorded message keeps only its type and signal.
export function openPage(kelvra, { origin, headsOnly = false } = {}) {
  const headers = origin === undefined ? {} : { Origin: origin };
  const socket = new WebSocket(`ws://127.0.0.1:${kelvra.ports.ui}/api/ws`, { headers });
  const page = {
    socket,
    messages: [],
    lastMessageAt: Date.now(),
    waiters: [],
    send(type) { socket.send(JSON.stringify({ type })); },
    sendRaw(text) { socket.send(text); },
    close() { socket.terminate(); },
    // Resolves once `count` messages have arrived in total.
    async waitForCount(count, timeoutMs = 20000) {
      if (page.messages.length >= count) return page.messages.slice(0, count);
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`only ${page.messages.length} of ${count} messages: ${page.describe().join(', ')}`)), timeoutMs);
        page.waiters.push({ count, resolve: () => { clearTimeout(timer); resolve(); } });
      });
      return page.messages.slice(0, count);
    },
    // Resolves with the first message from index `from` that passes `match`.
    async waitFor(match, { from = 0, timeoutMs = 20000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (let seen = from; ; seen++) {
        await page.waitForCount(seen + 1, Math.max(1, deadline - Date.now()));
        if (match(page.messages[seen])) return { message: page.messages[seen], index: seen };
      }
    },
    // Waits until no message has arrived for `quietMs`.
    async settle(quietMs = 400) {
      while (Date.now() - page.lastMessageAt < quietMs) {
        await new Promise((r) => setTimeout(r, quietMs - (Date.now() - page.lastMessageAt)));
      }
    },
    // "type" or "type:signal" per message, for readable assertions.
    describe(from = 0) {
      return page.messages.slice(from).map((m) => (m.signal ? `${m.type}:${m.signal}` : m.type));
    },
  };
  socket.on('message', (data) => {
    page.messages.push(headsOnly ? messageHead(data) : JSON.parse(data.toString()));
    page.lastMessageAt = Date.now();
    page.waiters = page.waiters.filter((w) => {
      if (page.messages.length < w.count) return true;
      w.resolve();
      return false;
    });
  });
  return new Promise((resolve, reject) => {
    socket.once('open', () => resolve(page));
    socket.once('unexpected-response', (_req, res) => {
      const error = new Error(`upgrade refused with ${res.statusCode}`);
      error.statusCode = res.statusCode;
      reject(error);
    });
    socket.once('error', reject);
  });
}

let spanCounter = 0;
const hex = (n, width) => n.toString(16).padStart(width, '0');

// One OTLP/JSON request body with a single root span of trace `traceNumber`.
export function traceRequest(traceNumber, { service = 'live-e2e', name = 'GET /live' } = {}) {
  const now = BigInt(Date.now()) * 1000000n;
  spanCounter += 1;
  return JSON.stringify({
    resourceSpans: [{
      resource: { attributes: [{ key: 'service.name', value: { stringValue: service } }] },
      scopeSpans: [{
        scope: { name: 'live-e2e' },
        spans: [{
          traceId: hex(traceNumber, 32),
          spanId: hex(spanCounter, 16),
          name,
          kind: 2,
          startTimeUnixNano: String(now - 5000000n),
          endTimeUnixNano: String(now),
          status: {},
        }],
      }],
    }],
  });
}

// One request with `count` traces (numbers from `first`) of `spans` spans each.
export function bulkTraceRequest(first, count, spans) {
  const now = BigInt(Date.now()) * 1000000n;
  const list = [];
  for (let t = first; t < first + count; t++) {
    for (let s = 0; s < spans; s++) {
      spanCounter += 1;
      list.push({
        traceId: hex(1000000 + t, 32),
        spanId: hex(spanCounter, 16),
        parentSpanId: s === 0 ? '' : hex(spanCounter - s, 16),
        name: s === 0 ? `GET /bulk/${t}` : `step ${s}`,
        kind: s === 0 ? 2 : 1,
        startTimeUnixNano: String(now - BigInt(1000 - s) * 1000000n),
        endTimeUnixNano: String(now - BigInt(500 - s) * 1000000n),
        attributes: [
          { key: 'http.request.method', value: { stringValue: 'GET' } },
          { key: 'e2e.index', value: { intValue: String(s) } },
          { key: 'e2e.ratio', value: { doubleValue: s / spans } },
        ],
        status: {},
      });
    }
  }
  return JSON.stringify({
    resourceSpans: [{
      resource: { attributes: [{ key: 'service.name', value: { stringValue: 'bulk-e2e' } }] },
      scopeSpans: [{ scope: { name: 'live-e2e' }, spans: list }],
    }],
  });
}

// Sends OTLP/HTTP JSON requests over a single kept-alive connection.
export function otlpSender(kelvra) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const post = (path, body) => new Promise((resolve, reject) => {
    const req = http.request(`${kelvra.otlpHttpUrl}${path}`, {
      method: 'POST', agent, headers: { 'Content-Type': 'application/json' },
    }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`POST ${path}: ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
  return {
    trace: (traceNumber, options) => post('/v1/traces', traceRequest(traceNumber, options)),
    traces: (first, count, spans) => post('/v1/traces', bulkTraceRequest(first, count, spans)),
    close: () => agent.destroy(),
  };
}
