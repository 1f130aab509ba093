/*
 * Each Export call sends one gzip-compressed OTLP protobuf payload to a fixed endpoint through the
 * exporter's HttpPoster, and transient outcomes are retried with randomized exponential back-off.
 * Create checks the configuration and picks the endpoint. Each Export runs Post, Describe,
 * IsTransient, Randomized and Sleep in a loop. Shutdown sets shut_down_ under mu_, wakes Sleep
 * through wake_ and cancels the poster, so a waiting or transferring Export returns a cancelled
 * error.
 */
#include "cloud/exporter.h"

#include <algorithm>

#include "base/strings.h"

namespace kelvra::cloud {
namespace {

using Clock = std::chrono::steady_clock;

// Response bodies go into error texts on one line and short.
std::string BodyExcerpt(std::string_view body) {
  // Example: a 300-character body yields its first 256 characters followed by "...". An empty body
  // yields "", so Describe leaves out the ": " part.
  constexpr size_t kMax = 256;
  std::string out;
  for (char c : TrimSpace(body)) {
    if (out.size() >= kMax) {
      out += "...";
      break;
    }
    out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  }
  return out;
}

}  // namespace

bool IsTransient(const PostOutcome& outcome) {
  switch (outcome.kind) {
    case PostOutcome::Kind::kTransportError:
    case PostOutcome::Kind::kTimedOut: return true;
    case PostOutcome::Kind::kCancelled: return false;
    case PostOutcome::Kind::kResponse:
      return outcome.status == 429 || outcome.status == 502 || outcome.status == 503 || outcome.status == 504;
  }
  return false;
}

// A timeout of zero or less falls back to kDefaultExportTimeout. The headers, token included, are
// built once and sent unchanged on every attempt.
OtlpHttpExporter::OtlpHttpExporter(std::string endpoint, std::string access_token, std::chrono::nanoseconds timeout,
                                   RetryPolicy retry)
    : endpoint_(std::move(endpoint)),
      access_token_(std::move(access_token)),
      timeout_(timeout > std::chrono::nanoseconds::zero() ? timeout : kDefaultExportTimeout),
      retry_(retry),
      headers_{"Content-Type: application/x-protobuf", "Content-Encoding: gzip", "X-QX-Token: " + access_token_},
      random_(std::random_device{}()) {}

StatusOr<std::shared_ptr<OtlpHttpExporter>> OtlpHttpExporter::Create(Signal signal, const ExporterConfig& config,
                                                                     std::string_view ingest_base, RetryPolicy retry) {
  // A disabled configuration is a success holding a null pointer, not an error, so callers must
  // check the pointer.
  if (!config.enabled) return std::shared_ptr<OtlpHttpExporter>();
  const SignalTexts& texts = TextsOf(signal);
  // An explicit endpoint wins. Only when it is blank is one built from the realm, and the realm is
  // then required.
  std::string endpoint(TrimSpace(config.endpoint));
  if (endpoint.empty()) {
    const std::string_view realm = TrimSpace(config.realm);
    if (realm.empty()) {
      return Status::Error(
          StrFormat("brevane %s export requires BREVANE_REALM or %s", texts.noun, texts.endpoint_variable));
    }
    endpoint = RealmIngestUrl(ingest_base, realm, signal);
  }
  if (Status s = CheckEndpoint(endpoint); !s.ok()) {
    return Status::Error(StrFormat("invalid Brevane %s endpoint: %s", texts.noun,
                                   SanitizeExportError(s.message(), TrimSpace(config.access_token)).c_str()));
  }
  const std::string token(TrimSpace(config.access_token));
  if (token.empty()) return Status::Error(StrFormat("brevane %s export requires BREVANE_ACCESS_TOKEN", texts.noun));
  return std::make_shared<OtlpHttpExporter>(std::move(endpoint), token, config.timeout, retry);
}

void OtlpHttpExporter::Shutdown() {
  {
    std::lock_guard lock(mu_);
    shut_down_ = true;
  }
  wake_.notify_all();
  // Cancel also makes every later Post return kCancelled, so an Export started after this fails at
  // its first attempt.
  poster_.Cancel();
}

bool OtlpHttpExporter::shut_down() const {
  std::lock_guard lock(mu_);
  return shut_down_;
}

bool OtlpHttpExporter::Sleep(std::chrono::nanoseconds wait) {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so an exporter that is already shut down returns
  // false at once.
  return !wake_.wait_for(lock, wait, [this] { return shut_down_; });
}

std::chrono::nanoseconds OtlpHttpExporter::Randomized(std::chrono::nanoseconds interval) {
  double factor = 1;
  if (retry_.randomization > 0) {
    std::lock_guard lock(mu_);
    // Example: randomization 0.5 and a 5 s interval give a wait between 2.5 s and 7.5 s. random_
    // is shared by concurrent Export calls, hence the lock.
    std::uniform_real_distribution<double> spread(1 - retry_.randomization, 1 + retry_.randomization);
    factor = spread(random_);
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(interval.count()) * factor));
}

