/*
 * Runs each WebSocket case end to end. A fixture starts an HTTP server on a free loopback port.
 * Each test registers a "GET /ws" handler that accepts the upgrade and drives the server side,
 * while a Beast client dialled from the test thread drives the other side. The handler runs on a
 * server thread, so it reports its final error text through a ServerLog, which the test thread
 * waits on before checking it. Handlers must be registered before the first Dial, since Dial is
 * what starts serving.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/http_server.h"
#include "net/router.h"
#include "net/test_client.h"

namespace kelvra::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Collects what the server side saw, for the test thread to check.
struct ServerLog {
  // Sets the result and done under the lock before notifying, so a waiter woken early sees both or
  // neither.
  void Finish(std::string error) {
    std::lock_guard lock(mu);
    read_error = std::move(error);
    done = true;
    cv.notify_all();
  }
  bool WaitDone() {
    std::unique_lock lock(mu);
    // False when 30 s pass without Finish, which the tests turn into an assertion failure instead
    // of a hang.
    return cv.wait_for(lock, 30s, [&] { return done; });
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string read_error;
};

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which server_->port() then reports to the client.
    server_ = std::make_unique<HttpServer>("127.0.0.1:0", router_.AsHandler());
    ASSERT_TRUE(server_->Listen().ok());
  }
  void TearDown() override { server_->Shutdown(10s); }

  // A connected client; `origin` set as the Origin header when not empty.
  std::unique_ptr<websocket::stream<tcp::socket>> Dial(const std::string& target, const std::string& origin = {}) {
    // Serving starts on the first dial, after the test has registered its handler on router_.
    if (!serving_) {
      EXPECT_TRUE(server_->Serve().ok());
      serving_ = true;
    }
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    ws->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set("Origin", origin);
    }));
    websocket::response_type res;
    beast::error_code ec;
    // A failed handshake gives null, which is how a refused origin or request shows up on the
    // client side.
    ws->handshake(res, "127.0.0.1:" + std::to_string(server_->port()), target, ec);
    if (ec) return nullptr;
    return ws;
  }

  static std::string Read(websocket::stream<tcp::socket>& ws, beast::error_code* ec_out = nullptr) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    // On error the buffer keeps whatever was read, usually nothing, and the error goes to ec_out
    // when it is given.
    ws.read(buffer, ec);
    if (ec_out) *ec_out = ec;
    return beast::buffers_to_string(buffer.data());
  }

  asio::io_context io_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  bool serving_ = false;
};

TEST_F(WebSocketTest, EchoesWhileAnotherThreadWrites) {
  ServerLog log;
  router_.Handle("GET /ws", [&](Request& r, ResponseWriter& w) {
    auto ws = AcceptWebSocket(r, w);
    if (!ws.ok()) return log.Finish("accept: " + ws.status().message());
    WebSocket& socket = **ws;
    // Writes from this second thread race the echo writes below, which the header allows because
    // writes are serialised among themselves.
    std::thread ticker([&] {
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(socket.WriteText("tick " + std::to_string(i), 5s).ok());
    });
    std::string error;
    while (true) {
      auto message = socket.ReadMessage();
      if (!message.ok()) {
        error = message.status().message();
        break;
      }
      EXPECT_TRUE(socket.WriteText("echo " + message->data, 5s).ok());
    }
    // Joined before the handler returns, so the WebSocket is destroyed only after no thread is
    // inside WriteText.
    ticker.join();
    log.Finish(error);
  });

  // The Origin names the same host and port as the Host header the client sends, so the default
  // origin check lets it through.
  auto ws = Dial("/ws", "http://127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_TRUE(ws);
  for (int i = 0; i < 20; ++i) ws->write(asio::buffer("m" + std::to_string(i)));
  int ticks = 0, echoes = 0, next_echo = 0;
  // The client expects 20 ticks plus 20 echoes. Ticks may fall anywhere among the echoes, but the
  // echoes must keep the order m0 to m19.
  for (int i = 0; i < 40; ++i) {
    std::string message = Read(*ws);
    if (message.rfind("tick ", 0) == 0) ++ticks;
    if (message.rfind("echo ", 0) == 0) {
      EXPECT_EQ(message, "echo m" + std::to_string(next_echo++));
      ++echoes;
    }
  }
  EXPECT_EQ(ticks, 20);
  EXPECT_EQ(echoes, 20);
  // The normal close makes the server's ReadMessage fail with close code 1000, which ends its
  // loop.
  ws->close(websocket::close_code::normal);
  ASSERT_TRUE(log.WaitDone());
  EXPECT_EQ(log.read_error, "websocket: close 1000");
}

TEST_F(WebSocketTest, WritesSeveralTextsInOrderAsSeparateMessages) {
  ServerLog log;
  // Larger than the socket buffers, so the chain waits for the reader midway.
  const std::string big(4 << 20, 'x');
  router_.Handle("GET /ws", [&](Request& r, ResponseWriter& w) {
    auto ws = AcceptWebSocket(r, w);
    if (!ws.ok()) return log.Finish("accept: " + ws.status().message());
    const std::string_view first[] = {"one", big, "three"};
    // Three frames go out in one call, the middle one 4 MiB, and the client must read them in this
    // order.
    EXPECT_TRUE((*ws)->WriteTexts(first, 10s).ok());
    // An empty list succeeds and sends no frame, so the client's message after "three" is "four".
    EXPECT_TRUE((*ws)->WriteTexts({}, 10s).ok());
    const std::string_view second[] = {"four"};
    EXPECT_TRUE((*ws)->WriteTexts(second, 10s).ok());
    (*ws)->CloseNow();
    // After CloseNow the write must fail, and its message goes back through the log's error text.
    const Status after_close = (*ws)->WriteTexts(second, 10s);
    log.Finish(after_close.ok() ? "written after close" : after_close.message());
  });

  auto ws = Dial("/ws");
  ASSERT_TRUE(ws);
  // Raised to 8 MiB, twice the big message, so the client's read does not fail on it.
  ws->read_message_max(8 << 20);
  EXPECT_EQ(Read(*ws), "one");
  EXPECT_EQ(Read(*ws), big);
  EXPECT_EQ(Read(*ws), "three");
  EXPECT_EQ(Read(*ws), "four");
  beast::error_code ec;
  // The server dropped the connection after "four", so this read must fail.
  Read(*ws, &ec);
  EXPECT_TRUE(ec);
  ASSERT_TRUE(log.WaitDone());
  EXPECT_EQ(log.read_error.rfind("websocket: write: ", 0), 0u) << log.read_error;
}

TEST_F(WebSocketTest, PingAndCloseFromTheServer) {
  ServerLog log;
  router_.Handle("GET /ws", [&](Request& r, ResponseWriter& w) {
    auto ws = AcceptWebSocket(r, w);
    if (!ws.ok()) return log.Finish("accept: " + ws.status().message());
    // The ping's outcome is reported through the text frame, so a failure reaches the client as a
    // message other than "pinged".
    Status ping = (*ws)->Ping(5s);
    EXPECT_TRUE((*ws)->WriteText(ping.ok() ? "pinged" : ping.message(), 5s).ok());
    // Waits for the client's close answer, which the client's second Read sends.
    Status close = (*ws)->Close(5s);
    log.Finish(close.ok() ? "" : close.message());
  });

  auto ws = Dial("/ws");
  ASSERT_TRUE(ws);
  bool got_ping = false;
  // Beast calls this from inside a read when a control frame arrives. The ping precedes "pinged",
  // so the callback has fired by the time that text is read.
  ws->control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) got_ping = true;
  });
  EXPECT_EQ(Read(*ws), "pinged");
  EXPECT_TRUE(got_ping);
  beast::error_code ec;
  // Reading the server's close frame answers it and ends with error closed, which lets Close on
  // the server return.
  Read(*ws, &ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::normal);
  ASSERT_TRUE(log.WaitDone());
  EXPECT_EQ(log.read_error, "");
}

TEST_F(WebSocketTest, OversizedMessageFailsTheRead) {
  ServerLog log;
  router_.Handle("GET /ws", [&](Request& r, ResponseWriter& w) {
    WebSocketOptions options;
    // 64 bytes, so the 100-byte message below is over the limit.
    options.read_limit = 64;
    auto ws = AcceptWebSocket(r, w, options);
    if (!ws.ok()) return log.Finish("accept: " + ws.status().message());
    auto message = (*ws)->ReadMessage();
    log.Finish(message.ok() ? "read a message" : message.status().message());
  });

  auto ws = Dial("/ws");
  ASSERT_TRUE(ws);
  ws->write(asio::buffer(std::string(100, 'x')));
  // The server fails the connection with a close frame that this read answers.
  beast::error_code ec;
  Read(*ws, &ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, websocket::close_code::too_big);
  ASSERT_TRUE(log.WaitDone());
  EXPECT_NE(log.read_error.find("websocket: read:"), std::string::npos) << log.read_error;
}

TEST_F(WebSocketTest, RefusesOtherOriginsAndPlainRequests) {
  ServerLog log;
  router_.Handle("GET /ws", [&](Request& r, ResponseWriter& w) {
    auto ws = AcceptWebSocket(r, w);
    if (!ws.ok()) log.Finish(ws.status().message());
  });

  // A handshake with a foreign Origin fails on the client, and the handler records the accept
  // error.
  EXPECT_FALSE(Dial("/ws", "http://evil.example"));
  ASSERT_TRUE(log.WaitDone());
  EXPECT_EQ(log.read_error, "websocket: request origin not allowed");

  // A well-formed upgrade request written by hand, to see the HTTP status and body that the Beast
  // client does not expose for a refused origin.
  const char* upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n";
  auto other_origin = testing::RoundTrip(server_->port(), "GET", "/ws", upgrade);
  EXPECT_EQ(other_origin.status, 403);
  EXPECT_EQ(other_origin.body, "Forbidden\n");

  // No upgrade headers at all, so AcceptWebSocket answers 400.
  auto plain = testing::RoundTrip(server_->port(), "GET", "/ws");
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Bad Request\n");
}

}  // namespace
}  // namespace kelvra::net
