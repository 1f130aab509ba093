/*
 * Drives the live-update WebSocket end to end. Each test registers the routes on a fresh router,
 * serves them on a loopback port and dials pages with Boost.Beast clients that read server
 * messages one at a time. The tests cover the message order through subscribe, pause and resume,
 * origin refusal, pings to a page that never subscribes, and shut-down closing many pages that are
 * being updated at the same time. TearDown stops the HTTP server before running the clean-up
 * action, the order Register asks for.
 */
#include "web/live_updates.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "json/parse.h"
#include "net/http_server.h"
#include "query/test_fixtures.h"
#include "validator/result_store.h"

namespace kelvra::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Page = websocket::stream<tcp::socket>;

// "update:traces", "connected", ...: type and signal of one server message.
std::string Describe(const std::string& text) {
  // A message without "signal", such as "connected" or "paused-update", is described by its type
  // alone. Text that does not parse is returned with the text itself, so a failed expectation
  // shows what arrived.
  auto value = json::ParseJson(text);
  if (!value.ok()) return "unparsable: " + text;
  std::string out = value->Get("type")->AsString();
  if (const json::Value* signal = value->Get("signal")) out += ":" + signal->AsString();
  return out;
}

// For example, {"traces", "stats"} gives "update:traces" and "update:stats", the form Describe
// produces for update messages.
std::vector<std::string> Described(std::initializer_list<const char*> signals) {
  std::vector<std::string> out;
  for (const char* s : signals) out.push_back(std::string("update:") + s);
  return out;
}

class LiveUpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cleanup_ = Register(router_, telemetry_, validation_, options_);
    // Port 0 lets the system pick a free port; Dial reads it back through server_->port().
    server_ = std::make_unique<net::HttpServer>("127.0.0.1:0", router_.AsHandler());
    ASSERT_TRUE(server_->Listen().ok());
    ASSERT_TRUE(server_->Serve().ok());
  }
  void TearDown() override {
    // The server stops first, so no new page reaches the handler while the clean-up closes the
    // open ones.
    server_->Shutdown(10s);
    cleanup_();
  }

  // Returns null when the handshake fails, which is how a refused origin shows. An empty origin
  // sends no Origin header at all.
  std::unique_ptr<Page> Dial(const std::string& origin = {}) {
    auto page = std::make_unique<Page>(io_);
    beast::get_lowest_layer(*page).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    // A server that stops talking fails the test instead of hanging it.
    timeval timeout{30, 0};
    // With this receive timeout a stalled read fails with an error instead of blocking. The
    // shut-down test uses that error text to tell a timeout from a close.
    setsockopt(beast::get_lowest_layer(*page).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    page->set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set("Origin", origin);
    }));
    beast::error_code ec;
    page->handshake("127.0.0.1:" + std::to_string(server_->port()), "/api/ws", ec);
    return ec ? nullptr : std::move(page);
  }

  // A failed read returns "error: " plus its message, so tests spot a closed page by that prefix.
  static std::string Next(Page& page) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    page.read(buffer, ec);
    return ec ? "error: " + ec.message() : Describe(beast::buffers_to_string(buffer.data()));
  }
  static std::vector<std::string> Next(Page& page, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Next(page));
    return out;
  }
  static void Send(Page& page, const std::string& type) { page.write(asio::buffer("{\"type\":\"" + type + "\"}")); }

  void AddTrace(const std::string& id) {
    query::testing::AddSpans(*telemetry_, {{.trace = id, .id = "s" + id, .name = "op", .service = "svc"}});
  }

  asio::io_context io_;
  // The listen host matches the address Dial connects to, so a page whose Origin names that host
  // is accepted.
  LiveUpdatesOptions options_{"127.0.0.1"};
  std::shared_ptr<store::Store> telemetry_ = query::testing::NewStore();
  std::shared_ptr<validator::ResultStore> validation_ = std::make_shared<validator::ResultStore>();
  net::Router router_;
  std::function<void()> cleanup_;
  std::unique_ptr<net::HttpServer> server_;
};

