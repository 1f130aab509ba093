/*
 * Implements the shared cloud export rules: per-signal texts, normalising a config, building realm
 * ingest URLs from a base with a "{realm}" placeholder, checking realms, hosts and endpoints,
 * masking the access token in texts, and formatting and parsing durations. CheckEndpoint builds on
 * ParseUrl and IsLoopbackHost, DurationSetting tries ParseDuration first and falls back to whole
 * seconds, and FormatDuration uses FormatFraction to peel off fraction digits. Only constant
 * tables are kept; no function holds state between calls.
 */
#include "cloud/export_config.h"

#include <arpa/inet.h>

#include <cstdint>
#include <limits>

#include "base/strings.h"
#include "cloud/url.h"

namespace kelvra::cloud {
namespace {

// The ingest paths here are what RealmIngestUrl appends after the base, e.g. /v2/datapoint/otlp
// for metrics.
constexpr SignalTexts kMetricsTexts{"metrics", "[brevane-export]", "/v2/datapoint/otlp",
                                    "KELVRA_BREVANE_METRICS_ENDPOINT", "exportedDataPoints"};
constexpr SignalTexts kTracesTexts{"traces", "[brevane-traces]", "/v2/trace/otlp", "KELVRA_BREVANE_TRACES_ENDPOINT",
                                   "exportedSpans"};

// The fraction of v / 10^prec as ".123" without trailing zeros (nothing
// when it is zero); v keeps the integer part.
std::string FormatFraction(uint64_t& v, int prec) {
  // Peels prec low digits off v, least significant first, and drops trailing zeros by printing
  // only once a non-zero digit appears. Example: v = 1500000000, prec 9: eight zeros are skipped,
  // the 5 is kept, giving ".5" and leaving v = 1.
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  return print ? "." + digits : std::string();
}

struct Unit {
  std::string_view name;
  int64_t nanos;
};
// ParseDuration matches unit names against this table exactly and case-sensitively; both micro
// spellings mean microseconds, while FormatDuration writes only the U+00B5 form.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek mu
    {"ms", 1000 * 1000},
    {"s", 1000LL * 1000 * 1000},
    {"m", 60LL * 1000 * 1000 * 1000},
    {"h", 3600LL * 1000 * 1000 * 1000},
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Any value other than kMetrics gets the traces texts.
const SignalTexts& TextsOf(Signal signal) { return signal == Signal::kMetrics ? kMetricsTexts : kTracesTexts; }

ExporterConfig Normalize(ExporterConfig config) {
  config.realm = std::string(TrimSpace(config.realm));
  config.endpoint = std::string(TrimSpace(config.endpoint));
  config.access_token = std::string(TrimSpace(config.access_token));
  // Zero and negative time-outs both become the default, so an unset time-out setting (read as 0)
  // means 5 s here.
  if (config.timeout <= std::chrono::nanoseconds::zero()) config.timeout = kDefaultExportTimeout;
  return config;
}

std::string RealmIngestUrl(std::string_view ingest_base, std::string_view realm, Signal signal) {
  // An empty base means the default; only the first "{realm}" is replaced (7 is its length), and a
  // base without one, such as a loopback test server, is used as it stands.
  std::string base(ingest_base.empty() ? kDefaultIngestBase : ingest_base);
  if (const size_t at = base.find("{realm}"); at != std::string::npos) base.replace(at, 7, realm);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + TextsOf(signal).path;
}

bool IsValidRealm(std::string_view realm) {
  // Counts the leading lower-case run; it must be 2 to 12 long and leave at least one character,
  // and everything after it must be digits. "us10" passes; "us" fails for having no digits,
  // "abcdefghijklm1" for 13 letters.
  size_t letters = 0;
  while (letters < realm.size() && realm[letters] >= 'a' && realm[letters] <= 'z') ++letters;
  if (letters < 2 || letters > 12 || letters == realm.size()) return false;
  for (size_t i = letters; i < realm.size(); ++i) {
    if (!IsDigit(realm[i])) return false;
  }
  return true;
}

bool IsLoopbackHost(std::string_view host) {
  host = TrimSpace(host);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  if (EqualFoldAscii(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // Besides ::1, a v4-mapped address counts when byte 12, the first octet of the embedded IPv4
    // address, is 127; "::" is neither.
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 loopback address written as IPv6 (::ffff:127.0.0.1).
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

Status CheckEndpoint(std::string_view endpoint) {
  // Trimmed first so a blank endpoint is reported as empty rather than as a parse error;
  // ParseUrl's own errors are returned unchanged.
  endpoint = TrimSpace(endpoint);
  if (endpoint.empty()) return Status::Error("endpoint is empty");
  StatusOr<ParsedUrl> url = ParseUrl(endpoint);
  if (!url.ok()) return url.status();
  if (url->scheme.empty() || url->host.empty()) return Status::Error("endpoint must include scheme and host");
  // Plain http is allowed only with a loopback host; any other scheme, such as ftp, fails here
  // even on loopback.
  if (url->scheme != "https" && !(url->scheme == "http" && IsLoopbackHost(url->host)))
    return Status::Error("endpoint must use https unless its host is a loopback address");
  return Status::Ok();
}

std::string RedactConfiguredToken(std::string_view token) {
  if (TrimSpace(token).empty()) return std::string();
  // The blank check trims, but the length reported is that of the untrimmed token; the token text
  // itself is never included.
  return StrFormat("<redacted len=%zu>", token.size());
}

std::string SanitizeExportError(std::string_view message, std::string_view token) {
  std::string out(message);
  // An empty token would match at every position, so the message is returned as is.
  if (token.empty()) return out;
  static constexpr std::string_view kRedacted = "<redacted>";
  // After each replacement the search resumes past the inserted marker, so matches never overlap
  // and the marker is never rescanned: "aaaa" with token "aa" gives two markers.
  for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + kRedacted.size())) {
    out.replace(at, token.size(), kRedacted);
  }
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  if (n == 0) return "0s";
  const bool negative = n < 0;
  // The magnitude is taken in unsigned arithmetic so negating the most negative count cannot
  // overflow.
  uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  // Below one second the unit is chosen by size: ns with no fraction, µs with 3 fraction digits,
  // ms with 6. Example: 1200 ns leaves u = 1 with fraction ".2", giving "1.2µs".
  if (u < 1000000000ULL) {
    std::string unit;
    int prec = 0;
    if (u < 1000) {
      unit = "ns";
    } else if (u < 1000000) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    const std::string fraction = FormatFraction(u, prec);
    out = std::to_string(u) + fraction + unit;
  } else {
    const std::string fraction = FormatFraction(u, 9);
    out = std::to_string(u % 60) + fraction + "s";
    u /= 60;
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  return negative ? "-" + out : out;
}

StatusOr<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const Status invalid = Status::Error("time: invalid duration " + Quote(text));
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", also "+0" or "-0", is the only number accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid;
  long double total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return invalid;
    uint64_t whole = 0;
    size_t digits = 0;
    while (!s.empty() && IsDigit(s[0])) {
      // Stops before whole * 10 + 9 could exceed uint64_t.
      if (whole > (std::numeric_limits<uint64_t>::max() - 9) / 10) return invalid;
      whole = whole * 10 + static_cast<uint64_t>(s[0] - '0');
      s.remove_prefix(1);
      ++digits;
    }
    long double fraction = 0;
    size_t fraction_digits = 0;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      long double scale = 1;
      while (!s.empty() && IsDigit(s[0])) {
        scale /= 10;
        fraction += scale * (s[0] - '0');
        s.remove_prefix(1);
        ++fraction_digits;
      }
    }
    // A lone "." or a unit with no number before it is rejected here.
    if (digits == 0 && fraction_digits == 0) return invalid;
    size_t unit_length = 0;
    while (unit_length < s.size() && s[unit_length] != '.' && !IsDigit(s[unit_length])) ++unit_length;
    if (unit_length == 0) return Status::Error("time: missing unit in duration " + Quote(text));
    const std::string_view unit_name = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) return Status::Error("time: unknown unit " + Quote(unit_name) + " in duration " + Quote(text));
    // Each number-unit pair is added in long double so fractions like "1.5h" work, and a total
    // above int64_t's maximum fails. Example: "1m30s" adds 60e9 and then 30e9 ns.
    total += (static_cast<long double>(whole) + fraction) * unit->nanos;
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return invalid;
  }
  // The conversion drops any sub-nanosecond remainder, truncating toward zero.
  const auto nanos = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -nanos : nanos);
}

StatusOr<std::chrono::nanoseconds> DurationSetting(std::string_view name, std::string_view value) {
  value = TrimSpace(value);
  // An empty value yields 0, which Normalize later turns into the default time-out.
  if (value.empty()) return std::chrono::nanoseconds(0);
  // Any text ParseDuration accepts wins; when it fails, its own error is dropped in favour of the
  // message below.
  if (StatusOr<std::chrono::nanoseconds> d = ParseDuration(value); d.ok()) return d;
  // A whole number of seconds, optionally signed.
  std::string_view digits = value;
  bool negative = false;
  // digits[0] is in range because the value is not empty after trimming.
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Accepts 1 to 12 digits after an optional sign; any other character clears `whole`, so "1.5"
  // and "--1" fail.
  bool whole = !digits.empty() && digits.size() <= 12;
  int64_t seconds = 0;
  for (char c : digits) {
    if (!IsDigit(c)) whole = false;
    if (whole) seconds = seconds * 10 + (c - '0');
  }
  if (whole) return std::chrono::nanoseconds(std::chrono::seconds(negative ? -seconds : seconds));
  return Status::Error(std::string(name) + " must be a duration like 5s or a whole number of seconds");
}

}  // namespace kelvra::cloud
