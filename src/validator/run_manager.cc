/*
 * Runs the external checker against a snapshot of stored telemetry and records the outcome in the
 * result store. Run starts a store run under a fresh id, snapshots the telemetry and hands both to
 * a detached thread running Execute. Execute locates the checker and starts it on two loopback
 * ports, then waits for its admin health check. It exports the snapshot's trace, metric and log
 * requests, asks the checker to stop, and collects its output lines into entities and statistics.
 * Each run has a RunControl through which Reset, CancelActiveRun and the destructor kill the
 * checker. The destructor waits for every run thread to finish.
 */
#include "validator/run_manager.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/strings.h"
#include "query/stats.h"
#include "validator/checker_admin.h"
#include "validator/checker_export.h"
#include "validator/checker_locator.h"
#include "validator/checker_output.h"
#include "validator/checker_process.h"
#include "validator/enrich.h"
#include "validator/normalize.h"
#include "validator/snapshot_requests.h"

namespace kelvra::validator {
namespace {

using std::chrono::milliseconds;

// Used when neither the options nor the environment give a positive health timeout.
constexpr std::chrono::seconds kDefaultHealthTimeout{90};
constexpr milliseconds kHealthPollInterval{100};
// Each health probe waits at most 1000 ms, or less when the deadline is nearer.
constexpr milliseconds kHealthRequestLimit{1000};
constexpr milliseconds kStopRequestLimit{2000};
// 2 << 20 is 2,097,152 bytes per output line and 512 << 10 is 524,288 per error line; longer lines
// go by length to the callbacks below, which log them.
constexpr size_t kMaxOutputLineBytes = 2 << 20;
constexpr size_t kMaxErrorLineBytes = 512 << 10;

// Wall time in Unix nanoseconds, used for run completion times and for normalizing output lines;
// it does not come from the store's injected clock.
Timestamp Now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// One run's cancellation: kills the checker once there is one.
class RunControl {
 public:
  // The flag is set under the same lock as Attach, so a checker attached after this call is killed
  // there, and one already attached is killed here.
  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (process_) process_->Kill();
  }
  bool Cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  // A run cancelled before its checker started kills it at once.
  void Attach(CheckerProcess* process) {
    std::lock_guard lock(mu_);
    process_ = process;
    if (cancelled_) process_->Kill();
  }
  // Runs when RunChecker returns, before its process object is destroyed, so a later Cancel has no
  // process to kill.
  void Detach() {
    std::lock_guard lock(mu_);
    process_ = nullptr;
  }

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  // Not owned; it points at RunChecker's process only between Attach and Detach.
  CheckerProcess* process_ = nullptr;
};

// Two ports that were free a moment ago, picked while both listeners are
// held, so they are never the same number. Errors name the port being picked.
StatusOr<std::pair<int, int>> PickTwoFreePorts() {
  // Both sockets stay bound until the loop ends, so the kernel cannot hand out the same port
  // twice. They are closed before returning, leaving both ports for the checker to bind.
  int fds[2] = {-1, -1};
  int ports[2] = {0, 0};
  const char* what[2] = {"pick validator OTLP port", "pick validator admin port"};
  Status status;
  // Stops at the first failure; the error names the port being picked and gives errno's text.
  for (int i = 0; i < 2 && status.ok(); ++i) {
    fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fds[i] < 0 || ::bind(fds[i], reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fds[i], 1) != 0 || ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      status = Status::Error(StrFormat("%s: listen tcp 127.0.0.1:0: %s", what[i], std::strerror(errno)));
    } else {
      ports[i] = ntohs(addr.sin_port);
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  if (!status.ok()) return status;
  return std::make_pair(ports[0], ports[1]);
}

// The checker's standard output as entities and statistics.
class OutputCollector {
 public:
  // Called from the stdout reader thread. A line that fails to parse is logged and dropped without
  // failing the run.
  void Line(std::string_view line) {
    auto normalized = NormalizeLine(line, Now());
    if (!normalized.ok()) {
      Logf("[validator] parse error: %s", normalized.status().message().c_str());
      return;
    }
    std::lock_guard lock(mu_);
    if (auto* entity = std::get_if<Entity>(&*normalized)) {
      std::string key = entity->key;
      // The key is copied before the entity is moved; a later line with the same key replaces the
      // earlier entity.
      entities_[std::move(key)] = std::move(*entity);
    } else if (auto* stats = std::get_if<WeaverStats>(&*normalized)) {
      // Only the last statistics line is kept. stats_seen_ lets RunChecker tell a checker that
      // never reported apart from one that reported empty statistics.
      stats_ = std::move(*stats);
      stats_seen_ = true;
    }
  }
  void TooLong(size_t length) {
    Logf("[validator] skipped an output line of %zu bytes (limit %zu)", length, kMaxOutputLineBytes);
  }
  bool stats_seen() const {
    std::lock_guard lock(mu_);
    return stats_seen_;
  }
  // Called only after both reader threads are joined; it moves the collected entities and
  // statistics out.
  std::pair<EntityTable, WeaverStats> Take() {
    std::lock_guard lock(mu_);
    return {std::move(entities_), std::move(stats_)};
  }

 private:
  mutable std::mutex mu_;
  EntityTable entities_;
  WeaverStats stats_;
  bool stats_seen_ = false;
};

struct CheckerResult {
  EntityTable entities;
  WeaverStats stats;
};

// A run that was cancelled: it ends without touching the store.
const Status& CancelledStatus() {
  // Execute checks control.Cancelled() itself rather than this status, so this status only ends
  // RunChecker early.
  static const Status cancelled = Status::Error("context canceled");
  return cancelled;
}

}  // namespace

// Parses an optionally signed sequence of number-unit pairs, such as "1h30m" or "1.5s", into
// nanoseconds. For "1m30s", the sum is 1 × 60e9 + 30 × 1e9 = 90e9 ns. A non-empty text with no
// number or unit after an optional sign fails.
std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only the whole text "0", after an optional sign, may lack a unit.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"ns", 1.0}, {"us", 1e3}, {"\xc2\xb5s", 1e3}, {"\xce\xbcs", 1e3},
      {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9},
  };
  double total = 0;
  while (!text.empty()) {
    size_t i = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, digits = true;
    }
    // A number needs at least one digit before or after the dot, so "." alone or a unit with no
    // number is rejected.
    if (!digits) return std::nullopt;
    const double number = std::strtod(std::string(text.substr(0, i)).c_str(), nullptr);
    text.remove_prefix(i);
    // The unit runs up to the next digit or dot, so in "1h30m" the first unit is "h".
    size_t unit_end = 0;
    while (unit_end < text.size() && !(text[unit_end] >= '0' && text[unit_end] <= '9') && text[unit_end] != '.')
      ++unit_end;
    const std::string_view unit = text.substr(0, unit_end);
    double scale = 0;
    for (const auto& [name, factor] : kUnits) {
      if (unit == name) scale = factor;
    }
    // An unknown unit, or a missing unit after a number, leaves scale at 0 and rejects the whole
    // text.
    if (scale == 0) return std::nullopt;
    total += number * scale;
    text.remove_prefix(unit_end);
  }
  // Totals that are not finite or exceed about 9.2e18 ns, near the int64 limit, are rejected
  // before the cast.
  if (!std::isfinite(total) || total > 9.2e18) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(negative ? -total : total));
}

