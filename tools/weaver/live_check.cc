/*
 * Checks decoded OTLP spans, log records and metric data points against the registry rules and
 * writes the findings as JSON lines through the Output callback. Consume decodes a request and
 * hands it to CheckSpans, CheckLogs or CheckMetrics. Each of these renders lines into a local
 * buffer with a SampleWriter borrowed from a pool, then passes the buffer to Emit, which writes it
 * under mu_ so that one request's lines stay together. Each resource is written once per distinct
 * key. Metric points are gathered into MetricSample entries instead, and Finish writes them
 * followed by the statistics line.
 */
#include "weaver/live_check.h"

#include <algorithm>
#include <functional>

#include "json/writer.h"
#include "otlp/decode.h"

namespace kelvra::weaver {
namespace {

// Distinct data points listed per metric sample.
constexpr size_t kMaxListedDataPoints = 32;
// Instrument and unit pairs checked per metric; a metric sent in more ways
// than this has been told enough.
constexpr size_t kMaxCheckedShapes = 16;
// All metric samples together keep at most this much rendered JSON; later
// data points are counted, not listed.
constexpr size_t kMaxMetricBytes = 256u << 20;

// The steady clock is kept as a plain nanosecond count so that it fits in the atomic int64;
// last_activity turns the count back into a time point.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Identifies a resource by its attributes and schema URL.
uint64_t ResourceKey(const records::Resource& resource) {
  // The attribute map is rendered as JSON and joined to the schema URL with a 0x1f byte, and that
  // text is hashed. Resources with equal attributes and equal URL therefore get the same key.
  std::string text;
  json::Writer w(text);
  w.Write(resource.attributes);
  text += '\x1f';
  text += resource.schema_url;
  return std::hash<std::string>{}(text);
}

// Joins the service, scope and metric names with 0x1f, e.g.
// "shop\x1fhttp\x1fhttp.server.request.duration". Points that differ only in unit or instrument
// share one sample.
std::string MetricKey(const records::MetricDataPoint& point) {
  std::string key = point.resource.service_name;
  ((key += '\x1f') += point.scope.name) += '\x1f';
  return key += point.name;
}

// Moves each item of advice into into unless an item with the same id and message is already
// there. Moved items are left in a moved-from state, so the caller clears advice before it reuses
// the vector.
void AddDistinct(std::vector<Advice>& into, std::vector<Advice>& advice) {
  for (Advice& a : advice) {
    bool known = false;
    for (const Advice& b : into) known = known || (a.id == b.id && a.message == b.message);
    if (!known) into.push_back(std::move(a));
  }
}

}  // namespace

// One aggregated sample per MetricKey. It is filled from the first point seen, so its unit and
// instrument are those of that first point.
struct LiveCheck::MetricSample {
  std::string service_name;
  records::Scope scope;
  std::string name;
  std::string unit;
  std::string instrument;
  std::vector<Advice> advice;                                       // about the metric as a whole
  std::vector<std::pair<std::string, std::string>> checked_shapes;  // (instrument, unit) pairs seen
  // Signatures of the points already listed. A later point with a listed signature is skipped and
  // is not counted as omitted.
  std::unordered_set<std::string> signatures;
  std::vector<std::string> points;  // rendered data points
  AdviceTally point_tally;
  // Distinct points that the listing caps turned away.
  uint64_t points_omitted = 0;
  // Total rendered JSON of the listed points. It is kept within kLineBudgetBytes so that the
  // metric's single line stays within budget.
  size_t bytes = 0;
};

LiveCheck::LiveCheck(const Registry& registry, Output output)
    : rules_(registry), output_(std::move(output)), last_activity_ns_(NowNs()) {}

LiveCheck::~LiveCheck() = default;

// Relaxed ordering is enough because only the timestamp itself is read; no other data depends on
// it.
void LiveCheck::Touch() { last_activity_ns_.store(NowNs(), std::memory_order_relaxed); }

std::chrono::steady_clock::time_point LiveCheck::last_activity() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_activity_ns_.load()));
}

