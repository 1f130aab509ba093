/*
 * Builds the representative resource, scope and spans that the benchmark signals share.
 * RepresentativeSpans calls the two helpers once and copies the same resource and scope into each
 * span, and the log and metric builders call the same helpers, so every signal carries identical
 * values. Each span gets ids, times and status derived from its index, ten attributes and two
 * events.
 */
#include "representative_spans.h"

#include <cstdio>

namespace kelvra::otlp {
namespace {

constexpr int64_t kStart = 1700000000000000000;

// Zero-pads v to `digits` lowercase hex digits; the 33-byte buffer holds up to 32 digits and the
// NUL.
std::string Hex(uint64_t v, int digits) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

records::Resource RepresentativeResource() {
  json::Object attributes;
  attributes.Set("service.name", "checkout");
  attributes.Set("service.version", "1.4.2");
  attributes.Set("deployment.environment", "dev");
  attributes.Set("host.name", "workstation-7");
  attributes.Set("process.pid", int64_t{48213});
  attributes.Set("telemetry.sdk.language", "cpp");
  // Fields in order: service name, attribute set, schema URL.
  return {"checkout", json::MakeAttributes(attributes), "https://opentelemetry.io/schemas/1.24.0"};
}

records::Scope RepresentativeScope() { return {"checkout.http", "1.0.0", ""}; }

std::vector<records::Span> RepresentativeSpans(int count) {
  const records::Resource resource = RepresentativeResource();
  const records::Scope scope = RepresentativeScope();

  std::vector<records::Span> spans;
  for (int i = 0; i < count; ++i) {
    records::Span s;
    // Thirty-two hex digits: the first half changes every eight spans, the second with every span.
    s.trace_id = Hex(0x1234 + i / 8, 16) + Hex(0xabcdef + i, 16);
    s.span_id = Hex(0x1000 + i, 16);
    // Every eighth span (i = 0, 8, ...) has no parent; each other names the previous span's id, so
    // spans 1 to 7 chain back to span 0.
    s.parent_span_id = i % 8 == 0 ? "" : Hex(0x1000 + i - 1, 16);
    s.name = "GET /api/cart/{id}";
    s.kind = i % 2 ? records::SpanKind::kClient : records::SpanKind::kServer;
    // Spans start 1 ms apart and each lasts 734512 ns, the same as the 0.734512 duration attribute
    // below.
    s.start_time = Timestamp::FromUnixNanos(kStart + i * 1000000);
    s.end_time = Timestamp::FromUnixNanos(kStart + i * 1000000 + 734512);
    // One span in fifty (i = 0, 50, 100, ...) is an error with a message; the rest are unset with
    // an empty message.
    s.status = {i % 50 == 0 ? records::SpanStatusCode::kError : records::SpanStatusCode::kUnset,
                i % 50 == 0 ? "upstream timed out" : ""};
    json::Object a;
    a.Set("http.request.method", "GET");
    a.Set("http.route", "/api/cart/{id}");
    a.Set("url.full", "http://localhost:8080/api/cart/" + std::to_string(i));
    a.Set("server.address", "localhost");
    a.Set("user_agent.original", "Mozilla/5.0 (X11; Linux x86_64)");
    a.Set("http.response.status_code", int64_t{200});
    a.Set("server.port", int64_t{8080});
    a.Set("http.server.request.duration", 0.734512);
    a.Set("cache.hit", i % 3 == 0);
    a.Set("cart.items", json::Array{"sku-1", "sku-2"});
    s.attributes = json::MakeAttributes(a);
    // Two events: request.received at the span start, cache.lookup 1000 ns later.
    for (int e = 0; e < 2; ++e) {
      json::Object ea;
      ea.Set("event.sequence", int64_t{e});
      ea.Set("message", "processing step " + std::to_string(e));
      s.events.push_back({e ? "cache.lookup" : "request.received",
                          Timestamp::FromUnixNanos(kStart + i * 1000000 + e * 1000), json::MakeAttributes(ea)});
    }
    s.resource = resource;
    s.scope = scope;
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace kelvra::otlp
