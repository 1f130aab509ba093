#pragma once
// The configuration of one cloud export signal (metrics or traces), the
// texts that tell the two signals apart, and the small rules every part of
// cloud export shares: normalising a configuration, deriving and checking an
// ingest URL, masking the access token, and duration texts.

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::cloud {

enum class Signal { kMetrics, kTraces };

// What differs between the two signals.
struct SignalTexts {
  const char* noun;               // "metrics" / "traces"
  const char* log_tag;            // "[brevane-export]" / "[brevane-traces]"
  const char* path;               // ingest URL path
  const char* endpoint_variable;  // the explicit endpoint's environment variable
  const char* items_key;          // "exportedDataPoints" / "exportedSpans"
};
const SignalTexts& TextsOf(Signal signal);

inline constexpr std::chrono::seconds kDefaultExportTimeout{5};

struct ExporterConfig {
  bool enabled = false;
  std::string realm;
  std::string endpoint;  // explicit ingest URL; replaces the realm-derived one
  std::string access_token;
  std::chrono::nanoseconds timeout{0};  // 0 or less: kDefaultExportTimeout

  bool operator==(const ExporterConfig&) const = default;
};

// Realm, endpoint and token trimmed; a time-out of 0 or less becomes 5 s.
ExporterConfig Normalize(ExporterConfig config);

// Where realm-derived ingest URLs point: a base URL in which "{realm}" is
// replaced by the realm, followed by the signal's path.
inline constexpr std::string_view kDefaultIngestBase = "https://ingest.{realm}.brevane.cloud";
std::string RealmIngestUrl(std::string_view ingest_base, std::string_view realm, Signal signal);

// A realm is 2 to 12 lower-case letters followed by digits ("us0", "eu1").
bool IsValidRealm(std::string_view realm);

// "localhost" in any case, or an IPv4 address in 127.0.0.0/8, or ::1;
// surrounding blanks and brackets are ignored.
bool IsLoopbackHost(std::string_view host);

// Checks an ingest URL: not empty, parseable, with scheme and host, and
// https unless the host is a loopback address (the access token travels in
// a header and must not cross the network in clear).
Status CheckEndpoint(std::string_view endpoint);

// "<redacted len=N>" for a token that is not blank; empty otherwise.
std::string RedactConfiguredToken(std::string_view token);
// Every occurrence of the token replaced by "<redacted>".
std::string SanitizeExportError(std::string_view message, std::string_view token);

// A duration as "5s", "1m30s", "250ms", "1h0m0s", "1.5s".
std::string FormatDuration(std::chrono::nanoseconds d);
// Reads "5s", "1m30s", "1.5h", "-2ms" (units ns, us, µs, ms, s, m, h).
StatusOr<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// A setting's duration: trimmed; empty gives 0; a duration text or a whole
// number of seconds; otherwise "<name> must be a duration like 5s or a whole
// number of seconds".
StatusOr<std::chrono::nanoseconds> DurationSetting(std::string_view name, std::string_view value);

}  // namespace kelvra::cloud
