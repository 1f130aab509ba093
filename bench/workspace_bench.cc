// The workspace routes' work: the dashboard preview of a 50-chart spec over
// full metric buffers (full_store.h), and the audit score over a workspace of
// 50000 source files. Each sits beside a baseline measured in the same run:
// one copy of the metric buffer, and a plain walk that stats every entry.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/api.h"
#include "api/json_response.h"
#include "audit/resolver.h"
#include "dashboards/preview.h"
#include "full_store.h"
#include "json/writer.h"
#include "net/http_server.h"
#include "net/router.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

// A scratch directory removed at exit.
class Scratch {
 public:
  explicit Scratch(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    root_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Two specs of 50 charts over the full store's 10 metrics from 5 services.
// kSliced: each chart shows one metric of one service (by service.name or
// qx_service, some with a route filter, a negated route or a percentile), so
// together they preview the whole buffer about once. kUnfiltered: each chart
// takes a whole metric, so the preview stops at its 50000-point budget.
enum SpecKind { kSliced = 0, kUnfiltered = 1 };

std::string FiftyChartSpec(SpecKind kind) {
  const char* services[] = {"checkout-api", "cart", "payments", "inventory", "frontend"};
  const char* sliced[] = {
      "data('app.metric.%d', filter=filter('service.name', '%s')).sum().publish()",
      "data('app.metric.%d', filter=filter('qx_service', '%s')).mean().publish()",
      "data('app.metric.%d', filter=filter('service.name', '%s') and filter('http.route', '/route/1', '/route/3')).publish()",
      "data('app.metric.%d', filter=filter('service.name', '%s') and not filter('http.route', '/route/2')).publish()",
      "data('app.metric.%d', filter=filter('service.name', '%s')).percentile(pct=99).publish()",
  };
  std::string charts;
  for (int i = 0; i < 50; ++i) {
    char program[256];
    if (kind == kSliced) {
      snprintf(program, sizeof program, sliced[i % 5], i % 10, services[i / 10]);
    } else {
      snprintf(program, sizeof program, "data('app.metric.%d').publish()", i % 10);
    }
    if (!charts.empty()) charts += ",";
    charts += R"({"label":"C","title":"Chart","chartType":"time_series","programText":")" + std::string(program) +
              R"(","layout":{"column":0,"row":0,"width":6,"height":2}})";
  }
  return R"({"schemaVersion":1,"groups":[{"name":"G","dashboards":[{"name":"D","charts":[)" + charts + "]}]}]}";
}

const std::string& PreviewWorkspace(SpecKind kind) {
  static Scratch sliced("kelvra-bench-preview");
  static Scratch unfiltered("kelvra-bench-preview");
  static const bool written = [] {
    for (SpecKind k : {kSliced, kUnfiltered}) {
      const std::string& root = k == kSliced ? sliced.root() : unfiltered.root();
      fs::create_directories(root + "/.observe");
      std::ofstream(root + "/.observe/dashboards.preview.json") << FiftyChartSpec(k);
    }
    return true;
  }();
  (void)written;
  return kind == kSliced ? sliced.root() : unfiltered.root();
}

void BM_SnapshotMetrics(benchmark::State& state) {
  const store::Store& store = store::FullStore();
  for (auto _ : state) benchmark::DoNotOptimize(store.SnapshotMetrics());
}
BENCHMARK(BM_SnapshotMetrics)->Unit(benchmark::kMillisecond);

