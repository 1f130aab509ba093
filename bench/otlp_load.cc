// Load generator for a running kelvra: sends one pre-encoded trace batch
// (512 representative spans by default; --signal logs sends log records,
// --signal metrics metric data points; --encoding json sends the spans as
// OTLP/JSON) over OTLP/HTTP or OTLP/gRPC on N connections, each sending its
// next batch as soon as the previous one is answered, and prints records per
// second.
// With --pid it also prints the server's CPU time over the run; with
// --decode-baseline the decode cost of the same batch, for a ratio measured
// on the same machine, twice:
//  - "one thread": one thread decodes into fresh records and frees them at
//    once, so the allocator hands the same memory back every time and all of
//    it stays in the cache. No receiver can do that: it keeps the newest
//    records, so what it writes into (new or refilled) was last touched
//    thousands of records ago.
//  - "as stored": as many threads as connections decode at the same time,
//    and together keep the newest --decode-keep records (the store's
//    capacity); once full, each decode refills the records of the oldest
//    batch, as the server refills what its store pushed out. Same decoder,
//    same allocator, the memory a full store touches: the fair measure of
//    what ingest costs beyond decoding.
//
//   otlp_load --protocol http --target 127.0.0.1:4318 --connections 4 --seconds 10 --pid 1234

#include <arpa/inet.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "otlp/decode.h"
#include "otlp/encode.h"
#include "representative_json.h"
#include "representative_logs.h"
#include "representative_metrics.h"
#include "representative_spans.h"

namespace kelvra {
namespace {

// The newest decoded records, oldest batch first, up to `keep` of them.
struct DecodedBatches {
  size_t keep = 0;
  size_t records = 0;
  std::deque<std::vector<records::Span>> spans;
  std::deque<std::vector<records::LogRecord>> logs;
  std::deque<std::vector<records::MetricDataPoint>> metrics;
};

// What a run sends: representative spans, log records or metric points.
struct LoadSignal {
  const char* records;  // "spans", "logs" or "points", for the report
  const char* record;   // "span", "log record" or "point"
  const char* http_path;
  const char* grpc_method;
  const char* content_type;
  std::string (*encode)(int size);  // one pre-encoded request
  // Records decoded (0 when it fails); they are kept in `kept` when given.
  size_t (*decode)(const std::string& batch, DecodedBatches* kept);
};

// Decodes `batch` with `decode` and returns how many records it gave (0 when
// it failed). With `kept`, the records are kept there, and once it holds its
// limit the oldest batch is taken out and refilled by the decode, as the
// server refills the records its store pushed out; without, they are freed
// at once.
template <typename Record, typename Decode>
size_t DecodeKeeping(Decode decode, const std::string& batch, DecodedBatches* kept,
                     std::deque<std::vector<Record>> DecodedBatches::*batches) {
  if (kept == nullptr || kept->keep == 0) {
    auto decoded = decode(batch, nullptr);
    return decoded.ok() ? decoded->size() : 0;
  }
  auto& queue = kept->*batches;
  std::vector<Record> reuse;
  if (kept->records >= kept->keep && !queue.empty()) {
    reuse = std::move(queue.front());
    queue.pop_front();
    kept->records -= reuse.size();
  }
  auto decoded = decode(batch, &reuse);
  if (!decoded.ok()) return 0;
  const size_t count = decoded->size();
  kept->records += count;
  queue.push_back(std::move(*decoded));
  return count;
}

constexpr const char* kProtobuf = "application/x-protobuf";

const LoadSignal kTracesLoad{"spans",
                             "span",
                             "/v1/traces",
                             "/opentelemetry.proto.collector.trace.v1.TraceService/Export",
                             kProtobuf,
                             [](int size) { return otlp::EncodeTracesProto(otlp::RepresentativeSpans(size)); },
                             [](const std::string& batch, DecodedBatches* kept) {
                               return DecodeKeeping(otlp::DecodeTracesProto, batch, kept, &DecodedBatches::spans);
                             }};
const LoadSignal kTracesJsonLoad{
    "spans",
    "span",
    "/v1/traces",
    nullptr,
    "application/json",
    [](int size) { return otlp::RepresentativeSpansJson(otlp::RepresentativeSpans(size)); },
    [](const std::string& batch, DecodedBatches* kept) {
      return DecodeKeeping(otlp::DecodeTracesJson, batch, kept, &DecodedBatches::spans);
    }};
const LoadSignal kLogsLoad{"logs",
                           "log record",
                           "/v1/logs",
                           "/opentelemetry.proto.collector.logs.v1.LogsService/Export",
                           kProtobuf,
                           [](int size) { return otlp::EncodeLogsProto(otlp::RepresentativeLogs(size)); },
                           [](const std::string& batch, DecodedBatches* kept) {
                             return DecodeKeeping(otlp::DecodeLogsProto, batch, kept, &DecodedBatches::logs);
                           }};
const LoadSignal kMetricsLoad{"points",
                              "point",
                              "/v1/metrics",
                              "/opentelemetry.proto.collector.metrics.v1.MetricsService/Export",
                              kProtobuf,
                              [](int size) { return otlp::EncodeMetricsProto(otlp::RepresentativeMetricPoints(size)); },
                              [](const std::string& batch, DecodedBatches* kept) {
                                return DecodeKeeping(otlp::DecodeMetricsProto, batch, kept, &DecodedBatches::metrics);
                              }};

// utime + stime of a process, in seconds; negative when unreadable.
double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One keep-alive connection posting the batch again and again.
void HttpWorker(const std::string& host, int port, const std::string& request, std::atomic<bool>& stop,
                std::atomic<uint64_t>& batches, std::atomic<uint64_t>& failures) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "connect %s:%d failed\n", host.c_str(), port);
    failures++;
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buf;
  char chunk[4096];
  while (!stop.load(std::memory_order_relaxed)) {
    if (!WriteAll(fd, request)) break;
    // Status line, headers, then Content-Length bytes of body.
    size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      buf.append(chunk, static_cast<size_t>(n));
    }
    {
      size_t length = 0;
      size_t cl = buf.find("Content-Length: ");
      if (cl != std::string::npos && cl < head_end) length = std::stoul(buf.substr(cl + 16));
      while (buf.size() < head_end + 4 + length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) goto done;
        buf.append(chunk, static_cast<size_t>(n));
      }
      (StartsWith(buf, "HTTP/1.1 200") ? batches : failures)++;
      buf.erase(0, head_end + 4 + length);
    }
  }