std::chrono::nanoseconds HealthTimeoutFromEnv() {
  auto parsed = ParseDurationText(GetEnv("KELVRA_VALIDATOR_HEALTH_TIMEOUT"));
  // Zero, negative, missing or unparseable values fall back to 90 seconds.
  if (parsed && parsed->count() > 0) return *parsed;
  return kDefaultHealthTimeout;
}

struct Manager::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::shared_ptr<ResultStore> results, std::shared_ptr<store::Store> telemetry, ManagerOptions options)
      : results(std::move(results)), telemetry(std::move(telemetry)), options(std::move(options)) {
    // A default locator is installed, so Locate never calls an empty function.
    if (!this->options.locate_checker) this->options.locate_checker = [] { return LocateChecker(); };
  }

  std::string Locate() const { return options.locate_checker(); }
  std::chrono::nanoseconds HealthTimeout() const {
    // A caller-set option wins over the environment, which is read again on each run.
    return options.health_timeout ? *options.health_timeout : HealthTimeoutFromEnv();
  }

  void SetActive(const std::string& id, std::shared_ptr<RunControl> control) {
    std::lock_guard lock(mu);
    active_id = id;
    active_control = std::move(control);
  }
  // Only the run that is still active clears the slot, so a finishing thread whose run was
  // replaced or cancelled leaves the newer run's control alone.
  void ClearActive(const std::string& id) {
    std::lock_guard lock(mu);
    if (active_id != id) return;
    active_id.clear();
    active_control.reset();
  }
  // Takes the control out under mu and cancels it outside the lock; RunControl has its own mutex.
  void CancelActive() {
    std::shared_ptr<RunControl> control;
    {
      std::lock_guard lock(mu);
      control = std::move(active_control);
      active_id.clear();
    }
    if (control) control->Cancel();
  }

  void Execute(const std::string& id, const records::TelemetrySnapshot& snapshot, RunControl& control);
  StatusOr<CheckerResult> RunChecker(const std::string& path, const SnapshotRequests& requests, RunControl& control);

  const std::shared_ptr<ResultStore> results;
  const std::shared_ptr<store::Store> telemetry;
  ManagerOptions options;
  // Only increases, so each Run in this manager uses a new id: run-1, run-2 and so on.
  std::atomic<uint64_t> run_seq{0};

  std::mutex mu;  // guards the three below
  std::string active_id;
  std::shared_ptr<RunControl> active_control;
  // The number of detached run threads still alive; the destructor waits on threads_done until it
  // reaches zero.
  int running_threads = 0;
  std::condition_variable threads_done;
};

