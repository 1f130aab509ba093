#pragma once
// One live-check session. It checks every OTLP export request it is given
// and writes one JSON line per sample (samples.h) to its output as it goes:
// each span and log record, and each distinct resource once. Metric data
// points are collected across requests into one sample per service, scope
// and metric name (distinct data points by their attributes and advice, at
// most 32 listed), written by Finish together with the closing statistics
// line.
//
// Requests may arrive on several threads at once; each request's lines are
// written together.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "records/records.h"
#include "weaver/registry.h"
#include "weaver/rules.h"
#include "weaver/samples.h"

namespace kelvra::weaver {

class LiveCheck {
 public:
  // Writes bytes to wherever the lines go; false when they cannot be written.
  using Output = std::function<bool(std::string_view bytes)>;
  enum class Signal { kTraces, kMetrics, kLogs };

  LiveCheck(const Registry& registry, Output output);
  ~LiveCheck();
  LiveCheck(const LiveCheck&) = delete;
  LiveCheck& operator=(const LiveCheck&) = delete;

  // Decodes an OTLP protobuf export request and checks its records. A
  // request that does not decode is refused with the decoder's error and
  // checks nothing; so is every request after Finish.
  Status Consume(Signal signal, std::string_view request);

  // The checks of already decoded records.
  void CheckSpans(const std::vector<records::Span>& spans);
  void CheckLogs(const std::vector<records::LogRecord>& logs);
  void CheckMetrics(const std::vector<records::MetricDataPoint>& points);

  // Writes the metric samples and the statistics line; later calls do nothing.
  void Finish();

  CheckStats stats() const;
  // False once a write to the output failed.
  bool output_ok() const;
  // When the last request arrived (the start, before any).
  std::chrono::steady_clock::time_point last_activity() const;

 private:
  struct MetricSample;

  // Lines of the resources in `records` not seen before, into `out`.
  template <typename Record>
  void WriteNewResources(const std::vector<Record>& records, SampleWriter& writer, std::string& out, CheckStats& stats);
  // Hands a batch of lines to the output and adds its statistics.
  void Emit(const std::string& lines, const CheckStats& stats);
  // Sample writers are kept between requests, with what they learnt about
  // attribute names.
  std::unique_ptr<SampleWriter> TakeWriter();
  void ReturnWriter(std::unique_ptr<SampleWriter> writer);
  void Touch();

  const Rules rules_;
  const Output output_;
  std::atomic<int64_t> last_activity_ns_;

  mutable std::mutex mu_;  // guards everything below, and orders the output
  bool finished_ = false;
  bool output_ok_ = true;
  CheckStats stats_;
  std::unordered_set<uint64_t> seen_resources_;
  std::unordered_map<std::string, size_t> metric_index_;
  std::vector<std::unique_ptr<MetricSample>> metrics_;
  size_t metric_bytes_ = 0;
  std::vector<std::unique_ptr<SampleWriter>> idle_writers_;
};

}  // namespace kelvra::weaver
