// JSON writing cost of a trace list: 100 summary-like records, each with a
// dozen fields and 8 span previews.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace kelvra::json {
namespace {

// Plain values, so the benchmark times only the writer and not a conversion from store records.
struct Preview {
  std::string span_id, name, kind, status_code, service_name;
  double duration_ms;
};

struct Summary {
  std::string trace_id, root_span_name, service_name, status;
  Timestamp start_time, end_time;
  double duration_ms;
  int64_t span_count, error_count;
  bool is_genai;
  std::vector<Preview> spans;
};

std::vector<Summary> MakeSummaries() {
  std::vector<Summary> out;
  for (int t = 0; t < 100; ++t) {
    Summary s;
    // The 28-character prefix plus a number from 1000 to 1099 gives 32-character trace ids.
    s.trace_id = "4bf92f3577b34da6a3ce929d0e0e" + std::to_string(1000 + t);
    s.root_span_name = "POST /api/checkout";
    s.service_name = "checkout-api";
    // t = 0, 7, …, 98 are errors: 15 of the 100.
    s.status = t % 7 ? "ok" : "error";
    s.start_time = Timestamp::FromUnixNanos(1'700'000'000'000'000'000 + t * 1'234'567);
    s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 42'125'000);
    s.duration_ms = 42.125;
    s.span_count = 23;
    s.error_count = t % 7 ? 0 : 1;
    // Every fifth summary, 20 in all, is GenAI.
    s.is_genai = t % 5 == 0;
    for (int p = 0; p < 8; ++p) {
      s.spans.push_back(
          Preview{"00f067aa0ba902b" + std::to_string(p), "SELECT orders", "CLIENT", "OK", "checkout-db", 1.5 + p});
    }
    out.push_back(std::move(s));
  }
  return out;
}

void WriteSummaries(Writer& w, const std::vector<Summary>& summaries) {
  w.BeginArray();
  for (const Summary& s : summaries) {
    w.BeginObject();
    w.Field("traceId", s.trace_id);
    w.Field("rootSpanName", s.root_span_name);
    w.FieldOmitEmpty("serviceName", s.service_name);
    w.Field("spanCount", s.span_count);
    w.Field("errorCount", s.error_count);
    w.Field("durationMs", s.duration_ms);
    w.Field("status", s.status);
    w.Field("startTime", s.start_time);
    w.Field("endTime", s.end_time);
    w.FieldOmitEmpty("isGenAI", s.is_genai);
    // Derived at write time rather than stored: true only for the error summaries.
    w.Field("hasErrors", s.error_count > 0);
    // The nested array needs its key written first, then its own Begin/End pair inside the summary
    // object.
    w.Key("spans");
    w.BeginArray();
    for (const Preview& p : s.spans) {
      w.BeginObject();
      w.Field("spanId", p.span_id);
      w.Field("name", p.name);
      w.Field("kind", p.kind);
      w.Field("durationMs", p.duration_ms);
      w.Field("statusCode", p.status_code);
      w.FieldOmitEmpty("serviceName", p.service_name);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

void BM_JsonWriteTraceSummaryList(benchmark::State& state) {
  const std::vector<Summary> summaries = MakeSummaries();
  std::string out;
  for (auto _ : state) {
    // Clearing the same string, rather than making a new one, lets later iterations reuse its
    // storage.
    out.clear();
    Writer w(out);
    WriteSummaries(w, summaries);
    benchmark::DoNotOptimize(out.data());
  }
  // Uses the final output's size for every iteration, since each iteration writes the same
  // summaries.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_JsonWriteTraceSummaryList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvra::json