done:
  ::close(fd);
}

// One gRPC connection (its own channel) exporting the batch again and again.
void GrpcWorker(const std::string& target, const std::string& method, int index, const std::string& batch,
                std::atomic<bool>& stop, std::atomic<uint64_t>& batches, std::atomic<uint64_t>& failures) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt("kelvra.load.connection", index);  // keeps the connections apart
  args.SetMaxReceiveMessageSize(-1);
  auto channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  grpc::GenericStub stub(channel);
  grpc::Slice slice(batch);
  while (!stop.load(std::memory_order_relaxed)) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer response;
    std::promise<grpc::Status> done;
    stub.UnaryCall(&ctx, method, grpc::StubOptions(), &request, &response,
                   [&done](grpc::Status s) { done.set_value(std::move(s)); });
    grpc::Status status = done.get_future().get();
    if (status.ok()) {
      batches++;
    } else {
      failures++;
      if (failures.load() == 1) std::fprintf(stderr, "gRPC export failed: %s\n", status.error_message().c_str());
    }
  }
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The same batch decoded again and again for two seconds on each of
// `threads` threads at once, each keeping (and refilling) the newest
// `keep` / `threads` records (0: none, each batch is freed right after
// decoding). Returns CPU
// microseconds per record over all threads, or 0 when it does not decode.
// The kept records are freed outside the measured time.
double DecodeCpuPerRecord(const LoadSignal& signal, const std::string& batch, int records_per_batch, int threads,
                          size_t keep) {
  std::atomic<bool> failed{false};
  std::vector<double> cpu(threads, 0.0);
  std::vector<uint64_t> decoded(threads, 0);
  std::vector<DecodedBatches> kept(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    kept[t].keep = keep / threads;
    workers.emplace_back([&, t] {
      const std::string own = batch;  // no sharing of the input's cache lines between threads
      const auto start = std::chrono::steady_clock::now();
      const double cpu_before = ThreadCpuSeconds();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        if (signal.decode(own, &kept[t]) != static_cast<size_t>(records_per_batch)) {
          failed = true;
          break;
        }
        decoded[t] += records_per_batch;
      }
      cpu[t] = ThreadCpuSeconds() - cpu_before;
    });
  }
  for (auto& w : workers) w.join();
  double total_cpu = 0;
  uint64_t total_decoded = 0;
  for (int t = 0; t < threads; ++t) {
    total_cpu += cpu[t];
    total_decoded += decoded[t];
  }
  if (failed || total_decoded == 0) return 0;
  return total_cpu * 1e6 / total_decoded;
}

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  using namespace kelvra;
  std::string protocol = "http";
  std::string target;
  int connections = 1;
  double seconds = 10;
  int batch_size = 512;
  int pid = 0;
  bool decode_baseline = false;
  size_t decode_keep = 10000;
  CLI::App app{"Sends OTLP trace or log batches to a running kelvra and prints records per second."};
  app.add_option("--protocol", protocol, "http or grpc")->check(CLI::IsMember({"http", "grpc"}));
  std::string signal_name = "traces";
  app.add_option("--signal", signal_name, "traces, logs or metrics")
      ->check(CLI::IsMember({"traces", "logs", "metrics"}));
  std::string encoding = "protobuf";
  app.add_option("--encoding", encoding, "protobuf, or json (traces over HTTP)")
      ->check(CLI::IsMember({"protobuf", "json"}));
  app.add_option("--target", target, "host:port of the receiver (default 127.0.0.1:4318 / :4317)");
  app.add_option("--connections", connections, "parallel connections")->check(CLI::PositiveNumber);
  app.add_option("--seconds", seconds, "length of the run")->check(CLI::PositiveNumber);
  app.add_option("--batch", batch_size, "records per batch")->check(CLI::PositiveNumber);
  app.add_option("--pid", pid, "server process whose CPU time to report");
  app.add_flag("--decode-baseline", decode_baseline,
               "also measure decode-only CPU of the same batch: one thread freeing each batch at once, and one "
               "thread per connection keeping the newest --decode-keep records and refilling the oldest, as the "
               "server does");
  app.add_option("--decode-keep", decode_keep, "records the as-stored decode baseline keeps (the store's capacity)");
  CLI11_PARSE(app, argc, argv);
  if (target.empty()) target = protocol == "http" ? "127.0.0.1:4318" : "127.0.0.1:4317";

  if (encoding == "json" && (signal_name != "traces" || protocol != "http")) {
    std::fprintf(stderr, "Error: --encoding json sends traces over HTTP only\n");
    return 1;
  }
  const LoadSignal& signal = signal_name == "logs"      ? kLogsLoad
                             : signal_name == "metrics" ? kMetricsLoad
                             : encoding == "json"       ? kTracesJsonLoad
                                                        : kTracesLoad;
  const std::string batch = signal.encode(batch_size);
  const std::string host = target.substr(0, target.rfind(':'));
  const int port = std::stoi(target.substr(target.rfind(':') + 1));
  const std::string http_request =
      StrFormat("POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n", signal.http_path,
                target.c_str(), signal.content_type, batch.size()) +
      batch;

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> batches{0}, failures{0};
  const double server_cpu_before = pid ? ProcessCpuSeconds(pid) : -1;
  const double own_cpu_before = OwnCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < connections; ++i) {
    if (protocol == "http") {
      workers.emplace_back(HttpWorker, host, port, std::cref(http_request), std::ref(stop), std::ref(batches),
                           std::ref(failures));
    } else {
      workers.emplace_back(GrpcWorker, target, std::string(signal.grpc_method), i, std::cref(batch), std::ref(stop),
                           std::ref(batches), std::ref(failures));
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& w : workers) w.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double server_cpu = pid ? ProcessCpuSeconds(pid) - server_cpu_before : -1;
  const double own_cpu = OwnCpuSeconds() - own_cpu_before;

  const double records_per_second = batches.load() * batch_size / elapsed;
  const char* unit = signal.records;
  std::printf(
      "protocol=%s encoding=%s connections=%d batch=%d bytes=%zu: %.0f %s/s (%llu batches, %llu failed, %.1f s)\n",
      protocol.c_str(), encoding.c_str(), connections, batch_size, batch.size(), records_per_second, unit,
      static_cast<unsigned long long>(batches.load()), static_cast<unsigned long long>(failures.load()), elapsed);
  const double server_us_per_record = batches.load() ? server_cpu * 1e6 / (batches.load() * batch_size) : 0.0;
  if (server_cpu >= 0) {
    std::printf("server CPU %.2f s (%.2f cores), %.2f us per %s\n", server_cpu, server_cpu / elapsed,
                server_us_per_record, signal.record);
  }
  std::printf("load generator CPU %.2f s (%.2f cores)\n", own_cpu, own_cpu / elapsed);
  if (decode_baseline) {
    // Measured after the load, while the machine is in the same state.
    const auto report = [&](const char* how, double decode_us) {
      std::printf("decode only, %s: %.2f us CPU per %s (%.0f %s/s)", how, decode_us, signal.record,
                  decode_us > 0 ? 1e6 / decode_us : 0.0, unit);
      if (server_cpu >= 0 && decode_us > 0 && batches.load()) {
        std::printf("; server CPU per %s / decode = %.2f", signal.record, server_us_per_record / decode_us);
      }
      std::printf("\n");
    };
    report("one thread", DecodeCpuPerRecord(signal, batch, batch_size, 1, 0));
    const std::string as_stored = StrFormat("as stored (%d threads, newest %zu kept)", connections, decode_keep);
    report(as_stored.c_str(), DecodeCpuPerRecord(signal, batch, batch_size, connections, decode_keep));
  }
  return failures.load() ? 1 : 0;
}