TEST_F(LiveUpdatesTest, APageFollowsSubscribePauseAndResume) {
  auto page = Dial();
  ASSERT_TRUE(page);
  EXPECT_EQ(Next(*page), "connected");
  Send(*page, "subscribe");
  // The initial updates arrive in kLiveSignals order.
  EXPECT_EQ(Next(*page, 5), Described({"traces", "metrics", "logs", "stats", "validation"}));

  AddTrace("t1");
  // A span change pushes its own signal and then "stats".
  EXPECT_EQ(Next(*page, 2), Described({"traces", "stats"}));

  Send(*page, "pause");
  Send(*page, "not a message");  // ignored; the page stays open
  // Messages are handled in order: once a second subscribe has answered,
  // the pause is in force.
  Send(*page, "subscribe");
  EXPECT_EQ(Next(*page, 5), Described({"traces", "metrics", "logs", "stats", "validation"}));
  validation_->Clear();  // validation flows during a pause
  EXPECT_EQ(Next(*page), "update:validation");
  AddTrace("t2");
  AddTrace("t3");
  // Two trace changes during the pause give a single announcement.
  EXPECT_EQ(Next(*page), "paused-update");
  Send(*page, "resume");
  EXPECT_EQ(Next(*page, 5), Described({"traces", "metrics", "logs", "stats", "validation"}));
}

TEST_F(LiveUpdatesTest, AForeignPageIsRefused) {
  // An Origin that does not name the listen host makes the upgrade fail.
  EXPECT_FALSE(Dial("http://evil.example"));
  auto own = Dial("http://127.0.0.1:" + std::to_string(server_->port()));
  ASSERT_TRUE(own);
  EXPECT_EQ(Next(*own), "connected");
}

class LiveUpdatesPingTest : public LiveUpdatesTest {
 protected:
  // A short interval lets three pings arrive within the test's time.
  LiveUpdatesPingTest() { options_.ping_interval = 20ms; }
};

TEST_F(LiveUpdatesPingTest, APageThatNeverSubscribesGetsOnlyConnectedAndPings) {
  auto page = Dial();
  ASSERT_TRUE(page);
  EXPECT_EQ(Next(*page), "connected");
  AddTrace("t1");
  int pings = 0;
  page->control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::ping) return;
    EXPECT_TRUE(payload.empty());
    // Enough seen: end the read below.
    if (++pings == 3) ::shutdown(beast::get_lowest_layer(*page).native_handle(), SHUT_RDWR);
  });
  // The control callback counts pings during this read. After the third ping, shutting the socket
  // down makes the read fail. The AddTrace above produces no data message because the page never
  // subscribed.
  std::string next = Next(*page);
  EXPECT_EQ(pings, 3);
  EXPECT_EQ(next.rfind("error", 0), 0u) << "no message but pings: " << next;
}

// Run under ThreadSanitizer as well: pages, fan-out and writers all at once.
class LiveUpdatesConcurrencyTest : public LiveUpdatesTest {};

TEST_F(LiveUpdatesConcurrencyTest, ManyPagesFollowConcurrentWritesAndShutDownClosesThem) {
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < 6; ++i) {
    pages.push_back(Dial());
    ASSERT_TRUE(pages.back());
    EXPECT_EQ(Next(*pages.back()), "connected");
    Send(*pages.back(), "subscribe");
  }
  // Drains the five initial updates from each page.
  for (auto& page : pages) Next(*page, 5);

  std::thread writer([this] {
    for (int i = 0; i < 200; ++i) AddTrace("w" + std::to_string(i));
  });
  // However the pushes were throttled, each page ends up with the last
  // state: a stats update counting all 200 traces.
  for (auto& page : pages) {
    bool saw_all = false;
    while (!saw_all) {
      beast::flat_buffer buffer;
      beast::error_code ec;
      page->read(buffer, ec);
      ASSERT_FALSE(ec) << ec.message();
      auto value = json::ParseJson(beast::buffers_to_string(buffer.data()));
      ASSERT_TRUE(value.ok());
      // Throttling may deliver stats with smaller counts first; the loop ends only at the count
      // taken after the last write.
      if (value->Get("signal")->AsString() == "stats") saw_all = value->Get("data")->Get("traceCount")->AsInt() == 200;
    }
  }
  writer.join();

  server_->Shutdown(10s);
  cleanup_();
  // Pushes already under way may still arrive; then the page is closed.
  for (auto& page : pages) {
    std::string last;
    // Up to 100 reads leave room for pushes already on their way before the close shows as an
    // error.
    for (int i = 0; i < 100 && last.rfind("error", 0) != 0; ++i) last = Next(*page);
    EXPECT_EQ(last.rfind("error", 0), 0u) << last;
    EXPECT_EQ(last.find("temporarily unavailable"), std::string::npos) << "closed, not timed out";
  }
  AddTrace("after");  // no subscriber left; nothing to reach
}

}  // namespace
}  // namespace kelvra::web
