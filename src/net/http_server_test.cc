#include "net/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/router.h"
#include "net/test_client.h"

namespace kelvra::net {
namespace {

using testing::MakeRequest;
using testing::RoundTrip;
using testing::TestClient;
using namespace std::chrono_literals;

// A one-shot signal between a handler thread and the test.
class Event {
 public:
  // The flag is set under the lock and never cleared, so a Wait that starts after Set returns at
  // once.
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // Generous bound: only a broken server makes this return false.
  bool Wait(std::chrono::milliseconds bound = 30s) {
    // With a predicate, wait_for returns the flag's value when it stops waiting, so false means
    // the bound ran out before any Set.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

class ServerTest : public ::testing::Test {
 protected:
  // A failing ASSERT here returns only from Start, not from the calling test.
  void Start(HttpServerOptions options = {}) {
    // Port 0 lets the kernel pick a free port, which port() reads back after Listen.
    server_ = std::make_unique<HttpServer>("127.0.0.1:0", router_.AsHandler(), options);
    ASSERT_TRUE(server_->Listen().ok());
    ASSERT_GT(server_->port(), 0);
    ASSERT_TRUE(server_->Serve().ok());
  }
  void TearDown() override {
    // Skipped when Start never built a server; the 10s bound keeps a stuck handler from hanging
    // the suite.
    if (server_) server_->Shutdown(10s);
  }
  int port() const { return server_->port(); }

  Router router_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(ServerTest, ServesSeveralRequestsOnOneKeepAliveConnection) {
  router_.Handle("GET /hello", [](Request&, ResponseWriter& w) {
    w.header().Set("Content-Type", "text/plain");
    w.Write("hello ");
    w.Write("world");
  });
  router_.Handle("GET /empty", [](Request&, ResponseWriter&) {});
  router_.Handle("GET /fail", [](Request&, ResponseWriter&) { throw std::runtime_error("boom"); });
  Start();

  TestClient client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/hello")));
  auto hello = client.ReadResponse();
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hello world");
  // 11 is the sum of the two writes, "hello " (6) and "world" (5), sent as one declared length
  // rather than chunks.
  EXPECT_EQ(hello.headers.Get("Content-Length"), "11");
  EXPECT_FALSE(hello.headers.Get("Date").empty());

  ASSERT_TRUE(client.Send(MakeRequest("HEAD", "/hello")));
  // head_request makes the client read no body even though Content-Length says 11.
  auto head = client.ReadResponse(/*head_request=*/true);
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.Get("Content-Length"), "11");
  EXPECT_EQ(head.body, "");

  ASSERT_TRUE(client.Send(MakeRequest("GET", "/empty")));
  auto empty = client.ReadResponse();
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.status, 200);
  // A handler that writes nothing still answers 200 with an explicit length of 0.
  EXPECT_EQ(empty.headers.Get("Content-Length"), "0");

  ASSERT_TRUE(client.Send(MakeRequest("GET", "/missing")));
  auto missing = client.ReadResponse();
  ASSERT_TRUE(missing.ok);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.headers.Get("X-Content-Type-Options"), "nosniff");

