#pragma once
// The export controllers: one per signal, each holding the current
// configuration, the running exporter built from it (or none), counters of
// what was forwarded since the last configuration, and the last attempt.
//
// Received batches are handed over by the receivers (ingest/exporters.h) and
// put on a bounded queue; one forwarding thread per controller sends them,
// so ingestion never waits for the cloud. When the queue is full the oldest
// batch is dropped and counted. Configure and Shutdown cancel the export in
// flight and its retries: the controller's lock is held only while the
// exporter is taken, never during a transfer.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/timestamp.h"
#include "cloud/export_config.h"
#include "cloud/exporter.h"
#include "ingest/exporters.h"
#include "json/writer.h"

namespace kelvra::cloud {

struct ExportAttempt {
  Timestamp time;
  bool success = false;
  std::string error;  // omitted when empty; never holds the access token
};

struct ExportStatus {
  bool enabled = false;
  bool configured = false;  // an exporter is running
  std::string realm;
  std::vector<std::string> endpoints;
  bool access_token_configured = false;
  std::string access_token;  // "<redacted len=N>", never the token
  std::string timeout;       // duration text
  uint64_t exported_batches = 0;
  uint64_t exported_items = 0;
  uint64_t failed_batches = 0;
  uint64_t dropped_batches = 0;  // dropped from a full queue
  std::optional<ExportAttempt> last_export;
};

// The status record of a controller ("exportedDataPoints" or "exportedSpans"
// after the signal).
void WriteJson(json::Writer& w, const ExportStatus& status, Signal signal);
void WriteJson(json::Writer& w, const ExportAttempt& attempt);

// What the configuration refresher and the control service need of a controller.
class ExportConfigurator {
 public:
  virtual ~ExportConfigurator() = default;
  virtual ExporterConfig Config() const = 0;
  virtual Status Configure(ExporterConfig config) = 0;
};

struct ControllerOptions {
  // Base of realm-derived ingest URLs (see RealmIngestUrl); empty: the default.
  std::string ingest_base;
  RetryPolicy retry;
  // Batches waiting to be forwarded, at most this many and this many bytes
  // (a batch that arrived as JSON counts an estimate per item).
  size_t queue_batches = 32;
  size_t queue_bytes = 32u << 20;
  // The forwarding thread runs at a lower priority (nice 10) than ingestion.
  bool background_priority = true;
};

class ExportController : public ExportConfigurator {
 public:
  using Clock = std::chrono::steady_clock;

  ExportController(Signal signal, ControllerOptions options);
  ~ExportController() override;  // Shutdown
  ExportController(const ExportController&) = delete;
  ExportController& operator=(const ExportController&) = delete;

  Signal signal() const { return signal_; }

  // Builds the exporter for an enabled configuration first (its errors are
  // returned and nothing changes); then stores the normalised
  // configuration, installs the exporter, resets the counters, clears the
  // last attempt and the queue, and cancels the previous exporter.
  Status Configure(ExporterConfig config) override;
  ExporterConfig Config() const override;
  // Enabled and an exporter running.
  bool ExportEnabled() const;
  ExportStatus CurrentStatus() const;

  // Sends one export request synchronously through the running exporter and
  // records the attempt. Without an exporter: success, nothing recorded.
  Status Export(std::string_view protobuf, size_t item_count, Clock::time_point deadline = Clock::time_point::max());

  // Queues a batch for the forwarding thread. `protobuf` is called there.
  struct PendingBatch {
    std::function<const std::string&()> protobuf;
    size_t item_count = 0;
    size_t bytes = 0;  // counted against the queue's byte bound
  };
  void Enqueue(PendingBatch batch);

  // Sends the canary (a gauge named `metric_name`, or
  // "kelvra.brevane_exporter.test" when blank; traces: a fixed span)
  // through Export and returns the status after it with the export's error.
  std::pair<ExportStatus, Status> TestConnection(std::string_view metric_name, Clock::time_point deadline);

  // Removes the exporter (cancelling what it sends), empties the queue and
  // stops the forwarding thread. The configuration stays; later exports do
  // nothing. Further calls do nothing.
  void Shutdown();

 private:
  struct Current {
    std::shared_ptr<OtlpHttpExporter> exporter;
    uint64_t generation = 0;
  };
  Current Take() const;
  // Counts one export of `generation`; a result of a replaced exporter is dropped.
  void Record(uint64_t generation, const Status& result, size_t item_count);
  void ForwardLoop();

  const Signal signal_;
  const ControllerOptions options_;

  mutable std::mutex mu_;
  std::condition_variable queue_ready_;
  ExporterConfig config_;
  std::shared_ptr<OtlpHttpExporter> exporter_;
  uint64_t generation_ = 0;
  std::optional<ExportAttempt> last_export_;
  uint64_t exported_batches_ = 0;
  uint64_t exported_items_ = 0;
  uint64_t failed_batches_ = 0;
  uint64_t dropped_batches_ = 0;
  std::deque<PendingBatch> queue_;
  size_t queued_bytes_ = 0;
  bool shut_down_ = false;

  std::thread forwarder_;
};

class MetricsExportController final : public ExportController,
                                      public ingest::MetricsExporter,
                                      public ingest::MetricsForwarder,
                                      public ingest::ExportSwitch {
 public:
  explicit MetricsExportController(ControllerOptions options = {})
      : ExportController(Signal::kMetrics, std::move(options)) {}
  Status ExportMetrics(const ingest::MetricsBatch& batch) override;
  void ForwardMetrics(ingest::MetricsBatch batch) override;
  bool ExportEnabled() const override { return ExportController::ExportEnabled(); }
};

class TracesExportController final : public ExportController,
                                     public ingest::TracesExporter,
                                     public ingest::TracesForwarder,
                                     public ingest::ExportSwitch {
 public:
  explicit TracesExportController(ControllerOptions options = {})
      : ExportController(Signal::kTraces, std::move(options)) {}
  Status ExportTraces(const ingest::TracesBatch& batch) override;
  void ForwardTraces(ingest::TracesBatch batch) override;
  bool ExportEnabled() const override { return ExportController::ExportEnabled(); }
};

inline constexpr std::string_view kDefaultCanaryMetricName = "kelvra.brevane_exporter.test";
// The canary export requests of a connection test, at `now`.
std::string CanaryMetricsRequest(std::string_view metric_name, Timestamp now);
std::string CanaryTracesRequest(Timestamp now);

}  // namespace kelvra::cloud
