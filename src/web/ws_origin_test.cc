/*
 * Checks WebSocketOriginAllowed over a table of Origin, Host and listen-host triples, covering own
 * origins, foreign pages and names rebound to this machine.
 */
#include "web/ws_origin.h"

#include <gtest/gtest.h>

#include <optional>

namespace kelvra::web {
namespace {

struct Case {
  // Unset means no Origin header at all, which is allowed; an empty string sends an empty header,
  // which is refused.
  std::optional<std::string> origin;
  std::string host;
  std::string listen_host;
  bool allowed;
};

TEST(WebSocketOriginTest, OnlyTheServersOwnUnspoofableOriginOrNoOriginMayConnect) {
  const Case cases[] = {
      {std::nullopt, "127.0.0.1:3000", "127.0.0.1", true},
      {"http://127.0.0.1:3000", "127.0.0.1:3000", "127.0.0.1", true},
      {"http://LocalHost:3000", "localhost:3000", "127.0.0.1", true},
      {"https://[::1]:3000", "[::1]:3000", "::1", true},
      {"http://192.168.1.5:3000", "192.168.1.5:3000", "0.0.0.0", true},
      {"http://devbox.lan:3000", "devbox.lan:3000", "devbox.lan", true},
      // Another page: other port, other host, other scheme, opaque origins.
      {"http://127.0.0.1:5173", "127.0.0.1:3000", "127.0.0.1", false},
      {"http://evil.example", "127.0.0.1:3000", "127.0.0.1", false},
      {"null", "127.0.0.1:3000", "127.0.0.1", false},
      {"file://", "127.0.0.1:3000", "127.0.0.1", false},
      {"", "127.0.0.1:3000", "127.0.0.1", false},
      {"http://127.0.0.1:3000/path", "127.0.0.1:3000", "127.0.0.1", false},
      // A foreign name rebound to this machine agrees with its own Host.
      {"http://evil.example:3000", "evil.example:3000", "0.0.0.0", false},
      {"http://evil.example:3000", "evil.example:3000", "", false},
  };
  for (const Case& c : cases) {
    net::Request r("GET", "/api/ws");
    r.headers().Set("Host", c.host);
    if (c.origin) r.headers().Set("Origin", *c.origin);
    // The message names all three inputs, since one case differs from another by a single field.
    EXPECT_EQ(WebSocketOriginAllowed(r, c.listen_host), c.allowed)
        << (c.origin ? *c.origin : "(none)") << " host=" << c.host << " listen=" << c.listen_host;
  }
}

}  // namespace
}  // namespace kelvra::web
