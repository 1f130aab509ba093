/*
 * Builds `count` log records under one shared representative resource and scope, each with its own
 * timestamp, severity, text body, five attributes and trace context.
 */
#include "representative_logs.h"

#include <cstdio>
#include <string>

#include "representative_spans.h"

namespace kelvra::otlp {

std::vector<records::LogRecord> RepresentativeLogs(int count) {
  const records::Resource resource = RepresentativeResource();
  const records::Scope scope = RepresentativeScope();

  std::vector<records::LogRecord> logs;
  for (int i = 0; i < count; ++i) {
    records::LogRecord r;
    // Records step 1 ms apart from a fixed instant; int64_t{i} keeps the product 64-bit.
    r.timestamp = Timestamp::FromUnixNanos(1700000000000000000 + int64_t{i} * 1000000);
    // Every tenth record (i = 0, 10, 20, ...) is ERROR (17), the rest INFO (9).
    r.severity_number = i % 10 == 0 ? 17 : 9;
    r.severity_text = i % 10 == 0 ? "ERROR" : "INFO";
    r.body = "GET /api/cart/" + std::to_string(i) + " completed with status 200 in 12.3 ms";
    json::Object a;
    a.Set("http.request.method", "GET");
    a.Set("http.route", "/api/cart/{id}");
    a.Set("http.response.status_code", int64_t{200});
    a.Set("enduser.id", "user-" + std::to_string(i % 97));
    a.Set("duration_ms", 12.3);
    r.attributes = json::MakeAttributes(a);
    char id[33];
    // The first 16 hex digits change every eight records and the last 16 with every record; the
    // 33-byte buffer fits 32 digits plus the NUL and is reused for the span id.
    std::snprintf(id, sizeof id, "%016x%016x", 0x1234 + i / 8, 0xabcdef + i);
    r.trace_id = id;
    std::snprintf(id, sizeof id, "%016x", 0x1000 + i);
    r.span_id = id;
    r.resource = resource;
    r.scope = scope;
    logs.push_back(std::move(r));
  }
  return logs;
}

}  // namespace kelvra::otlp