// The preview alone, without its JSON.
void BM_DashboardPreviewBuild(benchmark::State& state) {
  dashboards::Resolver resolver(store::FullStoreShared(),
                                dashboards::Config{PreviewWorkspace(SpecKind(state.range(0))), ""});
  for (auto _ : state) benchmark::DoNotOptimize(resolver.Build());
}
BENCHMARK(BM_DashboardPreviewBuild)->ArgName("unfiltered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The JSON alone, into a buffer kept between iterations (no page faults of
// a fresh 16 MiB string).
void BM_DashboardPreviewJsonOnly(benchmark::State& state) {
  dashboards::Resolver resolver(store::FullStoreShared(),
                                dashboards::Config{PreviewWorkspace(SpecKind(state.range(0))), ""});
  const dashboards::PreviewResponse preview = resolver.Build();
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::Writer w(out);
    dashboards::WriteJson(w, preview);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_DashboardPreviewJsonOnly)->ArgName("unfiltered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What GET /api/dashboards/preview does: build, then encode.
void BM_DashboardPreview(benchmark::State& state) {
  dashboards::Resolver resolver(store::FullStoreShared(),
                                dashboards::Config{PreviewWorkspace(SpecKind(state.range(0))), ""});
  size_t bytes = 0;
  int64_t points = 0;
  for (auto _ : state) {
    const dashboards::PreviewResponse preview = resolver.Build();
    std::string out;
    json::Writer w(out);
    dashboards::WriteJson(w, preview);
    bytes = out.size();
    points = 0;
    for (const auto& panel : preview.groups.at(0).dashboards.at(0).panels) {
      for (const auto& g : panel.metrics) points += g.data_point_count;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["response_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_DashboardPreview)->ArgName("unfiltered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr int kDirs = 500;
constexpr int kFilesPerDir = 100;  // 50000 files

// 500 folders of 100 source files, all older than the report; a node_modules
// folder the walk skips.
const std::string& AuditWorkspace() {
  static Scratch scratch("kelvra-bench-audit");
  static const bool written = [] {
    const std::string& root = scratch.root();
    const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
    for (int d = 0; d < kDirs; ++d) {
      const std::string dir = root + "/src/pkg" + std::to_string(d);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        const int fd = open((dir + "/file" + std::to_string(f) + ".go").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        futimens(fd, old);
        close(fd);
      }
    }
    fs::create_directories(root + "/node_modules/dep");
    fs::create_directories(root + "/.observe");
    std::ofstream(root + "/.observe/otel-audit.json")
        << R"({"schema_version":2,"kind":"otel-audit","meta":{"service_name":"svc","status":"Pass"},)"
           R"("current_instrumentation":{"spans":[1]},"findings":[]})";
    return true;
  }();
  (void)written;
  return scratch.root();
}

// Arg 0: nothing changed since the report, so the walk covers the whole
// tree (it stops at its 50000-entry budget). Arg 1: the first file the walk
// reaches changed after the report.
void BM_AuditScore(benchmark::State& state) {
  const std::string& root = AuditWorkspace();
  const std::string first = root + "/src/pkg0/file0.go";
  const timespec when[2] = {{state.range(0) == 1 ? 2'000'000'000 : 1'600'000'000, 0},
                            {state.range(0) == 1 ? 2'000'000'000 : 1'600'000'000, 0}};
  utimensat(AT_FDCWD, first.c_str(), when, 0);
  audit::Resolver resolver(audit::Config{root, ""});
  bool stale = false;
  for (auto _ : state) {
    const audit::Report report = resolver.Build();
    stale = report.stale;
    benchmark::DoNotOptimize(report);
  }
  state.counters["stale"] = stale ? 1 : 0;
}
BENCHMARK(BM_AuditScore)->ArgName("changed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The baseline: every entry of the same tree visited and stat'ed.
void BM_PlainTreeWalk(benchmark::State& state) {
  const std::string& root = AuditWorkspace();
  for (auto _ : state) {
    int64_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st;
      lstat(it->path().c_str(), &st);
      ++entries;
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_PlainTreeWalk)->Unit(benchmark::kMillisecond);

// --- The same work through the real HTTP server, over a keep-alive
// connection as the UI uses it; the client reads and discards the body.

class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }

  // Sends a GET and reads the whole answer; its status and body size (-1 on
  // a broken answer).
  std::pair<int, int64_t> Get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {0, -1};
    std::string head;
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {0, -1};
    }
    head = buffered_.substr(0, end);
    buffered_.erase(0, end + 4);
    const int status = std::atoi(head.c_str() + 9);
    const size_t length_at = head.find("Content-Length: ");
    if (length_at != std::string::npos) {
      const int64_t length = std::atoll(head.c_str() + length_at + 16);
      return Skip(static_cast<size_t>(length)) ? std::pair<int, int64_t>{status, length}
                                               : std::pair<int, int64_t>{0, -1};
    }
    int64_t total = 0;  // chunked
    for (;;) {
      while ((end = buffered_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return {0, -1};
      }
      const size_t size = std::strtoul(buffered_.c_str(), nullptr, 16);
      buffered_.erase(0, end + 2);
      if (!Skip(size + 2)) return {0, -1};
      if (size == 0) return {status, total};
      total += static_cast<int64_t>(size);
    }
  }

 private:
  bool Fill() {
    char chunk[256 * 1024];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  bool Skip(size_t n) {
    while (buffered_.size() < n) {
      n -= buffered_.size();
      buffered_.clear();
      if (!Fill()) return false;
    }
    buffered_.erase(0, n);
    return true;
  }

  int fd_ = -1;
  std::string buffered_;
};

// The REST API over the full store and both workspaces, plus the preview
// encoded the way every other JSON route encodes its body (in one string),
// for comparison.
struct ApiServer {
  net::Router router;
  std::unique_ptr<net::HttpServer> server;
};

int ApiPort(SpecKind kind) {
  static std::unique_ptr<ApiServer> servers[2];
  std::unique_ptr<ApiServer>& api = servers[kind];
  if (!api) {
    api = std::make_unique<ApiServer>();
    api::ApiOptions options;
    options.dashboards = {PreviewWorkspace(kind), ""};
    options.audit = {AuditWorkspace(), ""};
    api::Register(api->router, store::FullStoreShared(), std::move(options));
    auto previews = std::make_shared<dashboards::Resolver>(store::FullStoreShared(),
                                                           dashboards::Config{PreviewWorkspace(kind), ""});
    api->router.Handle("GET /bench/preview-whole-body", [previews](net::Request& r, net::ResponseWriter& w) {
      const dashboards::PreviewResponse preview = previews->Build();
      api::WriteJson(r, w, [&](json::Writer& out) { dashboards::WriteJson(out, preview); });
    });
    api->server = std::make_unique<net::HttpServer>("127.0.0.1:0", api->router.AsHandler());
    if (!api->server->Listen().ok() || !api->server->Serve().ok()) std::abort();
  }
  return api->server->port();
}

void RouteBenchmark(benchmark::State& state, const std::string& target, SpecKind kind = kSliced) {
  Connection connection(ApiPort(kind));
  int64_t bytes = 0;
  for (auto _ : state) {
    const auto [status, size] = connection.Get(target);
    if (status != 200) {
      state.SkipWithError("request failed");
      return;
    }
    bytes = size;
  }
  state.counters["response_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_Route_Health(benchmark::State& state) { RouteBenchmark(state, "/api/health"); }
void BM_Route_DashboardPreview(benchmark::State& state) {
  RouteBenchmark(state, "/api/dashboards/preview", SpecKind(state.range(0)));
}
void BM_Route_DashboardPreviewWholeBody(benchmark::State& state) {
  RouteBenchmark(state, "/bench/preview-whole-body", SpecKind(state.range(0)));
}
// The audit workspace as BM_AuditScore left it (nothing changed: the whole walk).
void BM_Route_AuditScore(benchmark::State& state) {
  const timespec old[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  utimensat(AT_FDCWD, (AuditWorkspace() + "/src/pkg0/file0.go").c_str(), old, 0);
  RouteBenchmark(state, "/api/audit/score");
}
BENCHMARK(BM_Route_Health)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Route_DashboardPreview)
    ->ArgName("unfiltered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Route_DashboardPreviewWholeBody)
    ->ArgName("unfiltered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Route_AuditScore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kelvra