// Touch runs before the finished test, so even a refused request counts as activity. The test is
// only a snapshot: Emit and CheckMetrics test finished_ again under the lock.
Status LiveCheck::Consume(Signal signal, std::string_view request) {
  Touch();
  {
    std::lock_guard lock(mu_);
    if (finished_) return Status::Error("the live check has finished");
  }
  switch (signal) {
    case Signal::kTraces: {
      auto spans = otlp::DecodeTracesProto(request);
      if (!spans.ok()) return spans.status();
      CheckSpans(*spans);
      break;
    }
    case Signal::kMetrics: {
      auto points = otlp::DecodeMetricsProto(request);
      if (!points.ok()) return points.status();
      CheckMetrics(*points);
      break;
    }
    case Signal::kLogs: {
      auto logs = otlp::DecodeLogsProto(request);
      if (!logs.ok()) return logs.status();
      CheckLogs(*logs);
      break;
    }
  }
  return Status::Ok();
}

template <typename Record>
void LiveCheck::WriteNewResources(const std::vector<Record>& records, SampleWriter& writer, std::string& out,
                                  CheckStats& stats) {
  // Records of one resource entry share its attribute map.
  const json::Object* previous = nullptr;
  // Consecutive records that point to the same attribute map are skipped without hashing. Equal
  // resources that are not adjacent are hashed again and then found in seen_resources_.
  bool first = true;
  for (const Record& record : records) {
    const json::Object* attributes = record.resource.attributes.get();
    if (!first && attributes == previous) continue;
    first = false;
    previous = attributes;
    const uint64_t key = ResourceKey(record.resource);
    bool is_new;
    {
      std::lock_guard lock(mu_);
      // The insert happens under the lock, so when two requests arrive with the same resource at
      // once, only one of them writes it.
      is_new = seen_resources_.insert(key).second;
    }
    if (is_new) writer.WriteResource(record.resource, out, stats);
  }
}

// After Finish, batches are dropped together with their statistics, so the closing statistics line
// stays final. Once a write has failed, output_ok_ stays false and lines are no longer offered to
// the output, but statistics still merge.
void LiveCheck::Emit(const std::string& lines, const CheckStats& stats) {
  std::lock_guard lock(mu_);
  if (finished_) return;
  stats_.Merge(stats);
  if (!lines.empty() && output_ok_ && !output_(lines)) output_ok_ = false;
}

// Reuses an idle writer when there is one; otherwise a new one is built outside the lock. The pool
// therefore grows to the largest number of requests handled at once.
std::unique_ptr<SampleWriter> LiveCheck::TakeWriter() {
  {
    std::lock_guard lock(mu_);
    if (!idle_writers_.empty()) {
      std::unique_ptr<SampleWriter> writer = std::move(idle_writers_.back());
      idle_writers_.pop_back();
      return writer;
    }
  }
  return std::make_unique<SampleWriter>(rules_);
}

void LiveCheck::ReturnWriter(std::unique_ptr<SampleWriter> writer) {
  std::lock_guard lock(mu_);
  idle_writers_.push_back(std::move(writer));
}

void LiveCheck::CheckSpans(const std::vector<records::Span>& spans) {
  std::unique_ptr<SampleWriter> writer = TakeWriter();
  std::string out;
  CheckStats stats;
  WriteNewResources(spans, *writer, out, stats);
  for (const records::Span& span : spans) writer->WriteSpan(span, out, stats);
  ReturnWriter(std::move(writer));
  Emit(out, stats);
}

void LiveCheck::CheckLogs(const std::vector<records::LogRecord>& logs) {
  std::unique_ptr<SampleWriter> writer = TakeWriter();
  std::string out;
  CheckStats stats;
  WriteNewResources(logs, *writer, out, stats);
  for (const records::LogRecord& log : logs) writer->WriteLog(log, out, stats);
  ReturnWriter(std::move(writer));
  Emit(out, stats);
}