void Manager::Impl::Execute(const std::string& id, const records::TelemetrySnapshot& snapshot, RunControl& control) {
  // With nothing to check, the run completes with an empty result and the checker is never
  // started.
  if (snapshot.spans.empty() && snapshot.metrics.empty() && snapshot.logs.empty()) {
    results->CompleteRun(id, {}, {}, Now());
    return;
  }
  const std::string path = Locate();
  // The checker can vanish after Run found it; that case is recorded as a failed run, not as
  // disabled.
  if (path.empty()) {
    results->FailRun(id, kMessageCheckerNotFound, Now());
    return;
  }
  const SnapshotRequests requests = BuildSnapshotRequests(snapshot);
  auto result = RunChecker(path, requests, control);
  // Once the run is cancelled, it writes nothing to the store, whatever RunChecker returned.
  if (control.Cancelled()) return;
  if (!result.ok()) {
    results->FailRun(id, "validation failed: " + result.status().message(), Now());
    return;
  }
  // Entities from the checker are enriched from the same snapshot that was exported.
  EnrichValidationEntities(result->entities, snapshot.spans, snapshot.metrics, snapshot.logs);
  std::string note;
  // For example, 3 records left out by the request builder become the note "3 records with ids
  // that cannot be decoded were not checked" on the completion message.
  if (requests.skipped_records > 0)
    note = StrFormat("%zu records with ids that cannot be decoded were not checked", requests.skipped_records);
  results->CompleteRun(id, std::move(result->entities), std::move(result->stats), Now(), note);
}

