/*
 * Holds one signal's export configuration and its OTLP HTTP exporter, and forwards ingested
 * batches to it through a bounded queue drained by a background thread. Configure builds the new
 * exporter outside the lock, swaps it in under mu_, bumps generation_, clears the counters and the
 * queue, then shuts the old exporter down. Record drops results whose generation is no longer
 * current, so an export started on a replaced exporter never touches the new counters. Enqueue
 * evicts the oldest batches to stay within the batch and byte bounds, and ForwardLoop sends one
 * batch at a time. Shutdown, which the destructor also runs, stops forwarding and joins the
 * thread; a second call returns at once.
 */
#include "cloud/controller.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/logger.h"
#include "base/strings.h"
#include "otlp/encode.h"
#include "records/records.h"

namespace kelvra::cloud {
namespace {

// The nice value of the forwarding threads.
constexpr int kForwardingNice = 10;

// A batch that arrived as JSON holds records, not bytes: count this much per item.
constexpr size_t kEstimatedBytesPerItem = 512;

// Wall-clock time in nanoseconds since the Unix epoch.
Timestamp Now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

// The resource shared by the metrics and traces canaries.
records::Resource CanaryResource() {
  json::Object attributes;
  attributes.Set("service.name", "kelvra");
  attributes.Set("telemetry.source", "kelvra");
  return records::Resource{"kelvra", json::MakeAttributes(std::move(attributes)), ""};
}

template <typename Batch>
ExportController::PendingBatch Pending(Batch batch) {
  const size_t held = batch.ProtobufBytesHeld();
  const size_t items = batch.ItemCount();
  auto shared = std::make_shared<const Batch>(std::move(batch));
  return ExportController::PendingBatch{[shared]() -> const std::string& { return shared->Protobuf(); }, items,
                                        held > 0 ? held : items* kEstimatedBytesPerItem};
}

}  // namespace

// One gauge point with value 1, encoded as an OTLP metrics protobuf.
std::string CanaryMetricsRequest(std::string_view metric_name, Timestamp now) {
  json::Object attributes;
  attributes.Set("source", "kelvra");
  attributes.Set("probe", "brevane_exporter_test");
  records::MetricDataPoint point;
  point.name = std::string(metric_name);
  point.description = "Kelvra Brevane metrics exporter connectivity canary";
  point.unit = "1";
  point.type = "gauge";
  point.timestamp = now;
  point.value = 1;
  point.attributes = json::MakeAttributes(std::move(attributes));
  point.resource = CanaryResource();
  point.scope = records::Scope{"kelvra.brevane_exporter", "0.1.0", ""};
  return otlp::EncodeMetricsProto({point});
}

std::string CanaryTracesRequest(Timestamp now) {
  records::Span span;
  // Fixed ids, so every traces canary carries the same trace and span.
  span.trace_id = "0102030405060708090a0b0c0d0e0f10";
  span.span_id = "0102030405060708";
  span.name = "kelvra.brevane_exporter.test";
  span.kind = records::SpanKind::kInternal;
  span.start_time = now;
  span.end_time = now;
  span.resource = CanaryResource();
  span.scope = records::Scope{"kelvra.brevane_traces_exporter", "0.1.0", ""};
  std::vector<records::Span> spans;
  spans.push_back(std::move(span));
  return otlp::EncodeTracesProto(spans);
}

// error is written only when it is non-empty, which is the case only for failed attempts.
void WriteJson(json::Writer& w, const ExportAttempt& attempt) {
  w.BeginObject();
  w.Field("time", attempt.time);
  w.Field("success", attempt.success);
  w.FieldOmitEmpty("error", attempt.error);
  w.EndObject();
}

// endpoints and lastExport are omitted when they are empty or absent, and the items key depends on
// the signal. accessToken here is the redacted form that CurrentStatus fills in.
void WriteJson(json::Writer& w, const ExportStatus& status, Signal signal) {
  w.BeginObject();
  w.Field("enabled", status.enabled);
  w.Field("configured", status.configured);
  w.FieldOmitEmpty("realm", status.realm);
  if (!status.endpoints.empty()) {
    w.Key("endpoints");
    w.BeginArray();
    for (const std::string& endpoint : status.endpoints) w.String(endpoint);
    w.EndArray();
  }
  w.Field("accessTokenConfigured", status.access_token_configured);
  w.FieldOmitEmpty("accessToken", status.access_token);
  w.Field("timeout", status.timeout);
  w.Field("exportedBatches", status.exported_batches);
  w.Field(TextsOf(signal).items_key, status.exported_items);
  w.Field("failedBatches", status.failed_batches);
  w.Field("droppedBatches", status.dropped_batches);
  if (status.last_export) {
    w.Key("lastExport");
    WriteJson(w, *status.last_export);
  }
  w.EndObject();
}

ExportController::ExportController(Signal signal, ControllerOptions options)
    : signal_(signal), options_(std::move(options)) {
  // The controller starts from the normalised defaults with no exporter, so ExportEnabled is false
  // and Enqueue discards batches until Configure succeeds.
  config_ = Normalize(ExporterConfig{});
  // The forwarder runs from construction until Shutdown, which the destructor calls.
  forwarder_ = std::thread([this] { ForwardLoop(); });
}

ExportController::~ExportController() { Shutdown(); }

Status ExportController::Configure(ExporterConfig config) {
  // The exporter is created before the lock is taken; if creation fails, the method returns and
  // leaves the config, the exporter and the counters untouched.
  config = Normalize(std::move(config));
  StatusOr<std::shared_ptr<OtlpHttpExporter>> created =
      OtlpHttpExporter::Create(signal_, config, options_.ingest_base, options_.retry);
  if (!created.ok()) return created.status();
  std::shared_ptr<OtlpHttpExporter> previous;
  {
    std::lock_guard lock(mu_);
    previous = std::move(exporter_);
    config_ = std::move(config);
    // After a shut-down nothing forwards any more; the configuration is kept.
    exporter_ = shut_down_ ? nullptr : std::move(*created);
    // The new generation makes Record ignore results from exports still running on the previous
    // exporter.
    ++generation_;
    last_export_.reset();
    exported_batches_ = exported_items_ = failed_batches_ = dropped_batches_ = 0;
    // Batches queued for the old configuration are discarded rather than sent to the new exporter.
    queue_.clear();
    queued_bytes_ = 0;
  }
  // The old exporter is stopped only after mu_ is released, so the lock is not held while it shuts
  // down.
  if (previous) previous->Shutdown();
  return Status::Ok();
}

ExporterConfig ExportController::Config() const {
  std::lock_guard lock(mu_);
  return config_;
}

bool ExportController::ExportEnabled() const {
  std::lock_guard lock(mu_);
  // Needs both the flag and a live exporter, so after Shutdown this is false whatever the config
  // says.
  return config_.enabled && exporter_ != nullptr;
}

ExportStatus ExportController::CurrentStatus() const {
  std::lock_guard lock(mu_);
  ExportStatus status;
  status.enabled = config_.enabled;
  status.configured = exporter_ != nullptr;
  status.realm = config_.realm;
  // An explicit endpoint takes precedence over the endpoints the exporter derived.
  if (!config_.endpoint.empty()) {
    status.endpoints = {config_.endpoint};
  } else if (exporter_) {
    status.endpoints = exporter_->endpoints();
  }
  status.access_token_configured = !config_.access_token.empty();
  status.access_token = RedactConfiguredToken(config_.access_token);
  // A zero or negative timeout is shown as the default export timeout.
  status.timeout =
      FormatDuration(config_.timeout < std::chrono::nanoseconds(1) ? kDefaultExportTimeout : config_.timeout);
  status.exported_batches = exported_batches_;
  status.exported_items = exported_items_;
  status.failed_batches = failed_batches_;
  status.dropped_batches = dropped_batches_;
  status.last_export = last_export_;
  return status;
}

// The returned shared pointer keeps the exporter alive for the caller even if Configure replaces
// it meanwhile.
ExportController::Current ExportController::Take() const {
  std::lock_guard lock(mu_);
  return Current{exporter_, generation_};
}

// A success adds one batch and its items; a failure only counts the batch and keeps its message in
// last_export_.
void ExportController::Record(uint64_t generation, const Status& result, size_t item_count) {
  std::lock_guard lock(mu_);
  if (generation != generation_) return;
  last_export_ = ExportAttempt{Now(), result.ok(), result.ok() ? std::string() : result.message()};
  if (!result.ok()) {
    ++failed_batches_;
    return;
  }
  ++exported_batches_;
  exported_items_ += item_count;
}

Status ExportController::Export(std::string_view protobuf, size_t item_count, Clock::time_point deadline) {
  const Current current = Take();
  // With no exporter the export is skipped and counts as success, and nothing is recorded.
  if (!current.exporter) return Status::Ok();
  Status result = current.exporter->Export(protobuf, deadline);
  Record(current.generation, result, item_count);
  return result;
}

void ExportController::Enqueue(PendingBatch batch) {
  // Dropped batches are freed after the lock is released.
  std::vector<PendingBatch> dropped;
  {
    std::lock_guard lock(mu_);
    // Batches offered while shut down or unconfigured are discarded without counting as dropped.
    if (shut_down_ || !exporter_) return;
    // Room for the newest batch: the oldest go first. A batch larger than
    // the byte bound still goes in, alone.
    while (!queue_.empty() &&
           (queue_.size() >= options_.queue_batches || queued_bytes_ + batch.bytes > options_.queue_bytes)) {
      queued_bytes_ -= queue_.front().bytes;
      dropped.push_back(std::move(queue_.front()));
      queue_.pop_front();
      ++dropped_batches_;
    }
    queued_bytes_ += batch.bytes;
    queue_.push_back(std::move(batch));
  }
  // Notifying after the lock is released lets the forwarder take mu_ as soon as it wakes.
  queue_ready_.notify_one();
}

void ExportController::ForwardLoop() {
  const SignalTexts& texts = TextsOf(signal_);
  // Forwarding (encoding, compressing, sending) yields to ingestion when the
  // two compete for the processor: under overload the queue drops batches
  // rather than ingestion slowing down.
  if (options_.background_priority) {
    // Uses the thread id, so only this forwarding thread's nice value is raised.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kForwardingNice);
  }
  while (true) {
    PendingBatch batch;
    Current current;
    {
      std::unique_lock lock(mu_);
      // Returns on shutdown even if batches remain; Shutdown has already cleared them.
      queue_ready_.wait(lock, [this] { return shut_down_ || !queue_.empty(); });
      if (shut_down_) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= batch.bytes;
      // The exporter and generation are captured under the same lock as the batch, so the result
      // is credited to the configuration it was sent under.
      current = Current{exporter_, generation_};
    }
    // The exporter can be gone when Configure ran after Shutdown, and then the batch is skipped.
    if (!current.exporter) continue;
    // The forwarder sets no deadline of its own.
    Status result = current.exporter->Export(batch.protobuf(), Clock::time_point::max());
    Record(current.generation, result, batch.item_count);
    // A cancelled export of a replaced exporter is no failure worth a line.
    if (!result.ok() && !current.exporter->shut_down()) {
      Logf("%s %s export failed: %s", texts.log_tag, texts.noun, result.message().c_str());
    }
  }
}

std::pair<ExportStatus, Status> ExportController::TestConnection(std::string_view metric_name,
                                                                 Clock::time_point deadline) {
  const char* noun = TextsOf(signal_).noun;
  // A disabled or unconfigured controller returns its status along with an error and sends
  // nothing.
  if (!Take().exporter) {
    return {CurrentStatus(), Status::Error(StrFormat("Brevane %s export is disabled or not configured", noun))};
  }
  const Timestamp now = Now();
  // A blank or all-space metric name falls back to the default canary name.
  const std::string request =
      signal_ == Signal::kMetrics
          ? CanaryMetricsRequest(TrimSpace(metric_name).empty() ? kDefaultCanaryMetricName : metric_name, now)
          : CanaryTracesRequest(now);
  // The canary counts as one item in the export counters, like any other batch.
  Status result = Export(request, 1, deadline);
  return {CurrentStatus(), std::move(result)};
}

void ExportController::Shutdown() {
  std::shared_ptr<OtlpHttpExporter> previous;
  {
    std::lock_guard lock(mu_);
    // Runs once; later calls, including the destructor's, return here.
    if (shut_down_) return;
    shut_down_ = true;
    previous = std::move(exporter_);
    // Bumping the generation keeps any export still running from updating the counters.
    ++generation_;
    queue_.clear();
    queued_bytes_ = 0;
  }
  // Wakes the forwarder so it sees shut_down_ and returns.
  queue_ready_.notify_all();
  // The old exporter is stopped before the join, so an export in flight ends as cancelled instead
  // of holding the join.
  if (previous) previous->Shutdown();
  if (forwarder_.joinable()) forwarder_.join();
}

Status MetricsExportController::ExportMetrics(const ingest::MetricsBatch& batch) {
  // Exports synchronously on the caller's thread, going through Export's generation and counters.
  return Export(batch.Protobuf(), batch.ItemCount());
}

// Asynchronous: the batch is moved into the queue and sent later by the forwarder.
void MetricsExportController::ForwardMetrics(ingest::MetricsBatch batch) { Enqueue(Pending(std::move(batch))); }

Status TracesExportController::ExportTraces(const ingest::TracesBatch& batch) {
  return Export(batch.Protobuf(), batch.ItemCount());
}

void TracesExportController::ForwardTraces(ingest::TracesBatch batch) { Enqueue(Pending(std::move(batch))); }

}  // namespace kelvra::cloud