std::string OtlpHttpExporter::Describe(const PostOutcome& outcome) const {
  std::string what;
  switch (outcome.kind) {
    case PostOutcome::Kind::kResponse: {
      what = StrFormat("HTTP %d", outcome.status);
      const std::string excerpt = BodyExcerpt(outcome.body);
      if (!excerpt.empty()) what += ": " + excerpt;
      break;
    }
    case PostOutcome::Kind::kTransportError: what = outcome.error; break;
    case PostOutcome::Kind::kTimedOut: what = "request timed out after " + FormatDuration(timeout_); break;
    case PostOutcome::Kind::kCancelled: what = "cancelled"; break;
  }
  return SanitizeExportError("export to " + endpoint_ + ": " + what, access_token_);
}

Status OtlpHttpExporter::Export(std::string_view protobuf, Clock::time_point deadline) {
  const std::string body = GzipCompress(protobuf);
  if (body.empty()) return Status::Error("export to " + endpoint_ + ": could not compress the request");
  const Clock::time_point start = Clock::now();
  std::chrono::nanoseconds interval = retry_.initial;
  while (true) {
    const PostOutcome outcome = poster_.Post(endpoint_, headers_, body, timeout_, deadline);
    if (outcome.kind == PostOutcome::Kind::kResponse && outcome.status >= 200 && outcome.status < 300) {
      return Status::Ok();
    }
    const std::string error = Describe(outcome);
    if (!retry_.enabled || !IsTransient(outcome)) return Status::Error(error);
    const std::chrono::nanoseconds wait = Randomized(interval);
    // With the defaults the base intervals run 5, 7.5, 11.25, 16.875 and 25.3125 s, then stay at
    // 30 s. Each wait is drawn before the interval grows.
    interval = std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(interval * retry_.multiplier),
                        retry_.max_interval);
    const Clock::time_point now = Clock::now();
    // The randomized wait counts toward max_elapsed, so the loop gives up before sleeping when the
    // next attempt would start too late.
    if (now + wait - start > retry_.max_elapsed) {
      return Status::Error(SanitizeExportError(
          "no more retries left after " + FormatDuration(retry_.max_elapsed) + ": " + error, access_token_));
    }
    // A finite deadline that the wait would reach ends the loop now instead of sleeping into it.
    // The error text here was already sanitized by Describe.
    if (deadline != Clock::time_point::max() && now + wait >= deadline) {
      return Status::Error("deadline exceeded while retrying: " + error);
    }
    if (!Sleep(wait)) {
      PostOutcome cancelled;
      cancelled.kind = PostOutcome::Kind::kCancelled;
      return Status::Error(Describe(cancelled));
    }
  }
}

}  // namespace kelvra::cloud