  // A handler that throws gets a 500 and the connection ends.
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/fail")));
  auto failed = client.ReadResponse();
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.status, 500);
  // After the 500 the server ends the connection instead of keeping it alive.
  EXPECT_TRUE(client.ServerClosed());
}

TEST_F(ServerTest, HandlerSeesRequestDetails) {
  router_.Handle("GET /items/{id}", [](Request& r, ResponseWriter& w) {
    w.Write(r.PathValue("id") + "|" + r.Query("q") + "|" + std::to_string(r.QueryAll("n").size()) + "|" +
            std::string(r.Header("x-custom")) + "|" + r.remote_address() + "|" + r.local_address());
  });
  Start();
  // "a%20b" decodes to "a b" for PathValue, "+" in the query becomes a space, n appears twice so
  // QueryAll returns 2, and the lower-case lookup "x-custom" finds "X-Custom".
  auto res = RoundTrip(port(), "GET", "/items/a%20b?q=x+y&n=1&n=2", "X-Custom: v\r\n");
  ASSERT_TRUE(res.ok);
  // The client's port is chosen by the kernel, so only the text up to the remote port is compared.
  std::string prefix = "a b|x y|2|v|127.0.0.1:";
  EXPECT_EQ(res.body.substr(0, prefix.size()), prefix);
  // The local address ends with the server's own port.
  EXPECT_NE(res.body.find("|127.0.0.1:" + std::to_string(port())), std::string::npos) << res.body;
}

TEST_F(ServerTest, MalformedRequestsAreRefused) {
  // With a 1024-byte header limit, the 4096-byte X-Big header produces 431.
  Start(HttpServerOptions{.max_body_bytes = kDefaultMaxBodyBytes, .max_header_bytes = 1024});
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {MakeRequest("GET", "/", "X-Big: " + std::string(4096, 'a') + "\r\n"), 431},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET /bad%zz HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"NOT AN HTTP REQUEST\r\n\r\n", 400},
  };
  // A fresh client per case, since every refusal closes its connection.
  for (const auto& c : cases) {
    TestClient client(port());
    ASSERT_TRUE(client.Send(c.raw));
    auto res = client.ReadResponse();
    ASSERT_TRUE(res.ok) << c.raw.substr(0, 40);
    EXPECT_EQ(res.status, c.status) << c.raw.substr(0, 40);
    EXPECT_TRUE(client.ServerClosed());
  }
}

// Echoes the body, or answers 413 when it is over the route's limit.
void EchoBody(Request& r, ResponseWriter& w) {
  auto body = r.Body();
  if (!body.ok()) {
    // Only kTooLarge maps to 413; any other body failure, such as an early EOF, maps to 400.
    HttpError(w, body.status().code() == StatusCode::kTooLarge ? 413 : 400, body.status().message());
    return;
  }
  w.Write(*body);
}

