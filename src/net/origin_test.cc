/*
 * Table-driven tests for the origin and host helpers. Each case sends one string through
 * ParseOrigin, through IsLoopbackHostName and IsIpLiteral, or through HostHeaderName, and compares
 * every returned part with the expected text.
 */
#include "net/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra::net {
namespace {

TEST(ParseOriginTest, SplitsSchemeAuthorityHostPortAndRest) {
  struct Case {
    const char* origin;
    bool ok;
    const char* scheme;
    const char* authority;
    const char* host;
    const char* port;
    const char* rest;
  };
  const Case cases[] = {
      {"http://localhost:5173", true, "http", "localhost:5173", "localhost", "5173", ""},
      {"https://[::1]", true, "https", "[::1]", "::1", "", ""},
      {"http://[::1]:3000/p?q#f", true, "http", "[::1]:3000", "::1", "3000", "/p?q#f"},
      {"vscode-webview://abc", true, "vscode-webview", "abc", "abc", "", ""},
      {"//localhost:1", true, "", "localhost:1", "localhost", "1", ""},
      {"http://localhost:", true, "http", "localhost:", "localhost", "", ""},
      {"null", true, "", "", "", "", "null"},
      {"mailto:x", true, "mailto", "", "", "", "x"},
      {":x", false},
      {"http://evil.example@localhost", false},
      {"http://[::1", false},
      {"http://[::1]x", false},
      {"http://localhost:30a0", false},
      {"http://local\thost", false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the origin into every failure message, so a failing table entry can be
    // found.
    SCOPED_TRACE(c.origin);
    std::optional<OriginParts> parts = ParseOrigin(c.origin);
    // ASSERT_EQ returns from the whole test when the parse outcome is wrong. That keeps the lines
    // below from dereferencing an empty optional.
    ASSERT_EQ(parts.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->authority, c.authority);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->rest, c.rest);
  }
}

TEST(HostClassificationTest, LoopbackNamesAndIpLiterals) {
  struct Case {
    const char* host;
    bool loopback;
    bool ip_literal;
  };
  const Case cases[] = {
      {"localhost", true, false},
      {"LocalHost", true, false},
      {"[::1]", true, false},
      {"::1", true, true},
      {"127.9.8.7", true, true},
      {"127.0.0.256", false, false},
      {"128.0.0.1", false, true},
      {"192.168.1.10", false, true},
      {"localhost.evil.example", false, false},
      {"127.0.0.1.evil.example", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHostName(c.host), c.loopback) << c.host;
    EXPECT_EQ(IsIpLiteral(c.host), c.ip_literal) << c.host;
  }
}

TEST(HostHeaderTest, NameWithoutPortOrBrackets) {
  // HostHeaderName drops the port and the IPv6 brackets, and an empty header gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"localhost:3000", "localhost"}, {"[::1]:3000", "::1"}, {"[::1]", "::1"}, {"devbox", "devbox"}, {"", ""},
  };
  for (const auto& [header, name] : cases) EXPECT_EQ(HostHeaderName(header), name) << header;
}

}  // namespace
}  // namespace kelvra::net
