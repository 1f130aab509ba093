/*
 * Checks OriginAllowed against a table of Origin header values. Empty or blank headers pass, and
 * loopback hosts pass with any scheme, port or surrounding spaces. Every other value fails: an
 * uppercase host, the literal null origin, another 127.x address, a bad port or bracket, a missing
 * scheme, and user information before the host.
 */
#include "mcp/origin.h"

#include <gtest/gtest.h>

namespace kelvra::mcp {
namespace {

TEST(OriginAllowed, LoopbackHostsOfAnySchemeAndPort) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"https://localhost:3000", true},
      {"vscode-webview://localhost", true},
      {" http://127.0.0.1:3000 ", true},
      {"http://[::1]:3000", true},
      {"http://[::1]", true},
      {"http://LOCALHOST:3000", false},
      {"null", false},
      {"http://example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.2", false},
      {"http://192.168.1.20:3000", false},
      {"http://10.0.0.5", false},
      {"http://[::1", false},
      {"http://localhost:30a0", false},
      {"localhost:3000", false},
      {"http://evil.com@localhost", false},  // user information: never what a browser sends
  };
  for (const Case& c : cases) EXPECT_EQ(OriginAllowed(c.origin), c.allowed) << c.origin;
}

}  // namespace
}  // namespace kelvra::mcp