TEST_F(ServerTest, BodyLimitsPerRouteAndPerServer) {
  // RouteOptions{16} gives this route a 16-byte limit in place of the server's 64.
  router_.Handle("POST /small", EchoBody, RouteOptions{16});
  router_.Handle("POST /default", EchoBody);
  router_.Handle("POST /ignore", [](Request&, ResponseWriter& w) { w.Write("ignored"); });
  router_.Handle("GET /after", [](Request&, ResponseWriter& w) { w.Write("after"); });
  Start(HttpServerOptions{.max_body_bytes = 64});

  auto fits = RoundTrip(port(), "POST", "/small", "", "0123456789");
  EXPECT_EQ(fits.status, 200);
  EXPECT_EQ(fits.body, "0123456789");

  auto too_big = RoundTrip(port(), "POST", "/small", "", std::string(100, 'x'));
  EXPECT_EQ(too_big.status, 413);
  // HttpError's body is the status message followed by a newline.
  EXPECT_EQ(too_big.body, "http: request body too large\n");

  // Chunked bodies are counted as they arrive.
  std::string chunked =
      "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n";
  TestClient chunked_client(port());
  ASSERT_TRUE(chunked_client.Send(chunked));
  EXPECT_EQ(chunked_client.ReadResponse().status, 413);

  EXPECT_EQ(RoundTrip(port(), "POST", "/default", "", std::string(64, 'x')).status, 200);
  // The limit is inclusive: 64 bytes pass, 65 are refused.
  EXPECT_EQ(RoundTrip(port(), "POST", "/default", "", std::string(65, 'x')).status, 413);

  // A body the handler never read is drained, and the connection goes on.
  TestClient client(port());
  // The 1000-byte body is never read; the next request on the same connection only parses if the
  // server consumed those bytes first.
  ASSERT_TRUE(client.Send(MakeRequest("POST", "/ignore", "", std::string(1000, 'y'))));
  EXPECT_EQ(client.ReadResponse().body, "ignored");
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/after")));
  EXPECT_EQ(client.ReadResponse().body, "after");

  // Expect: 100-continue is answered when the handler reads the body.
  TestClient expecting(port());
  ASSERT_TRUE(expecting.Send("POST /small HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  // The interim 100 comes back as a response of its own, before any body byte is sent.
  EXPECT_EQ(expecting.ReadResponse().status, 100);
  ASSERT_TRUE(expecting.Send("abc"));
  auto continued = expecting.ReadResponse();
  EXPECT_EQ(continued.status, 200);
  EXPECT_EQ(continued.body, "abc");
}

// The handler blocks until the test has seen the first event, so the event can only arrive because
// Flush sent it and the headers while the handler was still running.
TEST_F(ServerTest, FlushStreamsBeforeTheHandlerEnds) {
  Event client_saw_first;
  router_.Handle("GET /events", [&](Request&, ResponseWriter& w) {
    w.header().Set("Content-Type", "text/event-stream");
    w.Write(": connected\n\n");
    w.Flush();
    client_saw_first.Wait();
    w.Write("data: 1\n\n");
  });
  Start();

  TestClient client(port());
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/events")));
  std::string first = client.ReadUntil(": connected\n\n");
  // The length is unknown at Flush time, so the response is chunked.
  EXPECT_NE(first.find("Transfer-Encoding: chunked"), std::string::npos) << first;
  EXPECT_NE(first.find("Content-Type: text/event-stream"), std::string::npos) << first;
  EXPECT_NE(first.find(": connected\n\n"), std::string::npos) << first;
  client_saw_first.Set();
  // "0\r\n\r\n" is the final empty chunk that ends the response.
  std::string all = client.ReadUntil("0\r\n\r\n");
  EXPECT_NE(all.find("data: 1\n\n"), std::string::npos) << all;
}

TEST_F(ServerTest, LargeWritesArriveWholeAndInOrder) {
  // Pieces above and below the size at which the buffer is sent, first and
  // after others: every one arrives once, in order, under both methods.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  struct Case {
    const char* path;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"/big-first", {big, "tail"}},
      {"/small-first", {"head", big, "tail"}},
      {"/big-only", {big}},
      {"/two-big", {big, big}},
  };
  for (const Case& c : cases) {
    router_.Handle(std::string("GET ") + c.path, [&c](Request&, ResponseWriter& w) {
      for (const std::string& piece : c.pieces) EXPECT_TRUE(w.Write(piece));
    });
  }
  Start();
  for (const Case& c : cases) {
    std::string want;
    for (const std::string& piece : c.pieces) want += piece;
    testing::TestResponse got = RoundTrip(port(), "GET", c.path);
    EXPECT_EQ(got.status, 200) << c.path;
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes; the message
    // reports the two sizes instead.
    EXPECT_TRUE(got.body == want) << c.path << ": " << got.body.size() << " bytes of " << want.size();
    testing::TestResponse head = RoundTrip(port(), "HEAD", c.path);
    EXPECT_EQ(head.status, 200) << c.path;
    // HEAD runs the same handler, yet no body bytes may reach the client.
    EXPECT_TRUE(head.body.empty()) << c.path;
  }
}

TEST_F(ServerTest, StreamingHandlerLearnsThatTheClientLeft) {
  Event handler_done;
  std::atomic<bool> gone_at_start{true};
  std::atomic<bool> saw_gone{false};
  router_.Handle("GET /stream", [&](Request&, ResponseWriter& w) {
    // Read before anything is written, while the client is still connected, so it must be false.
    gone_at_start = w.ClientGone();
    w.Write(": connected\n\n");
    w.Flush();
    // Polls in 100ms slices, at most 600 times (60s), stopping as soon as WaitClientGone reports
    // the close.
    for (int i = 0; i < 600 && !saw_gone; ++i) saw_gone = w.WaitClientGone(100ms);
    handler_done.Set();
  });
  Start();

  TestClient client(port());
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/stream")));
  client.ReadUntil(": connected\n\n");
  client.Close();
  ASSERT_TRUE(handler_done.Wait());
  EXPECT_FALSE(gone_at_start);
  EXPECT_TRUE(saw_gone);
}