StatusOr<CheckerResult> Manager::Impl::RunChecker(const std::string& path, const SnapshotRequests& requests,
                                                  RunControl& control) {
  auto ports = PickTwoFreePorts();
  if (!ports.ok()) return ports.status();
  const std::string otlp_address = StrFormat("127.0.0.1:%d", ports->first);
  const std::string admin_address = StrFormat("127.0.0.1:%d", ports->second);
  // The JSON lines format is what OutputCollector parses, one line at a time.
  const std::vector<std::string> args = {"registry",
                                         "live-check",
                                         "--format",
                                         "jsonl",
                                         "--otlp-grpc-port",
                                         std::to_string(ports->first),
                                         "--admin-port",
                                         std::to_string(ports->second),
                                         "--inactivity-timeout",
                                         "0"};
  auto started = CheckerProcess::Start(path, args, CheckerWorkingDir(path));
  if (!started.ok()) return started.status().Wrap("start weaver");
  CheckerProcess& process = **started;
  // If the run was cancelled before this point, Attach kills the new process at once.
  control.Attach(&process);
  struct Detach {
    RunControl& control;
    ~Detach() { control.Detach(); }
  } detach{control};

  OutputCollector output;
  ErrorLines errors;
  // Both pipes are drained on their own threads while this thread probes health and exports, so
  // the checker's writes to a full pipe do not wait on this thread.
  std::thread stdout_reader([&] {
    ReadLines(
        process.stdout_fd(), kMaxOutputLineBytes, [&](std::string_view line) { output.Line(line); },
        [&](size_t length) { output.TooLong(length); });
  });
  std::thread stderr_reader([&] {
    ReadLines(
        process.stderr_fd(), kMaxErrorLineBytes, [&](std::string_view line) { errors.Add(line); },
        [](size_t length) { Logf("[validator] skipped an error line of %zu bytes", length); });
  });
  // Joining may happen only once, and both stop() and the exit guard can reach it.
  bool readers_joined = false;
  auto join_readers = [&] {
    if (readers_joined) return;
    stdout_reader.join();
    stderr_reader.join();
    readers_joined = true;
  };
  // Asks the checker to stop, gives it the grace period, then kills it.
  struct Stopped {
    bool accepted = false;
    bool killed = false;
    ExitState exit;
  };
  // The stop request is sent only while the process is still running, and its acceptance later
  // allows exit code 1. After the grace period the process is killed and waited for up to an hour.
  auto stop = [&]() -> Stopped {
    Stopped stopped;
    if (!process.TryWait()) stopped.accepted = RequestCheckerStop(admin_address, kStopRequestLimit);
    auto exit = process.WaitFor(options.stop_grace);
    if (!exit) {
      stopped.killed = true;
      process.Kill();
      exit = process.WaitFor(std::chrono::hours(1));
    }
    stopped.exit = *exit;
    join_readers();
    return stopped;
  };
  struct JoinOnExit {
    std::function<void()> join;
    ~JoinOnExit() { join(); }
  } join_on_exit{[&] {
    if (!readers_joined) {
      process.Kill();
      join_readers();
    }
  }};

  // Health: until the deadline, unless the checker ends or the run is cancelled.
  const auto health_deadline = std::chrono::steady_clock::now() + HealthTimeout();
  bool healthy = false;
  while (!healthy) {
    if (control.Cancelled()) return CancelledStatus();
    // A checker that exits before becoming healthy ends the wait at once.
    if (process.TryWait()) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= health_deadline) break;
    const auto left = std::chrono::duration_cast<milliseconds>(health_deadline - now);
    // Each probe gets the time left, capped at 1000 ms and at least 1 ms. With 300 ms left, the
    // probe gets 300 ms, and a failed probe then sleeps 100 ms.
    healthy = CheckerHealthy(admin_address, std::max(milliseconds(1), std::min(kHealthRequestLimit, left)));
    if (!healthy) std::this_thread::sleep_for(std::min(kHealthPollInterval, left));
  }
  if (!healthy) {
    // Whether the checker had already exited is read before stop(), because stop waits on the
    // process and may kill it.
    const std::optional<ExitState> exited = process.TryWait();
    stop();
    if (control.Cancelled()) return CancelledStatus();
    // A startup error prefers the checker's stderr summary, then its exit state, then the timeout.
    if (std::string summary = errors.Summary(); !summary.empty())
      return Status::Error("validator startup failed: " + summary);
    if (exited) return Status::Error("validator startup failed: " + exited->Text());
    return Status::Error("validator health check timed out");
  }

  auto exporter = CheckerExport::Connect(otlp_address);
  if (!exporter.ok()) {
    stop();
    return exporter.status().Wrap("connect to weaver");
  }
  // Traces, then metrics, then logs are exported in that order; each label names its step in a
  // wrapped error.
  const std::pair<const std::vector<std::string>*, std::pair<ExportSignal, const char*>> batches[] = {
      {&requests.traces, {ExportSignal::kTraces, "export traces"}},
      {&requests.metrics, {ExportSignal::kMetrics, "export metrics"}},
      {&requests.logs, {ExportSignal::kLogs, "export logs"}},
  };
  for (const auto& [list, signal] : batches) {
    for (const std::string& request : *list) {
      // Cancellation is checked before every request, so a cancel takes effect between requests.
      if (control.Cancelled()) return CancelledStatus();
      if (Status s = (*exporter)->Export(signal.first, request, options.export_timeout); !s.ok()) {
        stop();
        return s.Wrap(signal.second);
      }
    }
  }

  const Stopped stopped = stop();
  if (control.Cancelled()) return CancelledStatus();
  // Needing a kill after the stop request counts as failure, even if the output was complete.
  if (stopped.killed)
    return Status::Error(StrFormat("weaver did not exit within %lldms of being asked to stop",
                                   static_cast<long long>(options.stop_grace.count())));
  const ExitState& exit = stopped.exit;
  // Exit code 0 is normal, and code 1 is accepted only when the stop request was accepted. An exit
  // by signal is never normal; code 1 after a refused stop request fails with the exit text.
  const bool normal_end = !exit.signalled && (exit.code == 0 || (exit.code == 1 && stopped.accepted));
  if (!normal_end) return Status::Error("weaver exit: " + exit.Text());
  // Without a statistics line the run fails, even if entities arrived.
  if (!output.stats_seen()) return Status::Error("weaver ended without reporting its statistics");
  auto [entities, stats] = output.Take();
  return CheckerResult{std::move(entities), std::move(stats)};
}

