/*
 * Runs RunStdio over an in-memory stream, with a writer that collects its output, and checks the
 * line protocol. Each request line gets one response line. Empty lines and notifications get
 * nothing, and an undecodable line gets the parse-error line. The loop stops early in two ways: an
 * overlong line, and a failed write.
 */
#include "mcp/stdio_transport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kelvra::mcp {
namespace {

// This is the exact line EncodeParseError writes; inside this anonymous namespace the name hides
// the integer mcp::kParseError.
constexpr const char* kParseError =
    "{\"id\":null,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n";

// Runs the transport over `input`; returns what it wrote.
std::string Serve(const std::string& input, int fail_after_writes = -1) {
  std::istringstream in(input);
  std::string out;
  int writes = 0;
  RunStdio(std::make_shared<store::Store>(100, std::chrono::seconds(30)), in,
           [&](std::string_view line) {
             // The write numbered fail_after_writes, counting from 0, fails and adds nothing to
             // `out`. The default of -1 never matches, so by default every write succeeds.
             if (writes++ == fail_after_writes) return Status::Error("broken pipe");
             out += line;
             return Status::Ok();
           },
           {});
  return out;
}

std::string Ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }
std::string Pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n"; }

// A CRLF ending and a last line without "\n" are both served. A line of blanks is not empty, so it
// reaches the decoder and gets a parse error, while the next request is still answered. An unknown
// method gets method-not-found with no initialize first.
TEST(StdioTransport, OneResponseLinePerRequestLine) {
  struct Case {
    std::string name;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"two requests", Ping(1) + "\n" + Ping(2) + "\n", Pong(1) + Pong(2)},
      {"CRLF and a last line without newline", Ping(1) + "\r\n" + Ping(2), Pong(1) + Pong(2)},
      {"empty lines give nothing", "\n\r\n\n" + Ping(3) + "\n", Pong(3)},
      {"a line of blanks is undecodable", "   \n" + Ping(4) + "\n", kParseError + Pong(4)},
      {"trailing text after the value", Ping(5) + " x\n", kParseError},
      {"a batch is undecodable", "[" + Ping(6) + "]\n", kParseError},
      {"notifications get nothing",
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
       "\n"
       R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"
       "\n" +
           Ping(7) + "\n",
       Pong(7)},
      {"no handshake needed",
       R"({"jsonrpc":"2.0","id":8,"method":"nope"})"
       "\n",
       "{\"id\":8,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found: nope\"}}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Serve(c.input), c.output) << c.name;
}

TEST(StdioTransport, OverlongLineEndsTheTransport) {
  const std::string padded_ping = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
  // At the limit a line is still served; one byte over ends the loop and the
  // lines after it are never read.
  std::string at_limit = padded_ping + std::string(kMaxStdioLineBytes - padded_ping.size() - 2, 'x') + "\"}";
  // The filler is the limit minus the prefix minus the two closing bytes "}, so the whole line is
  // exactly kMaxStdioLineBytes. ReadLine fails only when one more byte would pass the limit.
  ASSERT_EQ(at_limit.size(), kMaxStdioLineBytes);
  EXPECT_EQ(Serve(at_limit + "\n" + Ping(2) + "\n"), Pong(1) + Pong(2));
  // Ping 1 is answered before the long line ends the loop, so only its pong is written.
  EXPECT_EQ(Serve(Ping(1) + "\n" + at_limit + "x\n" + Ping(2) + "\n"), Pong(1));
}

TEST(StdioTransport, FailedWriteEndsTheTransport) {
  // The second write fails, so Pong(2) is lost and the loop stops; the third request is never
  // read.
  EXPECT_EQ(Serve(Ping(1) + "\n" + Ping(2) + "\n" + Ping(3) + "\n", /*fail_after_writes=*/1), Pong(1));
}

}  // namespace
}  // namespace kelvra::mcp
