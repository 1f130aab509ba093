#pragma once
// A running exporter: sends OTLP export requests (protobuf, gzip) to one
// ingest URL with the access token in "X-QX-Token", retrying transient
// failures with exponential back-off. Shutdown() cancels the transfer under
// way and every retry wait at once, so replacing or removing an exporter
// never waits for an unreachable cloud.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cloud/export_config.h"
#include "cloud/http_post.h"

namespace kelvra::cloud {

// Waits between attempts: the first `initial`, each next one `multiplier`
// times longer up to `max_interval`, each randomised by ±`randomization`;
// no attempt starts later than `max_elapsed` after the first.
struct RetryPolicy {
  bool enabled = true;
  std::chrono::nanoseconds initial = std::chrono::seconds(5);
  double randomization = 0.5;
  double multiplier = 1.5;
  std::chrono::nanoseconds max_interval = std::chrono::seconds(30);
  std::chrono::nanoseconds max_elapsed = std::chrono::minutes(5);
};

class OtlpHttpExporter {
 public:
  // `endpoint` is used as given; Create checks it first.
  OtlpHttpExporter(std::string endpoint, std::string access_token, std::chrono::nanoseconds timeout, RetryPolicy retry);

  // Checks the configuration as Configure does (the messages name the
  // signal) and builds the exporter; nothing for a disabled configuration.
  static StatusOr<std::shared_ptr<OtlpHttpExporter>> Create(Signal signal, const ExporterConfig& config,
                                                            std::string_view ingest_base, RetryPolicy retry);

  const std::string& endpoint() const { return endpoint_; }
  std::vector<std::string> endpoints() const { return {endpoint_}; }

  // Sends one export request, retrying until it succeeds, fails for good,
  // the retry time runs out, `deadline` passes or Shutdown() is called. The
  // error never contains the access token.
  Status Export(std::string_view protobuf,
                std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  void Shutdown();
  bool shut_down() const;

 private:
  // Waits up to `wait`; false when shut down meanwhile.
  bool Sleep(std::chrono::nanoseconds wait);
  std::chrono::nanoseconds Randomized(std::chrono::nanoseconds interval);
  std::string Describe(const PostOutcome& outcome) const;

  const std::string endpoint_;
  const std::string access_token_;
  const std::chrono::nanoseconds timeout_;
  const RetryPolicy retry_;
  const std::vector<std::string> headers_;
  HttpPoster poster_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool shut_down_ = false;
  std::minstd_rand random_;
};

// Whether a failed attempt may succeed later: no answer at all, or 429,
// 502, 503, 504.
bool IsTransient(const PostOutcome& outcome);

}  // namespace kelvra::cloud
