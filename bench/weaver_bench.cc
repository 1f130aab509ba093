// The checker (weaver): samples checked and written as JSON lines per second
// on one thread, for the representative span batch (512 spans, several
// attributes outside the registry, so every span carries advice), the same
// spans with registry attributes only (no advice), log records and metric
// points; with and without protobuf decoding, beside decoding alone (the
// ratio is what to compare between machines). And the executable's start-up:
// from spawning it to the first 200 from /health.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/test_client.h"
#include "otlp/decode.h"
#include "otlp/encode.h"
#include "representative_logs.h"
#include "representative_spans.h"
#include "testing/subprocess.h"
#include "weaver/embedded_registry.h"
#include "weaver/live_check.h"
#include "weaver/registry_data.h"

// Declared here so posix_spawn below hands the child this process's environment unchanged.
extern char** environ;

namespace kelvra::weaver {
namespace {

// Every per-item benchmark multiplies its iteration count by this size in SetItemsProcessed, so
// items per second is samples per second.
constexpr int kBatchSize = 512;

// Output sink that touches each written chunk so the serialization is not optimized away, then
// returns true.
LiveCheck::Output Discard() {
  return [](std::string_view bytes) {
    benchmark::DoNotOptimize(bytes.data());
    return true;
  };
}

// Replaces each representative span's attributes with the same ten HTTP, URL, server and client
// keys and drops its events; only url.path varies, so span 7 gets /api/cart/7.
std::vector<records::Span> CleanSpans() {
  std::vector<records::Span> spans = otlp::RepresentativeSpans(kBatchSize);
  for (size_t i = 0; i < spans.size(); ++i) {
    json::Object a;
    a.Set("http.request.method", "GET");
    a.Set("http.route", "/api/cart/{id}");
    a.Set("url.scheme", "http");
    a.Set("url.path", "/api/cart/" + std::to_string(i));
    a.Set("server.address", "localhost");
    a.Set("server.port", int64_t{8080});
    a.Set("client.address", "127.0.0.1");
    a.Set("network.protocol.version", "1.1");
    a.Set("user_agent.original", "Mozilla/5.0 (X11; Linux x86_64)");
    a.Set("http.response.status_code", int64_t{200});
    spans[i].attributes = json::MakeAttributes(std::move(a));
    spans[i].events.clear();
  }
  return spans;
}

// Histogram points where odd indices are server and even are client durations, the method cycles
// over four values, the route over sixteen and the status over 200/300/400. For i = 5: server,
// POST, /api/item/5, status 400. Four bucket counts match three bounds, and they sum to count 10.
std::vector<records::MetricDataPoint> MetricPoints() {
  std::vector<records::MetricDataPoint> points;
  const char* methods[] = {"GET", "POST", "PUT", "DELETE"};
  for (int i = 0; i < kBatchSize; ++i) {
    records::MetricDataPoint p;
    p.name = i % 2 ? "http.server.request.duration" : "http.client.request.duration";
    p.unit = "s";
    p.type = "histogram";
    p.count = 10;
    p.sum = 1.5;
    p.bucket_counts = {1, 2, 3, 4};
    p.explicit_bounds = {0.1, 0.5, 1};
    json::Object a;
    a.Set("http.request.method", methods[i % 4]);
    a.Set("http.route", "/api/item/" + std::to_string(i % 16));
    a.Set("http.response.status_code", int64_t{200 + (i % 3) * 100});
    a.Set("url.scheme", "http");
    p.attributes = json::MakeAttributes(std::move(a));
    p.resource = otlp::RepresentativeResource();
    p.scope = otlp::RepresentativeScope();
    points.push_back(std::move(p));
  }
  return points;
}

// The batch arrives by value from BENCHMARK_CAPTURE, so each variant keeps its own copy. One
// LiveCheck serves all iterations, so its stats accumulate over the whole run.
void BM_CheckSpans(benchmark::State& state, std::vector<records::Span> spans) {
  LiveCheck check(EmbeddedRegistry(), Discard());
  for (auto _ : state) check.CheckSpans(spans);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(spans.size()));
  // Both totals grow over every iteration, so their ratio is still the average advice per checked
  // span.
  state.counters["advice_per_span"] =
      static_cast<double>(check.stats().total_advisories) / static_cast<double>(check.stats().total_entities);
}
BENCHMARK_CAPTURE(BM_CheckSpans, representative, otlp::RepresentativeSpans(kBatchSize));
BENCHMARK_CAPTURE(BM_CheckSpans, registry_attributes_only, CleanSpans());

// The baseline the check is compared with: decoding the same batch.
void BM_DecodeSpans(benchmark::State& state) {
  // Encoded once outside the loop, so only decoding is timed.
  const std::string request = otlp::EncodeTracesProto(otlp::RepresentativeSpans(kBatchSize));
  for (auto _ : state) {
    auto spans = otlp::DecodeTracesProto(request);
    benchmark::DoNotOptimize(spans);
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_DecodeSpans);

// Consume decodes the same protobuf request and then checks it. Its rate set against
// BM_DecodeSpans isolates the checking cost.
void BM_DecodeAndCheckSpans(benchmark::State& state) {
  LiveCheck check(EmbeddedRegistry(), Discard());
  const std::string request = otlp::EncodeTracesProto(otlp::RepresentativeSpans(kBatchSize));
  for (auto _ : state) {
    Status s = check.Consume(LiveCheck::Signal::kTraces, request);
    // After SkipWithError the benchmark loop ends at its next check.
    if (!s.ok()) state.SkipWithError(s.message().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_DecodeAndCheckSpans);

void BM_CheckLogs(benchmark::State& state) {
  LiveCheck check(EmbeddedRegistry(), Discard());
  const std::vector<records::LogRecord> logs = otlp::RepresentativeLogs(kBatchSize);
  for (auto _ : state) check.CheckLogs(logs);
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_CheckLogs);

void BM_CheckMetricPoints(benchmark::State& state) {
  LiveCheck check(EmbeddedRegistry(), Discard());
  const std::vector<records::MetricDataPoint> points = MetricPoints();
  for (auto _ : state) check.CheckMetrics(points);
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_CheckMetricPoints);

// Reading the embedded registry text into its tables, done once at start-up.
void BM_ParseEmbeddedRegistry(benchmark::State& state) {
  // Looked up once outside the loop, so only Parse is timed.
  const EmbeddedFile* file = FindRegistryFile("semconv.registry");
  for (auto _ : state) {
    auto registry = Registry::Parse(file->content());
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_ParseEmbeddedRegistry)->Unit(benchmark::kMillisecond);

// Spawn to the first 200 from /health (the time the benchmark reports),
// then stop it and wait for its exit.
void BM_StartToHealthy(benchmark::State& state) {
  // Sums the child's user and system time over iterations; it is divided by the iteration count at
  // the end.
  double cpu_ms = 0;
  for (auto _ : state) {
    // Two separate ports are needed, so the admin port is redrawn until it differs from the OTLP
    // one.
    const int otlp_port = testing::FreeTcpPort();
    int admin_port = testing::FreeTcpPort();
    while (admin_port == otlp_port) admin_port = testing::FreeTcpPort();
    // The first element doubles as argv[0].
    std::vector<std::string> args = {WEAVER_EXECUTABLE,
                                     "registry",
                                     "live-check",
                                     "--format",
                                     "jsonl",
                                     "--otlp-grpc-port",
                                     std::to_string(otlp_port),
                                     "--admin-port",
                                     std::to_string(admin_port),
                                     "--inactivity-timeout",
                                     "0"};
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive until posix_spawn has run.
    for (std::string& a : args) argv.push_back(a.data());
    // posix_spawn requires a null-terminated argv.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The checker's JSON lines and logs go to /dev/null so they neither mix with the benchmark's
    // report nor block on a full pipe.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // Taken before the spawn, so the reported time includes process creation.
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno; nonzero means no child exists.
    const int spawned = posix_spawn(&pid, WEAVER_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    // The actions are only read during the spawn, so they can be destroyed right after it.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("spawn failed");
      break;
    }
    bool healthy = false;
    // The deadline counts from the spawn, not from the first poll.
    const auto give_up = started + std::chrono::seconds(30);
    while (!healthy && std::chrono::steady_clock::now() < give_up) {
      healthy = net::testing::RoundTrip(admin_port, "GET", "/health").status == 200;
      // The 200 µs pause keeps polling light while adding at most that much to the measured time.
      if (!healthy) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // With UseManualTime this spawn-to-healthy span is the reported time; stopping and reaping
    // below are not counted.
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (!healthy) {
      // The child is reaped even on failure so it does not remain a zombie.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      state.SkipWithError("never healthy");
      break;
    }
    // Asks the checker to exit; the response is not inspected, since wait4 below blocks until the
    // exit.
    net::testing::RoundTrip(admin_port, "POST", "/stop");
    rusage usage{};
    int status = 0;
    // wait4 fills usage for this one child, over its whole life.
    wait4(pid, &status, 0, &usage);
    // For example 1 s plus 250000 µs gives 1250 ms.
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    cpu_ms += ms(usage.ru_utime) + ms(usage.ru_stime);
  }
  // The checker's own processor time over its whole life (start, stop,
  // exit), which the machine's load does not stretch.
  state.counters["weaver_cpu_ms"] = benchmark::Counter(cpu_ms / static_cast<double>(state.iterations()));
}
// Twenty fixed iterations, each starting a fresh process.
BENCHMARK(BM_StartToHealthy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kelvra::weaver
