/*
 * Builds small OTLP export payloads for ingestion tests. Traces and logs are encoded as protobuf
 * through the project's encoder, traces and metrics are hand-written OTLP/JSON, and a gzip helper
 * wraps any payload for compressed requests. Every record shares one resource with service name
 * "svc" and a fixed start time, so tests can match stored records by name or body alone.
 */
#include "ingest/test_requests.h"

#include <zlib.h>

#include <vector>

#include "base/strings.h"
#include "otlp/encode.h"

namespace kelvra::ingest::testing {
namespace {

constexpr int64_t kStart = 1700000000000000000;

records::Resource Service() {
  records::Resource r;
  r.service_name = "svc";
  json::Object attributes;
  attributes.Set("service.name", "svc");
  r.attributes = json::MakeAttributes(std::move(attributes));
  return r;
}

}  // namespace

std::string TracesProto(std::string_view name, int spans) {
  std::vector<records::Span> records;
  for (int i = 0; i < spans; ++i) {
    records::Span s;
    s.trace_id = "0102030405060708090a0b0c0d0e0f10";
    // Span ids count up from 1 as 16 hex digits, so spans within one request stay distinct; the
    // third is "0000000000000003".
    s.span_id = StrFormat("%016x", i + 1);
    s.name = std::string(name);
    s.kind = records::SpanKind::kServer;
    s.start_time = Timestamp::FromUnixNanos(kStart);
    // Each span ends 1500000 ns after it starts, the same times the JSON form uses.
    s.end_time = Timestamp::FromUnixNanos(kStart + 1500000);
    s.status.code = records::SpanStatusCode::kOk;
    s.resource = Service();
    records.push_back(std::move(s));
  }
  return otlp::EncodeTracesProto(records);
}

std::string TracesJson(std::string_view name) {
  // The name is inserted without JSON escaping, so it must not contain quotes or backslashes.
  return StrFormat(
      R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"svc"}}]},)"
      R"("scopeSpans":[{"spans":[{"traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"0000000000000001",)"
      R"("name":"%s","kind":2,"startTimeUnixNano":"1700000000000000000","endTimeUnixNano":"1700000000001500000"}]}]}]})",
      std::string(name).c_str());
}

std::string MetricsJson(std::string_view metric_name) {
  return StrFormat(
      R"({"resourceMetrics":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"svc"}}]},)"
      R"("scopeMetrics":[{"metrics":[{"name":"%s","gauge":{"dataPoints":[{"asDouble":2.5,)"
      R"("timeUnixNano":"1700000000000000000"}]}}]}]}]})",
      std::string(metric_name).c_str());
}

std::string LogsProto(std::string_view body) {
  records::LogRecord log;
  log.timestamp = Timestamp::FromUnixNanos(kStart);
  log.severity_number = 9;
  log.severity_text = "INFO";
  log.body = std::string(body);
  log.resource = Service();
  return otlp::EncodeLogsProto({log});
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of a raw zlib stream.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the most a single Z_FINISH call can produce, so the one deflate call below
  // completes the whole stream.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace kelvra::ingest::testing
