/*
 * Tests the shared export rules with table cases: duration formatting and the setting parser,
 * endpoint checks, the loopback and realm predicates, realm URL building, token masking,
 * normalisation and URL parsing. Each entry pairs an input with the exact expected output or error
 * message, and the loops stream the input into failure messages so a failing case is named.
 */
#include "cloud/export_config.h"

#include <gtest/gtest.h>

#include "cloud/url.h"

namespace kelvra::cloud {
namespace {

// A configuration with the fields not named left at their defaults.
ExporterConfig Cfg(bool enabled, std::string realm = "", std::string endpoint = "", std::string token = "",
                   std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0)) {
  return ExporterConfig{enabled, std::move(realm), std::move(endpoint), std::move(token), timeout};
}

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Covers each branch of FormatDuration: zero, sub-second units with fractions, zero-padded minutes
// and seconds under hours, and a leading minus for negatives.
TEST(FormatDuration, WritesUnitsTheWayTheyAreRead) {
  const struct {
    nanoseconds in;
    const char* out;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {seconds(5), "5s"},
      {seconds(90), "1m30s"},
      {milliseconds(250), "250ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(3600), "1h0m0s"},
      {nanoseconds(1200), "1.2\xC2\xB5s"},
      {nanoseconds(7), "7ns"},
      {-seconds(2), "-2s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.out) << c.in.count();
}

// Good inputs include whole seconds ("30", "+7"), blank text giving 0, a leading-dot fraction and
// both micro spellings; " 1m30s " shows trimming.
TEST(DurationSetting, TakesDurationsAndWholeSeconds) {
  const struct {
    const char* in;
    nanoseconds out;
  } good[] = {
      {"", nanoseconds(0)},         {"  ", nanoseconds(0)},     {"30", seconds(30)},
      {"1.5s", milliseconds(1500)}, {" 1m30s ", seconds(90)},   {"250ms", milliseconds(250)},
      {"0", nanoseconds(0)},        {"+7", seconds(7)},         {"2h", seconds(7200)},
      {".5s", milliseconds(500)},   {"3us", nanoseconds(3000)}, {"1\xC2\xB5s", nanoseconds(1000)},
  };
  for (const auto& c : good) {
    auto d = DurationSetting("KELVRA_BREVANE_METRICS_TIMEOUT", c.in);
    ASSERT_TRUE(d.ok()) << c.in << ": " << d.status().message();
    EXPECT_EQ(*d, c.out) << c.in;
  }
  // Each bad input fails both ParseDuration and the whole-seconds fallback, so the setting's own
  // message is returned rather than a "time:" error; "1.5" fails because a number without a unit
  // must be whole.
  for (const char* bad : {"5 s", "1.5", "five", "s", "1x", "--1", "1s2"}) {
    auto d = DurationSetting("KELVRA_BREVANE_METRICS_TIMEOUT", bad);
    ASSERT_FALSE(d.ok()) << bad;
    EXPECT_EQ(d.status().message(),
              "KELVRA_BREVANE_METRICS_TIMEOUT must be a duration like 5s or a whole number of seconds");
  }
}

// An empty error means accepted. Parse failures come from ParseUrl verbatim; "localhost:4318"
// lacks a scheme and host, and ftp is refused even on loopback.
TEST(CheckEndpoint, NeedsSchemeHostAndHttpsOffLoopback) {
  const struct {
    const char* endpoint;
    const char* error;  // empty: accepted
  } cases[] = {
      {"https://ingest.us0.brevane.cloud/v2/datapoint/otlp", ""},
      {"http://127.0.0.1:4318/v2/trace/otlp", ""},
      {"http://localhost:9/x", ""},
      {"http://[::1]:9/x", ""},
      {"HTTPS://example.com", ""},
      {"", "endpoint is empty"},
      {"   ", "endpoint is empty"},
      {"ingest.us0.brevane.cloud", "endpoint must include scheme and host"},
      {"localhost:4318", "endpoint must include scheme and host"},
      {"https://", "endpoint must include scheme and host"},
      {"http://ingest.example.com/v2/trace/otlp", "endpoint must use https unless its host is a loopback address"},
      {"http://10.0.0.1/x", "endpoint must use https unless its host is a loopback address"},
      {"ftp://127.0.0.1/x", "endpoint must use https unless its host is a loopback address"},
      {"http://[::1/x", "parse \"http://[::1/x\": missing ']' in host"},
      {"https://exa mple.com/", "parse \"https://exa mple.com/\": invalid character \" \" in host name"},
      {"https://example.com:80a/", "parse \"https://example.com:80a/\": invalid port \":80a\" after host"},
  };
  for (const auto& c : cases) {
    Status s = CheckEndpoint(c.endpoint);
    EXPECT_EQ(s.message(), c.error) << c.endpoint;
  }
}

// The yes list covers case-insensitive localhost, the 127/8 range, bracketed and v4-mapped IPv6,
// and surrounding blanks; unspecified addresses and names that merely start with localhost are not
// loopback.
TEST(IsLoopbackHost, KnowsLoopbackNamesAndRanges) {
  for (const char* yes :
       {"localhost", "LocalHost", "127.0.0.1", "127.9.8.7", "::1", "[::1]", " 127.0.0.1 ", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(yes)) << yes;
  }
  for (const char* no : {"", "128.0.0.1", "10.0.0.1", "::2", "localhost.example.com", "0.0.0.0", "::"}) {
    EXPECT_FALSE(IsLoopbackHost(no)) << no;
  }
}

// Rejected: too few letters, no digits, a leading digit, upper case, a letter after the digits, 13
// letters, and separators.
TEST(IsValidRealm, LettersThenDigits) {
  for (const char* yes : {"us0", "eu1", "jp0", "abcdefghijkl9", "us10"}) EXPECT_TRUE(IsValidRealm(yes)) << yes;
  for (const char* no : {"", "u0", "us", "0us", "US0", "us0a", "abcdefghijklm1", "us-0", "us 0"})
    EXPECT_FALSE(IsValidRealm(no)) << no;
}

// The last two calls show a base without "{realm}" used as is with its trailing slash dropped, and
// a placeholder in the path position replaced.
TEST(RealmIngestUrl, ReplacesTheRealmInTheBase) {
  EXPECT_EQ(RealmIngestUrl("", "us0", Signal::kMetrics), "https://ingest.us0.brevane.cloud/v2/datapoint/otlp");
  EXPECT_EQ(RealmIngestUrl("", "eu1", Signal::kTraces), "https://ingest.eu1.brevane.cloud/v2/trace/otlp");
  EXPECT_EQ(RealmIngestUrl("http://127.0.0.1:9/", "us0", Signal::kTraces), "http://127.0.0.1:9/v2/trace/otlp");
  EXPECT_EQ(RealmIngestUrl("http://127.0.0.1:9/{realm}", "us0", Signal::kMetrics),
            "http://127.0.0.1:9/us0/v2/datapoint/otlp");
}

// A 43-character token reports only its length, a blank one gives empty, replacements never
// overlap, and an empty token leaves the message unchanged.
TEST(TokenMasking, NeverShowsTheToken) {
  EXPECT_EQ(RedactConfiguredToken(std::string(43, 'a')), "<redacted len=43>");
  EXPECT_EQ(RedactConfiguredToken("  "), "");
  EXPECT_EQ(SanitizeExportError("bad token abc and abc again", "abc"), "bad token <redacted> and <redacted> again");
  EXPECT_EQ(SanitizeExportError("aaaa", "aa"), "<redacted><redacted>");
  EXPECT_EQ(SanitizeExportError("nothing", ""), "nothing");
}

// A negative time-out is replaced by the 5 s default, as zero would be.
TEST(Normalize, TrimsAndDefaultsTheTimeout) {
  ExporterConfig config = Normalize(Cfg(true, " us0 ", " https://x.test ", " tok ", nanoseconds(-1)));
  EXPECT_EQ(config.realm, "us0");
  EXPECT_EQ(config.endpoint, "https://x.test");
  EXPECT_EQ(config.access_token, "tok");
  EXPECT_EQ(config.timeout, seconds(5));
}

// A missing path stays empty, brackets are removed from an IPv6 host, userinfo, query and fragment
// are flagged, and a control character makes parsing fail.
TEST(ParseUrl, SplitsOrigins) {
  auto url = ParseUrl("http://127.0.0.1:3000");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "127.0.0.1");
  EXPECT_EQ(url->port, "3000");
  EXPECT_EQ(url->authority_host_port, "127.0.0.1:3000");
  EXPECT_TRUE(url->path.empty());
  auto with_user = ParseUrl("http://u:p@[::1]:80/p?q#f");
  ASSERT_TRUE(with_user.ok());
  EXPECT_TRUE(with_user->has_userinfo);
  EXPECT_EQ(with_user->host, "::1");
  EXPECT_EQ(with_user->path, "/p");
  EXPECT_TRUE(with_user->has_query);
  EXPECT_TRUE(with_user->has_fragment);
  EXPECT_FALSE(ParseUrl("http://a\x01").ok());
}

}  // namespace
}  // namespace kelvra::cloud
