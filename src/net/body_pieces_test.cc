// Request bodies read piece by piece (Request::ReadBodySome) over a real
// connection: the bytes come out whole and in order, the limit holds, and
// the connection carries the next request whether or not the handler read
// the body to its end.

#include <gtest/gtest.h>

#include "net/http_server.h"
#include "net/router.h"
#include "net/test_client.h"

namespace kelvra::net {
namespace {

using testing::MakeRequest;
using testing::TestClient;
using namespace std::chrono_literals;

// Reads the body in pieces of at most `piece` bytes and answers
// "<pieces>:<body>", or 413 with the error.
Handler PieceEcho(size_t piece) {
  return [piece](Request& r, ResponseWriter& w) {
    std::string body, buf(piece, '\0');
    size_t pieces = 0;
    for (;;) {
      size_t n = 0;
      Status status = r.ReadBodySome(buf.data(), buf.size(), &n);
      if (!status.ok()) return HttpError(w, status.code() == StatusCode::kTooLarge ? 413 : 400, status.message());
      if (n == 0) break;
      ++pieces;
      body.append(buf, 0, n);
    }
    w.Write(std::to_string(pieces) + ":" + body);
  };
}

class BodyPiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Handle("POST /pieces3", PieceEcho(3), RouteOptions{64});
    router_.Handle("POST /pieces64k", PieceEcho(64 * 1024), RouteOptions{1 << 20});
    // Reads one piece of the body and answers without the rest.
    router_.Handle("POST /first", [](Request& r, ResponseWriter& w) {
      char buf[4];
      size_t n = 0;
      EXPECT_TRUE(r.ReadBodySome(buf, sizeof buf, &n).ok());
      w.Write(std::string(buf, n));
    });
    router_.Handle("GET /after", [](Request&, ResponseWriter& w) { w.Write("after"); });
    server_ = std::make_unique<HttpServer>("127.0.0.1:0", router_.AsHandler());
    ASSERT_TRUE(server_->Listen().ok());
    ASSERT_TRUE(server_->Serve().ok());
  }
  void TearDown() override { server_->Shutdown(10s); }
  int port() const { return server_->port(); }

  Router router_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(BodyPiecesTest, PiecesAddUpToTheBody) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // for 200: the bytes the handler read
    int pieces;        // -1: not fixed (piece boundaries may follow chunks)
  };
  const std::string chunked_head = "POST /pieces3 HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<Case> cases = {
      {"content-length", MakeRequest("POST", "/pieces3", "", "abcdefgh"), 200, "abcdefgh", 3},
      {"no body", MakeRequest("POST", "/pieces3"), 200, "", 0},
      {"chunked", chunked_head + "5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n", 200, "abcdefgh", -1},
      {"over the limit by length", MakeRequest("POST", "/pieces3", "", std::string(65, 'x')), 413,
       "http: request body too large\n", -1},
      {"over the limit while chunked", chunked_head + "40\r\n" + std::string(64, 'x') + "\r\n1\r\ny\r\n0\r\n\r\n", 413,
       "http: request body too large\n", -1},
      {"larger than the read buffer", MakeRequest("POST", "/pieces64k", "", std::string(200000, 'z')), 200,
       std::string(200000, 'z'), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestClient client(port());
    ASSERT_TRUE(client.Send(c.request));
    auto response = client.ReadResponse();
    EXPECT_EQ(response.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(response.body, c.body);
      continue;
    }
    const size_t colon = response.body.find(':');
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(response.body.substr(colon + 1), c.body);
    if (c.pieces >= 0) {
      EXPECT_EQ(response.body.substr(0, colon), std::to_string(c.pieces));
    }
  }
}

TEST_F(BodyPiecesTest, UnreadRestIsDrainedAndTheConnectionGoesOn) {
  TestClient client(port());
  ASSERT_TRUE(client.Send(MakeRequest("POST", "/first", "", std::string(5000, 'q'))));
  EXPECT_EQ(client.ReadResponse().body, "qqqq");
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/after")));
  EXPECT_EQ(client.ReadResponse().body, "after");
}

// In-memory bodies (tests, internal requests) come out in pieces too.
TEST(RequestBodyPieces, InMemoryBody) {
  Request r("POST", "/x");
  r.SetBody("hello world");
  std::string got;
  char buf[4];
  size_t n = 0;
  do {
    ASSERT_TRUE(r.ReadBodySome(buf, sizeof buf, &n).ok());
    got.append(buf, n);
  } while (n > 0);
  EXPECT_EQ(got, "hello world");
}

}  // namespace
}  // namespace kelvra::net
