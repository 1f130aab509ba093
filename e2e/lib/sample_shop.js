// A small shop sent through the OpenTelemetry SDK over OTLP/HTTP JSON:
// frontend calls cart, cart calls payment (which fails now and then) and a
// database it names only by address; counters, histograms and gauges with
// units; a few logs. The browser tests of the services, metrics and
// accessibility read it.
import { SpanKind, SpanStatusCode, context, loggerProvider, meterProvider, trace, tracerProvider, SeverityNumber } from './otel.js';

const TRANSPORT = 'http-json';

// Runs `fn(span, ctx)` inside a span of `tracer`, a child of the span in
// `parent` (a context), and ends it when `fn` returns. The context is passed
// by hand: the SDK has no context manager registered here.
function inSpan(tracer, name, options, parent, fn) {
  const span = tracer.startSpan(name, options, parent);
  try {
    return fn(span, trace.setSpan(parent, span));
  } finally {
    span.end();
  }
}

export async function sendShop(kelvra, { requests = 6 } = {}) {
  const providers = Object.fromEntries(
    ['frontend', 'cart', 'payment'].map((name) => [name, tracerProvider(TRANSPORT, kelvra, name)]),
  );
  const tracers = Object.fromEntries(Object.entries(providers).map(([name, p]) => [name, p.getTracer('shop')]));

  for (let i = 0; i < requests; i++) {
    inSpan(tracers.frontend, 'GET /checkout', { kind: SpanKind.SERVER }, context.active(), (_root, ctx) => {
      inSpan(tracers.frontend, 'POST cart', { kind: SpanKind.CLIENT, attributes: { 'server.address': 'cart.internal' } }, ctx, (_c, ctx) => {
        inSpan(tracers.cart, 'POST /cart/checkout', { kind: SpanKind.SERVER }, ctx, (_s, ctx) => {
          inSpan(tracers.cart, 'SELECT carts', { kind: SpanKind.CLIENT, attributes: { 'db.system': 'postgresql', 'server.address': 'db.internal' } }, ctx, () => {});
          inSpan(tracers.cart, 'POST payment', { kind: SpanKind.CLIENT }, ctx, (_p, ctx) => {
            inSpan(tracers.payment, 'charge', { kind: SpanKind.SERVER }, ctx, (span) => {
              if (i % 3 === 0) {
                span.recordException(new Error('card declined'));
                span.setStatus({ code: SpanStatusCode.ERROR, message: 'card declined' });
              }
            });
          });
        });
      });
    });
  }
  await Promise.all(Object.values(providers).map((p) => p.forceFlush()));
  await Promise.all(Object.values(providers).map((p) => p.shutdown()));

  const { provider, reader } = meterProvider(TRANSPORT, kelvra, 'cart');
  const meter = provider.getMeter('shop');
  const requestsCounter = meter.createCounter('shop.requests', { unit: '{request}', description: 'Checkout requests' });
  const latency = meter.createHistogram('shop.latency', { unit: 'ms', description: 'Checkout latency' });
  const memory = meter.createObservableGauge('shop.memory', { unit: 'By', description: 'Resident memory' });
  memory.addCallback((result) => result.observe(512 * 1024 * 1024 + 3 * 1024 * 1024));
  // Two reports, so counters have a rate.
  for (let round = 0; round < 2; round++) {
    requestsCounter.add(40 + round * 20, { route: '/checkout' });
    for (let v = 1; v <= 50; v++) latency.record(v * 4 + round, { route: '/checkout' });
    await reader.forceFlush();
    await new Promise((resolve) => setTimeout(resolve, 1100));
  }
  await provider.shutdown();

  const logs = loggerProvider(TRANSPORT, kelvra, 'payment');
  logs.getLogger('shop').emit({ severityNumber: SeverityNumber.WARN, severityText: 'WARN', body: 'card declined' });
  await logs.forceFlush();
  await logs.shutdown();
}

export { context, trace };
