// Decode throughput of one representative trace batch: 512 spans with 10
// attributes of mixed types and 2 events each, under a resource of 6
// attributes, in protobuf and in OTLP/JSON. Reports spans per second.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json/writer.h"
#include "otlp/decode.h"
#include "otlp/encode.h"

namespace kelvra::otlp {
namespace {

constexpr int kBatchSize = 512;
// The first span starts at this time in Unix nanoseconds, and span i starts i ms later.
constexpr int64_t kStart = 1700000000000000000;

std::string Hex(uint64_t v, int digits) {
  char buf[33];
  // Zero-padded to `digits` hex digits; buf holds up to 32 digits plus the terminator.
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::vector<store::Span> RepresentativeBatch() {
  json::Object resource_attributes;
  resource_attributes.Set("service.name", "checkout");
  resource_attributes.Set("service.version", "1.4.2");
  resource_attributes.Set("deployment.environment", "dev");
  resource_attributes.Set("host.name", "workstation-7");
  resource_attributes.Set("process.pid", int64_t{48213});
  resource_attributes.Set("telemetry.sdk.language", "cpp");
  store::Resource resource{"checkout", json::MakeAttributes(resource_attributes), "https://opentelemetry.io/schemas/1.24.0"};
  store::Scope scope{"checkout.http", "1.0.0", ""};

  std::vector<store::Span> spans;
  for (int i = 0; i < kBatchSize; ++i) {
    store::Span s;
    // 32 hex digits, the 16 bytes a trace id must have. The first half changes every 8 spans and
    // the second half with every span.
    s.trace_id = Hex(0x1234 + i / 8, 16) + Hex(0xabcdef + i, 16);
    s.span_id = Hex(0x1000 + i, 16);
    // The first span of every 8 has no parent, and each of the others names the span before it as
    // its parent.
    s.parent_span_id = i % 8 == 0 ? "" : Hex(0x1000 + i - 1, 16);
    s.name = "GET /api/cart/{id}";
    s.kind = i % 2 ? "CLIENT" : "SERVER";
    s.start_time = Timestamp::FromUnixNanos(kStart + i * 1000000);
    // Every span lasts 734,512 ns.
    s.end_time = Timestamp::FromUnixNanos(kStart + i * 1000000 + 734512);
    // i % 50 == 0 marks spans 0, 50, ..., 500 as errors, which is 11 of the 512.
    s.status = {i % 50 == 0 ? "ERROR" : "UNSET", i % 50 == 0 ? "upstream timed out" : ""};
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
    // Ten attributes mixing strings, integers, a float, a bool and an array of strings.
    s.attributes = json::MakeAttributes(a);
    for (int e = 0; e < 2; ++e) {
      json::Object ea;
      ea.Set("event.sequence", int64_t{e});
      ea.Set("message", "processing step " + std::to_string(e));
      s.events.push_back({e ? "cache.lookup" : "request.received", Timestamp::FromUnixNanos(kStart + i * 1000000 + e * 1000),
                          json::MakeAttributes(ea)});
    }
    // Every span carries its own copy of the same resource and scope, in the same shape as the
    // decoders' records.
    s.resource = resource;
    s.scope = scope;
    spans.push_back(std::move(s));
  }
  return spans;
}

void WriteAttributesJson(json::Writer& w, const json::Object& attributes) {
  w.BeginArray();
  for (const auto& [key, value] : attributes) {
    w.BeginObject();
    w.Field("key", key);
    w.Key("value");
    w.BeginObject();
    switch (value.type()) {
      case json::Value::Type::kString: w.Field("stringValue", value.AsString()); break;
      // Integers go out as decimal strings, one of the two forms the JSON decoder takes for 64-bit
      // integers.
      case json::Value::Type::kInt: w.Field("intValue", std::to_string(value.AsInt())); break;
      case json::Value::Type::kDouble: w.Field("doubleValue", value.AsDouble()); break;
      case json::Value::Type::kBool: w.Field("boolValue", value.AsBool()); break;
      case json::Value::Type::kArray:
        w.Key("arrayValue");
        w.BeginObject();
        w.Key("values");
        w.BeginArray();
        for (const json::Value& v : value.AsArray()) {
          w.BeginObject();
          // Array elements are written as strings only, which holds for the arrays this batch
          // uses.
          w.Field("stringValue", v.AsString());
          w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        break;
      // Any other type, such as null or an object, leaves an empty value object.
      default: break;
    }
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
}

// The batch as an OTLP/JSON exporter sends it.
std::string EncodeJson(const std::vector<store::Span>& spans) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("resourceSpans");
  w.BeginArray();
  w.BeginObject();
  w.Key("resource");
  w.BeginObject();
  w.Key("attributes");
  // Resource, scope and schema URL come from the first span, so spans must be non-empty and must
  // all share them, as RepresentativeBatch builds them.
  WriteAttributesJson(w, *spans[0].resource.attributes);
  w.EndObject();
  w.Key("scopeSpans");
  w.BeginArray();
  w.BeginObject();
  w.Key("scope");
  w.BeginObject();
  w.Field("name", spans[0].scope.name);
  w.Field("version", spans[0].scope.version);
  w.EndObject();
  w.Key("spans");
  w.BeginArray();
  for (const store::Span& s : spans) {
    w.BeginObject();
    w.Field("traceId", s.trace_id);
    w.Field("spanId", s.span_id);
    w.Field("parentSpanId", s.parent_span_id);
    w.Field("name", s.name);
    // Kinds go out as numeric enum values: SERVER is 2 and anything else is 3, which here means
    // CLIENT.
    w.Field("kind", s.kind == "SERVER" ? 2 : 3);
    w.Field("startTimeUnixNano", std::to_string(s.start_time.UnixNanos()));
    w.Field("endTimeUnixNano", std::to_string(s.end_time.UnixNanos()));
    w.Key("attributes");
    WriteAttributesJson(w, *s.attributes);
    w.Key("events");
    w.BeginArray();
    for (const store::SpanEvent& e : s.events) {
      w.BeginObject();
      w.Field("timeUnixNano", std::to_string(e.timestamp.UnixNanos()));
      w.Field("name", e.name);
      w.Key("attributes");
      WriteAttributesJson(w, *e.attributes);
      w.EndObject();
    }
    w.EndArray();
    w.Key("status");
    w.BeginObject();
    if (!s.status.message.empty()) w.Field("message", s.status.message);
    // Only ERROR gets a code (2); any other status writes at most its message.
    if (s.status.code == "ERROR") w.Field("code", 2);
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  w.EndArray();
  // schemaUrl belongs to the resourceSpans entry, after its scopeSpans.
  w.Field("schemaUrl", spans[0].resource.schema_url);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return out;
}

// With glibc's adaptive defaults, freeing a decoded batch can trim the heap
// and the next decode faults the pages back in, which swamps the decode cost
// (up to 3x on the JSON path here). Fixed thresholds keep the measurement on
// decoding; the server can make the same choice at start-up.
void FixMallocThresholds() {
  // The lambda runs once for the process, however many benchmarks call this.
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    return true;
  }();
  (void)done;
}

template <typename Decode>
void RunDecode(benchmark::State& state, const std::string& request, Decode decode) {
  FixMallocThresholds();
  // A batch that fails to decode, or that decodes to a different span count, would make the
  // timings meaningless, so the benchmark is skipped.
  if (auto check = decode(request); !check.ok() || check->size() != kBatchSize) {
    state.SkipWithError("the batch does not decode");
    return;
  }
  for (auto _ : state) {
    auto spans = decode(request);
    benchmark::DoNotOptimize(spans);
  }
  // Spans per second come from these items, and bytes per second from the request size.
  state.SetItemsProcessed(state.iterations() * kBatchSize);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(request.size()));
}

void BM_DecodeTracesProto(benchmark::State& state) {
  // Built once and kept across runs, so encoding stays out of the timed loop.
  static const std::string request = EncodeTracesProto(RepresentativeBatch());
  RunDecode(state, request, DecodeTracesProto);
}
BENCHMARK(BM_DecodeTracesProto);

void BM_DecodeTracesJson(benchmark::State& state) {
  // The same batch goes through EncodeJson, so both paths decode the same spans.
  static const std::string request = EncodeJson(RepresentativeBatch());
  RunDecode(state, request, DecodeTracesJson);
}
BENCHMARK(BM_DecodeTracesJson);

}  // namespace
}  // namespace kelvra::otlp