void LiveCheck::CheckMetrics(const std::vector<records::MetricDataPoint>& points) {
  std::unique_ptr<SampleWriter> owned = TakeWriter();
  SampleWriter& writer = *owned;
  std::string out;
  CheckStats stats;
  WriteNewResources(points, writer, out, stats);
  // Resource lines go out at once, like spans. Emit takes mu_ itself, so it must run before the
  // lock below is taken.
  Emit(out, stats);

  struct Rendered {
    std::string json;
    std::string signature;
    AdviceTally tally;
  };
  // Rendering happens before mu_ is taken, so the costly JSON work of concurrent requests runs in
  // parallel.
  std::vector<Rendered> rendered(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    rendered[i].tally = writer.RenderDataPoint(points[i], rendered[i].json, rendered[i].signature);
  }

  std::lock_guard lock(mu_);
  // Finish has already written the metric samples, so these points are dropped.
  if (finished_) return;
  std::vector<Advice> advice;
  for (size_t i = 0; i < points.size(); ++i) {
    const records::MetricDataPoint& point = points[i];
    // The new entry stores metrics_.size() as its index, which points to the sample pushed just
    // below.
    auto [it, added] = metric_index_.try_emplace(MetricKey(point), metrics_.size());
    if (added) {
      auto sample = std::make_unique<MetricSample>();
      sample->service_name = point.resource.service_name;
      sample->scope = point.scope;
      sample->name = point.name;
      sample->unit = point.unit;
      sample->instrument = std::string(InstrumentOf(point));
      metrics_.push_back(std::move(sample));
    }
    MetricSample& sample = *metrics_[it->second];
    // The metric's own checks, once per instrument and unit it was sent with.
    std::pair<std::string, std::string> shape(InstrumentOf(point), point.unit);
    // A metric is checked once for each new (instrument, unit) pair, up to 16 pairs. For example,
    // a histogram in "ms" and then one in "s" are checked twice, and a further "ms" point is not
    // checked again.
    if (sample.checked_shapes.size() < kMaxCheckedShapes &&
        std::find(sample.checked_shapes.begin(), sample.checked_shapes.end(), shape) == sample.checked_shapes.end()) {
      sample.checked_shapes.push_back(std::move(shape));
      advice.clear();
      writer.CheckMetric(point, advice);
      AddDistinct(sample.advice, advice);
    }
    Rendered& r = rendered[i];
    if (sample.signatures.contains(r.signature)) continue;
    // There are three caps: 32 listed points per sample, the per-sample line budget, and 256 MiB
    // across all metrics. An omitted point's signature is not stored, so a repeat of that point is
    // counted as omitted again.
    if (sample.points.size() >= kMaxListedDataPoints || sample.bytes + r.json.size() > kLineBudgetBytes ||
        metric_bytes_ + r.json.size() > kMaxMetricBytes) {
      ++sample.points_omitted;
      continue;
    }
    sample.signatures.insert(std::move(r.signature));
    sample.bytes += r.json.size();
    metric_bytes_ += r.json.size();
    sample.point_tally.Merge(r.tally);
    sample.points.push_back(std::move(r.json));
  }
  // The writer goes straight back to the pool because mu_ is already held; calling ReturnWriter
  // would lock it a second time.
  idle_writers_.push_back(std::move(owned));
}

void LiveCheck::Finish() {
  // The lock is held throughout, so no Emit can slip in between the final lines. Samples are
  // written in the order they were first seen.
  std::lock_guard lock(mu_);
  if (finished_) return;
  finished_ = true;
  std::string out;
  for (const auto& sample : metrics_) {
    AdviceTally tally = sample->point_tally;
    json::Writer w(out);
    w.BeginObject();
    w.Key("metric");
    w.BeginObject();
    w.Field("name", CutText(sample->name, 1024));
    w.FieldOmitEmpty("unit", sample->unit);
    w.FieldOmitEmpty("instrument", sample->instrument);
    WriteServiceRef(w, sample->service_name);
    WriteScopeRef(w, sample->scope);
    w.Key("data_points");
    w.BeginArray();
    for (const std::string& point : sample->points) w.Raw(point);
    w.EndArray();
    if (sample->points_omitted > 0) w.Field("data_points_omitted", sample->points_omitted);
    SampleWriter::WriteResult(w, sample->advice, "metric", sample->name, tally);
    w.EndObject();
    w.EndObject();
    out += '\n';
    // Metric samples are added to stats_ only here, so stats() called before Finish leaves them
    // out.
    CountSample("metric", tally, stats_);
  }
  out += StatsLine(stats_);
  // All samples and the statistics line go to the output in a single call.
  if (output_ok_ && !output_(out)) output_ok_ = false;
}

CheckStats LiveCheck::stats() const {
  std::lock_guard lock(mu_);
  return stats_;
}

bool LiveCheck::output_ok() const {
  std::lock_guard lock(mu_);
  return output_ok_;
}

}  // namespace kelvra::weaver