Manager::Manager(std::shared_ptr<ResultStore> results, std::shared_ptr<store::Store> telemetry, ManagerOptions options)
    : impl_(std::make_shared<Impl>(std::move(results), std::move(telemetry), std::move(options))) {}

Manager::~Manager() {
  // Cancelling first kills a running checker so its thread can finish; the wait then blocks until
  // every detached run thread has decremented running_threads.
  impl_->CancelActive();
  std::unique_lock lock(impl_->mu);
  impl_->threads_done.wait(lock, [this] { return impl_->running_threads == 0; });
}

void Manager::Start() {
  // Start only sets the initial status from whether a checker can be found; it runs nothing.
  if (impl_->Locate().empty()) {
    impl_->results->SetRuntimeStatus(RuntimeStatus::kDisabled, kMessageCheckerNotFound);
  } else {
    impl_->results->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);
  }
}

validator::Summary Manager::Run(const Context&) {
  // Without a checker the active run is cancelled and the store is disabled, which also drops its
  // result.
  if (impl_->Locate().empty()) {
    impl_->CancelActive();
    impl_->results->SetRuntimeStatus(RuntimeStatus::kDisabled, kMessageCheckerNotFound);
    return impl_->results->Summary();
  }
  // A checker that can be found again re-enables a disabled store before the start.
  if (impl_->results->Summary().status == RuntimeStatus::kDisabled)
    impl_->results->SetRuntimeStatus(RuntimeStatus::kIdle, kMessageNotRunYet);

  const std::string id = "run-" + std::to_string(++impl_->run_seq);
  validator::Summary started = impl_->results->StartRun(id, Now());
  // When StartRun refuses, for example run-2 while run-1 is active, the caller gets that summary
  // naming run-1 and no thread starts; the consumed sequence number is not reused.
  if (started.active_run_id != id || started.status != RuntimeStatus::kRunning) return started;

  // The snapshot and the control are shared with the thread, which outlives this call.
  auto snapshot = std::make_shared<records::TelemetrySnapshot>(query::SnapshotTelemetry(*impl_->telemetry));
  auto control = std::make_shared<RunControl>();
  impl_->SetActive(id, control);
  {
    std::lock_guard lock(impl_->mu);
    // Counted before the thread is launched, so the destructor cannot see zero while a thread is
    // still being started.
    ++impl_->running_threads;
  }
  // The thread holds impl by shared pointer, so Impl stays alive through the thread's last step.
  std::thread([impl = impl_, id, snapshot, control] {
    impl->Execute(id, *snapshot, *control);
    impl->ClearActive(id);
    std::lock_guard lock(impl->mu);
    --impl->running_threads;
    impl->threads_done.notify_all();
  }).detach();
  // Returns a fresh summary, which the run thread may already have changed.
  return impl_->results->Summary();
}

void Manager::Reset() {
  // Cancelling first means the killed run writes nothing, and Clear empties the active id, so any
  // late completion for it is refused.
  impl_->CancelActive();
  impl_->results->Clear();
}

void Manager::MarkTelemetryChanged(Timestamp at) { impl_->results->MarkTelemetryChanged(at); }

void Manager::CancelActiveRun() { impl_->CancelActive(); }

}  // namespace kelvra::validator