// Waits until the listener refuses connections: Shutdown has begun.
bool WaitUntilRefusing(int port) {
  // Up to 3000 probes 10ms apart, about 30s; the first refused connect means the listener is
  // closed.
  for (int i = 0; i < 3000; ++i) {
    TestClient probe(port);
    if (!probe.connected()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(ServerTest, ShutdownWaitsForInFlightRequestsAndClosesIdleOnes) {
  Event entered, release;
  router_.Handle("GET /slow", [&](Request&, ResponseWriter& w) {
    entered.Set();
    release.Wait();
    w.Write("done");
  });
  router_.Handle("GET /quick", [](Request&, ResponseWriter& w) { w.Write("quick"); });
  Start();

  TestClient idle(port());
  ASSERT_TRUE(idle.Send(MakeRequest("GET", "/quick")));
  ASSERT_EQ(idle.ReadResponse().body, "quick");

  TestClient slow(port());
  ASSERT_TRUE(slow.Send(MakeRequest("GET", "/slow")));
  ASSERT_TRUE(entered.Wait());

  std::atomic<bool> clean{false};
  // Shutdown blocks until /slow finishes, so it runs on its own thread while the test releases the
  // handler.
  std::thread stopper([&] { clean = server_->Shutdown(30s); });
  ASSERT_TRUE(WaitUntilRefusing(port()));
  // The idle keep-alive connection is closed while the slow handler is still blocked.
  EXPECT_TRUE(idle.ServerClosed());
  release.Set();
  auto res = slow.ReadResponse();
  stopper.join();
  EXPECT_TRUE(clean);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "done");
  // A response finished during shut-down carries Connection: close.
  EXPECT_EQ(res.headers.Get("Connection"), "close");
}

TEST_F(ServerTest, ShutdownForceClosesAStuckHandlerAtTheDeadline) {
  Event entered, release, handler_returned;
  router_.Handle("GET /stuck", [&](Request&, ResponseWriter& w) {
    entered.Set();
    release.Wait();
    w.Write("too late");
    handler_returned.Set();
  });
  Start();

  TestClient client(port());
  ASSERT_TRUE(client.Send(MakeRequest("GET", "/stuck")));
  ASSERT_TRUE(entered.Wait());
  // The 200ms deadline passes while the handler waits, so Shutdown force-closes the connection and
  // returns false.
  EXPECT_FALSE(server_->Shutdown(200ms));
  EXPECT_TRUE(client.ServerClosed());
  release.Set();
  // The handler outlives the forced close on its own thread and its late Write simply fails;
  // waiting here keeps the Events alive until it returns.
  ASSERT_TRUE(handler_returned.Wait());
}

// A flood of connections that send nothing costs at most the cap: each new
// connection takes the place of the one that has waited longest, so a real
// client is still served; a connection busy in a handler is never shed.
TEST_F(ServerTest, IdleConnectionsAreShedOldestFirst) {
  Event release;
  Event busy_started;
  router_.Handle("GET /busy", [&](Request&, ResponseWriter& w) {
    busy_started.Set();
    release.Wait();
    w.Write("done");
  });
  router_.Handle("GET /hello", [](Request&, ResponseWriter& w) { w.Write("hello"); });
  HttpServerOptions options;
  // A cap of 4, with the busy connection holding one slot inside its handler.
  options.max_connections = 4;
  Start(options);

  TestClient busy(port());
  ASSERT_TRUE(busy.Send(MakeRequest("GET", "/busy")));
  ASSERT_TRUE(busy_started.Wait());
  std::vector<std::unique_ptr<TestClient>> idle;
  // All 20 connect, since each new connection displaces the one waiting longest instead of being
  // refused.
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<TestClient>(port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The real client still gets an answer by displacing an idle connection.
  auto hello = RoundTrip(port(), "GET", "/hello");
  ASSERT_TRUE(hello.ok);
  EXPECT_EQ(hello.body, "hello");
  // The oldest idle connections were closed to make room.
  EXPECT_TRUE(idle.front()->ServerClosed());
  release.Set();
  // The connection busy in a handler was never shed.
  auto done = busy.ReadResponse();
  ASSERT_TRUE(done.ok);
  EXPECT_EQ(done.body, "done");
}

TEST_F(ServerTest, DeclaredLengthBodiesAreReadWholeAndNoFurther) {
  std::mutex mu;
  std::vector<std::string> bodies;
  std::string failure;
  Event failed;
  router_.Handle("POST /echo", [&](Request& r, ResponseWriter& w) {
    StatusOr<std::string_view> body = r.Body();
    std::lock_guard lock(mu);
    if (!body.ok()) {
      failure = body.status().message();
      failed.Set();
      return;
    }
    bodies.emplace_back(*body);
    w.Write(std::to_string(body->size()));
  });
  Start();

  // A body larger than one read, sent in pieces (the first with the header),
  // with the next request right behind it in the same write.
  const std::string large(300000, 'x');
  TestClient client(port());
  const std::string first = MakeRequest("POST", "/echo", {}, large);
  // first.size() - large.size() is the header length, so this sends the headers plus the first 10
  // body bytes; the sleep makes the rest arrive in a later read.
  ASSERT_TRUE(client.Send(first.substr(0, first.size() - large.size() + 10)));
  std::this_thread::sleep_for(20ms);
  // The remaining 299990 bytes and a whole second request share one write, so the server must stop
  // the first body at exactly 300000 bytes and parse the leftover as the next request.
  ASSERT_TRUE(client.Send(first.substr(first.size() - large.size() + 10) + MakeRequest("POST", "/echo", {}, "tail")));
  auto one = client.ReadResponse();
  auto two = client.ReadResponse();
  ASSERT_TRUE(one.ok && two.ok);
  EXPECT_EQ(one.body, "300000");
  EXPECT_EQ(two.body, "4");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0] == large);
    EXPECT_EQ(bodies[1], "tail");
  }

  // A client that leaves before its body is complete.
  TestClient leaving(port());
  // Declares 1000 bytes, sends 3 and closes, so Body fails with "unexpected EOF".
  ASSERT_TRUE(leaving.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc"));
  leaving.Close();
  ASSERT_TRUE(failed.Wait());
  std::lock_guard lock(mu);
  EXPECT_EQ(failure, "unexpected EOF");
}

// Every wait on the client has a deadline: headers that trickle in, a
// kept-alive connection left idle, and a body that stops arriving.
TEST_F(ServerTest, StalledClientsAreClosedAtTheirDeadline) {
  Event body_failed;
  router_.Handle("POST /upload", [&](Request& r, ResponseWriter& w) {
    if (!r.Body().ok()) body_failed.Set();
  });
  router_.Handle("GET /hello", [](Request&, ResponseWriter& w) { w.Write("hello"); });
  HttpServerOptions options;
  options.header_timeout = 300ms;
  options.idle_timeout = 300ms;
  options.body_timeout = 300ms;
  Start(options);

  TestClient trickling(port());
  ASSERT_TRUE(trickling.Send("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // never finished
  // The headers never get their final blank line, so header_timeout closes the connection.
  EXPECT_TRUE(trickling.ServerClosed());

  TestClient kept_alive(port());
  ASSERT_TRUE(kept_alive.Send(MakeRequest("GET", "/hello")));
  ASSERT_TRUE(kept_alive.ReadResponse().ok);
  // After one full exchange the connection sits idle past idle_timeout and is closed.
  EXPECT_TRUE(kept_alive.ServerClosed());

  TestClient uploading(port());
  // Three of 1000 body bytes then silence: body_timeout fails Body and the connection is closed.
  ASSERT_TRUE(uploading.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nabc"));
  EXPECT_TRUE(body_failed.Wait());
  EXPECT_TRUE(uploading.ServerClosed());
}

TEST(HttpServerListenTest, ReportsThePortAndBindErrors) {
  // first listens but never serves, yet it keeps its port bound, so second's bind on the same
  // address fails.
  HttpServer first("127.0.0.1:0", [](Request&, ResponseWriter&) {});
  ASSERT_TRUE(first.Listen().ok());
  std::string taken = "127.0.0.1:" + std::to_string(first.port());
  EXPECT_EQ(first.bound_address(), taken);

  HttpServer second(taken, [](Request&, ResponseWriter&) {});
  Status status = second.Listen();
  EXPECT_EQ(status.message(), "listen tcp " + taken + ": bind: address already in use");
  // Serve fails because second is not listening.
  EXPECT_FALSE(second.Serve().ok());

  // An address with no port cannot be listened on.
  HttpServer bad("127.0.0.1", [](Request&, ResponseWriter&) {});
  EXPECT_FALSE(bad.Listen().ok());
}

}  // namespace
}  // namespace kelvra::net
