/*
 * Server-side WebSocket upgrade and a blocking message interface over Boost.Beast. AcceptWebSocket
 * checks the handshake request, takes the socket from the HTTP server with Hijack, gives its
 * descriptor to a Beast stream and answers the handshake. The resulting WebSocket owns an Impl
 * whose io_context runs on one thread; each public call posts a single asynchronous operation
 * through Impl::Run and blocks until it completes. read_mu admits one reader, write_mu serializes
 * writes, pings and close, so one read and one write may run at once.
 */
#include "net/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"

namespace kelvra::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The host and port of an origin URL ("http://localhost:5173" gives
// "localhost:5173"); empty when it is no URL.
std::string OriginHost(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme_end + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

bool SameOrigin(const Request& r) {
  std::string_view origin = r.Header("Origin");
  // A request without an Origin header passes the check.
  if (origin.empty()) return true;
  // Compared case-insensitively with the Host value, port included, so a different port is a
  // different origin.
  return EqualFoldAscii(OriginHost(origin), r.host());
}

// A valid key is the base64 form of 16 bytes.
bool ValidKey(std::string_view key) {
  key = TrimSpace(key);
  // 16 bytes encode as 22 base64 characters followed by the "==" padding.
  if (key.size() != 24 || key.substr(22) != "==") return false;
  for (char c : key.substr(0, 22)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

Status Refuse(ResponseWriter& w, int status, std::string why) {
  // The client gets a plain error response; the returned status carries the detailed reason for
  // the caller.
  HttpError(w, status, StatusText(status));
  return Status::Error("websocket: " + why);
}

}  // namespace

struct WebSocket::Impl {
  using Stream = websocket::stream<tcp::socket>;

  // CloseNow aborts pending operations; dropping the work guard lets io.run return once its queue
  // is drained. Without the reset the join would wait forever.
  ~Impl() {
    CloseNow();
    work.reset();
    if (thread.joinable()) thread.join();
  }

  void Start() {
    // One thread runs every handler, so the stream is only touched on that thread.
    thread = std::thread([this] { io.run(); });
  }

  void CloseNow() {
    // The close is posted rather than done directly so it runs on the I/O thread, never alongside
    // a stream operation; pending operations then complete with an error.
    asio::post(io, [this] {
      error_code ec;
      beast::get_lowest_layer(ws).close(ec);
    });
  }

  struct Outcome {
    error_code ec;
    bool timed_out = false;
  };

  // Runs one asynchronous operation on the I/O thread and waits for it. The
  // operation is started by `start(done)`; when `timeout` is positive and
  // passes first, the connection is dropped, which aborts the operation.
  template <typename Start>
  Outcome Run(Start start, std::chrono::milliseconds timeout) {
    // Shared with the completion, which may still be inside set_value when
    // this thread wakes up and returns.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    // Capturing `start` and locals by reference holds because this call blocks in future.get until
    // the completion has run.
    asio::post(io, [&, timeout] {
      // These flags are shared by the timer and the completion; both run on the I/O thread, so no
      // lock is needed.
      auto finished = std::make_shared<bool>(false);
      auto timed_out = std::make_shared<bool>(false);
      auto timer = std::make_shared<asio::steady_timer>(io);
      // A timeout of zero or less arms no timer, so the operation may wait indefinitely.
      if (timeout.count() > 0) {
        timer->expires_after(timeout);
        timer->async_wait([this, finished, timed_out](error_code ec) {
          // Ignores cancellation and a timer that fires after the operation has already finished.
          if (ec || *finished) return;
          *timed_out = true;
          error_code ignored;
          // Closing the socket forces the pending operation to complete with an error, reported
          // with timed_out set.
          beast::get_lowest_layer(ws).close(ignored);
        });
      }
      start([promise, finished, timed_out, timer](error_code ec) {
        *finished = true;
        timer->cancel();
        promise->set_value(Outcome{ec, *timed_out});
      });
    });
    return future.get();
  }

  // A time-out takes precedence over the error code; a closed stream reports the peer's close
  // code, as in "websocket: close 1000".
  Status Error(const char* op, const Outcome& outcome, int close_code = 0) const {
    if (outcome.timed_out) return Status::Error(StrFormat("websocket: %s: i/o timeout", op));
    if (outcome.ec == websocket::error::closed) return Status::Error(StrFormat("websocket: close %d", close_code));
    return Status::Error(StrFormat("websocket: %s: %s", op, outcome.ec.message().c_str()));
  }

  asio::io_context io;
  // Keeps io.run from returning while no operation is pending between calls.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  Stream ws{io};
  std::thread thread;
  std::mutex read_mu;
  std::mutex write_mu;
  std::string remote_address;
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() = default;

StatusOr<WebSocket::Message> WebSocket::ReadMessage() {
  std::lock_guard lock(impl_->read_mu);
  beast::flat_buffer buffer;
  bool binary = false;
  int close_code = 0;
  auto outcome = impl_->Run(
      [&](auto done) {
        impl_->ws.async_read(buffer, [&, done](error_code ec, size_t) {
          binary = impl_->ws.got_binary();
          // The close code is taken inside the completion, while the stream still holds the peer's
          // close reason.
          if (ec == websocket::error::closed) close_code = impl_->ws.reason().code;
          done(ec);
        });
      },
      std::chrono::milliseconds(0));
  if (outcome.ec) return impl_->Error("read", outcome, close_code);
  auto data = buffer.data();
  return Message{binary, std::string(static_cast<const char*>(data.data()), data.size())};
}

Status WebSocket::WriteText(std::string_view data, std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->write_mu);
  auto outcome = impl_->Run(
      [&](auto done) {
        // Sets the opcode for the writes that follow to text.
        impl_->ws.text(true);
        impl_->ws.async_write(asio::buffer(data.data(), data.size()), [done](error_code ec, size_t) { done(ec); });
      },
      timeout);
  return outcome.ec ? impl_->Error("write", outcome) : Status::Ok();
}

Status WebSocket::WriteTexts(std::span<const std::string_view> texts, std::chrono::milliseconds timeout) {
  // Returns before locking, since an empty list would make the chain below index texts[0].
  if (texts.empty()) return Status::Ok();
  std::lock_guard lock(impl_->write_mu);
  auto outcome = impl_->Run(
      [&](auto done) {
        impl_->ws.text(true);
        // Each write starts when the one before has finished; the first
        // error ends the chain.
        auto write_from = std::make_shared<std::function<void(size_t)>>();
        *write_from = [this, texts, done, write_from](size_t i) {
          impl_->ws.async_write(asio::buffer(texts[i].data(), texts[i].size()),
                                [texts, done, write_from, i](error_code ec, size_t) {
                                  if (ec || i + 1 == texts.size()) {
                                    done(ec);
                                    *write_from = nullptr;  // breaks the cycle
                                    return;
                                  }
                                  (*write_from)(i + 1);
                                });
        };
        (*write_from)(0);
      },
      timeout);
  return outcome.ec ? impl_->Error("write", outcome) : Status::Ok();
}

Status WebSocket::Ping(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->write_mu);
  // Sends a ping with an empty payload.
  auto outcome = impl_->Run([&](auto done) { impl_->ws.async_ping({}, done); }, timeout);
  return outcome.ec ? impl_->Error("ping", outcome) : Status::Ok();
}

Status WebSocket::Close(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->write_mu);
  // Sends a close frame and waits for the close handshake; the socket is then closed whatever the
  // outcome.
  auto outcome = impl_->Run([&](auto done) { impl_->ws.async_close(websocket::close_code::normal, done); }, timeout);
  impl_->CloseNow();
  return outcome.ec ? impl_->Error("close", outcome) : Status::Ok();
}

void WebSocket::CloseNow() { impl_->CloseNow(); }

const std::string& WebSocket::remote_address() const { return impl_->remote_address; }

StatusOr<std::unique_ptr<WebSocket>> AcceptWebSocket(Request& r, ResponseWriter& w, const WebSocketOptions& options) {
  // Checks run in this order, and the first failing one decides the status: 400, 405 or 403.
  if (!r.headers().HasToken("Connection", "upgrade"))
    return Refuse(w, 400, "the client is not using the websocket protocol: no 'upgrade' token in 'Connection'");
  if (!r.headers().HasToken("Upgrade", "websocket"))
    return Refuse(w, 400, "the client is not using the websocket protocol: no 'websocket' token in 'Upgrade'");
  if (r.method() != "GET") return Refuse(w, 405, "the client is not using the websocket protocol: method is not GET");
  if (!r.headers().HasToken("Sec-WebSocket-Version", "13")) {
    // The answer names the supported version so the client can retry with it.
    w.header().Set("Sec-WebSocket-Version", "13");
    return Refuse(w, 400, "unsupported version: 'Sec-WebSocket-Version' is not 13");
  }
  // A caller-supplied check_origin replaces the same-origin check.
  bool origin_ok = options.check_origin ? options.check_origin(r) : SameOrigin(r);
  if (!origin_ok) return Refuse(w, 403, "request origin not allowed");
  if (!ValidKey(r.Header("Sec-WebSocket-Key")))
    return Refuse(w, 400, "not a websocket handshake: 'Sec-WebSocket-Key' must be the base64 of 16 bytes");

  // The handshake is rebuilt for the WebSocket layer, which writes the 101
  // answer itself. A client sends no frames before that answer, so nothing
  // the HTTP server read ahead is needed.
  http::request<http::empty_body> handshake;
  handshake.method_string(r.method());
  handshake.target(r.target());
  handshake.version(r.version());
  // Every header is copied so Beast sees the key, version and upgrade tokens.
  for (const auto& [name, value] : r.headers().entries()) handshake.insert(name, value);

  auto hijacked = w.Hijack();
  // Without a usable descriptor the client gets a 500, unless headers went out already.
  if (!hijacked || hijacked->fd < 0) {
    if (!w.headers_sent()) HttpError(w, 500, StatusText(500));
    return Status::Error("websocket: the connection cannot be taken over");
  }

  sockaddr_storage addr{};
  socklen_t addr_len = sizeof addr;
  ::getsockname(hijacked->fd, reinterpret_cast<sockaddr*>(&addr), &addr_len);
  tcp protocol = addr.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();

  auto impl = std::make_unique<WebSocket::Impl>();
  impl->remote_address = r.remote_address();
  error_code ec;
  beast::get_lowest_layer(impl->ws).assign(protocol, hijacked->fd, ec);
  if (ec) {
    ::close(hijacked->fd);
    return Status::Error("websocket: " + ec.message());
  }
  // A message larger than read_limit makes the read fail.
  impl->ws.read_message_max(options.read_limit);
  // The handshake runs synchronously and writes the 101 answer before the I/O thread exists.
  impl->ws.accept(handshake, ec);
  if (ec) return Status::Error("websocket: handshake: " + ec.message());
  // The I/O thread starts only after a successful handshake.
  impl->Start();
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

}  // namespace kelvra::net
