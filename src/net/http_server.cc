#include "net/http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "base/logger.h"
#include "base/strings.h"
#include "net/address.h"

namespace kelvra::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A response written without Flush is held back (to send it with a
// Content-Length) until it reaches this size; then it streams.
constexpr size_t kAutoFlushBytes = 1u << 20;
// How much of a body the handler left unread is drained to keep the
// connection usable; a longer remainder closes the connection instead.
constexpr size_t kMaxDrainBytes = 256u << 10;
// Read buffer of a connection: how much one read from the socket may take.
constexpr size_t kReadBufferBytes = 64u << 10;

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// "ip:port"; an IPv4 client seen through a dual-stack socket is written as
// plain IPv4.
std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return JoinHostPort(address.to_string(), std::to_string(ep.port()));
}

bool BodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

// Header names and values must not break the framing of the response.
std::string SanitizeHeaderText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

bool IsConnectionClosed(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::not_connected || ec == asio::error::shut_down || ec == asio::error::broken_pipe;
}

}  // namespace

using Clock = std::chrono::steady_clock;

// One accepted TCP connection as the server's shut-down and its deadline
// watcher see it.
struct Connection {
  explicit Connection(int fd) : fd(fd) {}

  // Arms the deadline of the wait that begins now; `awaiting_request` marks
  // a connection that has no request in hand (the one to shed first).
  void SetDeadline(Clock::time_point at, bool awaiting_request) {
    std::lock_guard lock(mu);
    deadline = at;
    if (awaiting_request && !this->awaiting_request) awaiting_since = Clock::now();
    this->awaiting_request = awaiting_request;
  }
  void ClearDeadline() {
    std::lock_guard lock(mu);
    deadline = Clock::time_point::max();
    awaiting_request = false;
  }

  // Shuts the socket down (waking any blocked read or write) unless its
  // owner has closed it already. With `only_idle`, only between requests.
  void ShutdownSocket(bool only_idle) {
    std::lock_guard lock(mu);
    if (closed || (only_idle && !idle)) return;
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  std::mutex mu;
  bool closed = false;  // the owner closed or released the socket
  bool idle = true;     // waiting for the next request
  Clock::time_point deadline = Clock::time_point::max();
  bool awaiting_request = true;
  Clock::time_point awaiting_since = Clock::now();
  bool shed = false;  // shut down to make room; its thread is on its way out
};

struct HttpServer::State {
  State(std::string address, Handler handler, HttpServerOptions options)
      : address(std::move(address)), handler(std::move(handler)), options(options) {}

  void Accept();
  void StartConnection(tcp::socket socket);
  // Makes room for one more connection; false when every one is busy.
  bool MakeRoomLocked();
  // Closes connections past their deadline until the server stops.
  void WatchDeadlines();
  void Forget(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mu);
    conns.erase(conn);
    cv.notify_all();
  }

  std::weak_ptr<State> self_weak;
  const std::string address;
  const Handler handler;
  const HttpServerOptions options;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::chrono::milliseconds retry_delay{0};
  std::thread accept_thread;
  std::once_flag stop_accepting;

  int port = 0;
  std::string bound_address;

  std::atomic<bool> shutting_down{false};
  std::mutex mu;  // guards everything below
  std::condition_variable cv;
  bool serving = false;
  std::unordered_set<std::shared_ptr<Connection>> conns;
  std::thread deadline_thread;
  bool stop_watching = false;
};

namespace {

// The request/response exchanges of one connection, run on its own thread.
class ConnectionSession {
 public:
  ConnectionSession(HttpServer::State& server, tcp::socket& socket, std::shared_ptr<Connection> conn)
      : server_(server), socket_(socket), conn_(std::move(conn)) {
    // Reads fill the buffer's free capacity: left at its first 512 bytes, a
    // large request body took a system call per 512 bytes.
    buffer_.reserve(kReadBufferBytes);
  }

  void Run();

  // Everything one exchange needs besides the socket.
  struct Exchange {
    std::optional<http::request_parser<http::empty_body>> header_parser;
    std::optional<http::request_parser<http::string_body>> body_parser;
    std::optional<http::request_parser<http::buffer_body>> stream_parser;  // a body read piece by piece
    bool body_done = false;     // nothing of this request's body is left on the wire
    bool expect_continue = false;
    bool continue_sent = false;
    bool must_close = false;    // the connection cannot carry another request
  };

  tcp::socket& socket() { return socket_; }
  beast::flat_buffer& buffer() { return buffer_; }
  HttpServer::State& server() { return server_; }
  Connection& conn() { return *conn_; }
  const std::shared_ptr<Connection>& conn_ptr() { return conn_; }

  // Reads the rest of the body (at most `limit` bytes) into `out`.
  Status ReadBody(Exchange& ex, size_t limit, std::string* out, bool* too_large);
  // Before the first byte of a body: refuses a declared length over `limit`
  // and answers "Expect: 100-continue".
  Status StartBody(Exchange& ex, size_t limit, bool* too_large);
  // Reads the next piece of the body, at most `max` bytes, into `buf`;
  // `*n` is 0 once the body is over. More than `limit` bytes in all fail
  // with `too_large` set.
  Status ReadBodyPiece(Exchange& ex, size_t limit, char* buf, size_t max, size_t* n, bool* too_large);

  bool WriteAll(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    std::array<asio::const_buffer, 3> bufs{asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size()),
                                           asio::buffer(c.data(), c.size())};
    error_code ec;
    conn_->SetDeadline(Clock::now() + server_.options.write_timeout, false);
    asio::write(socket_, bufs, ec);
    conn_->ClearDeadline();
    return !ec;
  }

 private:
  void WriteSimpleError(int status, std::string_view body);

  HttpServer::State& server_;
  tcp::socket& socket_;
  std::shared_ptr<Connection> conn_;
  beast::flat_buffer buffer_;
};

class ConnectionResponse : public ResponseWriter {
 public:
  ConnectionResponse(ConnectionSession& session, ConnectionSession::Exchange& ex, Request& req, bool keep_alive)
      : session_(session), ex_(ex), req_(req), head_(req.method() == "HEAD"), keep_alive_(keep_alive) {}

  Headers& header() override { return headers_; }

  void WriteHeader(int status) override {
    if (status_ == 0 && !hijacked_) status_ = status;
  }

  bool Write(std::string_view data) override {
    if (hijacked_ || write_failed_) return false;
    if (status_ == 0) status_ = 200;
    if (!BodyAllowed(status_)) return false;
    if (head_) {
      head_bytes_ += data.size();
      return true;
    }
    if (headers_sent_) return SendBody(data);
    pending_.append(data);
    if (pending_.size() >= kAutoFlushBytes) return Flush();
    return true;
  }

  bool Flush() override {
    if (hijacked_ || write_failed_) return false;
    if (!headers_sent_) {
      if (!SendHeaders(/*final=*/false, {})) return false;
    }
    if (!pending_.empty()) {
      std::string data = std::move(pending_);
      pending_.clear();
      return SendBody(data);
    }
    return true;
  }

  bool ClientGone() override { return WaitGone(0); }
  bool WaitClientGone(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) left = std::chrono::milliseconds(0);
      int ms = left.count() > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                             : static_cast<int>(left.count());
      if (WaitGone(ms)) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  int status() const override { return status_; }
  bool headers_sent() const override { return headers_sent_; }

  std::optional<HijackedConnection> Hijack() override {
    if (headers_sent_ || hijacked_) return std::nullopt;
    Connection& conn = session_.conn();
    {
      std::lock_guard lock(conn.mu);
      conn.closed = true;  // no longer ours to shut down
    }
    session_.server().Forget(session_.conn_ptr());
    hijacked_ = true;
    HijackedConnection out;
    auto data = session_.buffer().data();
    out.buffered.assign(static_cast<const char*>(data.data()), data.size());
    session_.buffer().consume(data.size());
    error_code ec;
    out.fd = session_.socket().release(ec);
    if (ec) out.fd = -1;
    return out;
  }

  // Completes the response after the handler returned.
  void Finish() {
    if (hijacked_) return;
    if (status_ == 0) status_ = 200;
    if (!headers_sent_) {
      std::string body = std::move(pending_);
      pending_.clear();
      SendHeaders(/*final=*/true, body);
      return;
    }
    if (!pending_.empty()) {
      std::string data = std::move(pending_);
      pending_.clear();
      SendBody(data);
    }
    switch (framing_) {
      case Framing::kChunked:
        if (!write_failed_ && !session_.WriteAll("0\r\n\r\n")) Fail();
        break;
      case Framing::kLength:
        if (written_ != declared_) close_after_ = true;
        break;
      case Framing::kUntilClose:
        close_after_ = true;
        break;
      case Framing::kNone:
        break;
    }
  }

  // After a handler failure: answers 500 if nothing was sent yet.
  void Abort() {
    close_after_ = true;
    if (hijacked_ || headers_sent_) return;
    headers_ = Headers();
    pending_.clear();
    status_ = 0;
    HttpError(*this, 500, "Internal Server Error");
  }

  bool hijacked() const { return hijacked_; }
  bool close_after() const { return close_after_ || write_failed_; }

 private:
  enum class Framing { kNone, kLength, kChunked, kUntilClose };

  void Fail() {
    write_failed_ = true;
    close_after_ = true;
  }

  // Drains a body the handler did not read, so the next request can be
  // parsed; a long or unsent one closes the connection instead.
  void DrainBody() {
    if (ex_.body_done) return;
    if (ex_.expect_continue && !ex_.continue_sent) {
      ex_.must_close = true;
      return;
    }
    std::string discard;
    bool too_large = false;
    if (!session_.ReadBody(ex_, kMaxDrainBytes, &discard, &too_large).ok()) ex_.must_close = true;
  }

  bool SendHeaders(bool final, std::string_view body) {
    DrainBody();
    if (ex_.must_close) close_after_ = true;
    if (status_ == 0) status_ = 200;
    bool body_allowed = BodyAllowed(status_);
    if (final) {
      headers_.Del("Transfer-Encoding");
      if (!body_allowed) {
        if (status_ != 304) headers_.Del("Content-Length");
      } else if (head_) {
        if (!headers_.Has("Content-Length") && head_bytes_ > 0)
          headers_.Set("Content-Length", std::to_string(head_bytes_));
      } else {
        headers_.Set("Content-Length", std::to_string(body.size()));
      }
      framing_ = Framing::kNone;
    } else if (!body_allowed || head_) {
      framing_ = Framing::kNone;
    } else if (auto length = DeclaredLength()) {
      framing_ = Framing::kLength;
      declared_ = *length;
    } else if (req_.version() >= 11) {
      headers_.Del("Content-Length");
      headers_.Set("Transfer-Encoding", "chunked");
      framing_ = Framing::kChunked;
    } else {
      framing_ = Framing::kUntilClose;
      close_after_ = true;
    }
    if (headers_.HasToken("Connection", "close")) close_after_ = true;
    if (!keep_alive_ || session_.server().shutting_down.load()) close_after_ = true;
    if (close_after_) {
      headers_.Set("Connection", "close");
    } else if (req_.version() < 11) {
      headers_.Set("Connection", "keep-alive");
    }
    if (!headers_.Has("Date")) headers_.Set("Date", HttpDate());

    std::string head = StrFormat("HTTP/%d.%d %d ", req_.version() / 10, req_.version() % 10, status_);
    head.append(StatusText(status_));
    head.append("\r\n");
    for (const auto& [name, value] : headers_.entries()) {
      head.append(SanitizeHeaderText(name));
      head.append(": ");
      head.append(SanitizeHeaderText(value));
      head.append("\r\n");
    }
    head.append("\r\n");
    headers_sent_ = true;
    bool send_body = final && body_allowed && !head_;
    if (!session_.WriteAll(head, send_body ? body : std::string_view())) {
      Fail();
      return false;
    }
    return true;
  }

  std::optional<uint64_t> DeclaredLength() const {
    std::string_view text = headers_.Get("Content-Length");
    if (text.empty()) return std::nullopt;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return n;
  }

  bool SendBody(std::string_view data) {
    if (data.empty()) return !write_failed_;
    if (write_failed_) return false;
    bool ok = true;
    switch (framing_) {
      case Framing::kNone:
        return false;
      case Framing::kChunked: {
        std::string size = StrFormat("%zx\r\n", data.size());
        ok = session_.WriteAll(size, data, "\r\n");
        break;
      }
      case Framing::kLength: {
        uint64_t room = declared_ - written_;
        bool overflow = data.size() > room;
        if (overflow) data = data.substr(0, room);
        written_ += data.size();
        ok = session_.WriteAll(data);
        if (ok && overflow) return false;  // more than the declared Content-Length
        break;
      }
      case Framing::kUntilClose:
        ok = session_.WriteAll(data);
        break;
    }
    if (!ok) Fail();
    return ok;
  }

  bool WaitGone(int timeout_ms) {
    if (write_failed_ || hijacked_) return true;
    pollfd pfd{};
    pfd.fd = session_.conn().fd;
#ifdef POLLRDHUP
    pfd.events = POLLRDHUP;
#else
    pfd.events = POLLIN;
#endif
    int n = ::poll(&pfd, 1, timeout_ms);
    if (n <= 0) return false;  // timed out, or interrupted: not known to be gone
#ifdef POLLRDHUP
    return (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    char c;
    return ::recv(pfd.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
#endif
  }

  ConnectionSession& session_;
  ConnectionSession::Exchange& ex_;
  Request& req_;
  const bool head_;
  const bool keep_alive_;

  Headers headers_;
  int status_ = 0;
  std::string pending_;
  uint64_t head_bytes_ = 0;
  bool headers_sent_ = false;
  Framing framing_ = Framing::kNone;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
  bool write_failed_ = false;
  bool close_after_ = false;
  bool hijacked_ = false;
};

Status ConnectionSession::ReadBody(Exchange& ex, size_t limit, std::string* out, bool* too_large) {
  out->clear();
  if (ex.stream_parser && !ex.body_done) {  // the rest of a body a handler read in part
    std::array<char, 16 * 1024> piece;
    size_t n = 0, drained = 0;
    do {
      Status status = ReadBodyPiece(ex, limit, piece.data(), piece.size(), &n, too_large);
      if (!status.ok()) return status;
      drained += n;
      if (drained > limit) {  // not worth reading on: the connection closes instead
        *too_large = true;
        ex.must_close = true;
        ex.body_done = true;
        return Status::Error("http: request body too large");
      }
    } while (n > 0);
    return Status::Ok();
  }
  if (ex.body_done) return Status::Error("http: request body already read");
  if (ex.header_parser && ex.header_parser->is_done()) {  // no body at all
    ex.body_done = true;
    return Status::Ok();
  }
  if (!ex.body_parser) {
    if (Status status = StartBody(ex, limit, too_large); !status.ok()) return status;
    ex.body_parser.emplace(std::move(*ex.header_parser));
    ex.header_parser.reset();
    ex.body_parser->body_limit(static_cast<std::uint64_t>(limit));
  }
  // Read piece by piece, so that each piece gets its own deadline: a body
  // may be large, but it must keep arriving.
  error_code ec;
  while (!ec && !ex.body_parser->is_done()) {
    conn_->SetDeadline(Clock::now() + server_.options.body_timeout, false);
    http::read_some(socket_, buffer_, *ex.body_parser, ec);
  }
  conn_->ClearDeadline();
  ex.body_done = true;
  if (ec == http::error::body_limit) {
    *too_large = true;
    ex.must_close = true;
    return Status::Error("http: request body too large");
  }
  if (ec) {
    ex.must_close = true;
    if (ec == http::error::partial_message || ec == asio::error::eof) return Status::Error("unexpected EOF");
    return Status::Error(ec.message());
  }
  *out = std::move(ex.body_parser->get().body());
  return Status::Ok();
}

Status ConnectionSession::StartBody(Exchange& ex, size_t limit, bool* too_large) {
  if (auto length = ex.header_parser->content_length(); length && *length > limit) {
    *too_large = true;
    ex.must_close = true;
    ex.body_done = true;
    return Status::Error("http: request body too large");
  }
  if (ex.expect_continue && !ex.continue_sent) {
    ex.continue_sent = true;
    if (!WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) {
      ex.must_close = true;
      ex.body_done = true;
      return Status::Error("http: writing 100 Continue failed");
    }
  }
  return Status::Ok();
}

Status ConnectionSession::ReadBodyPiece(Exchange& ex, size_t limit, char* buf, size_t max, size_t* n,
                                        bool* too_large) {
  *n = 0;
  if (ex.body_done) return ex.stream_parser ? Status::Ok() : Status::Error("http: request body already read");
  if (ex.body_parser) return Status::Error("http: request body already read");
  if (!ex.stream_parser) {
    if (ex.header_parser->is_done()) {  // no body at all
      ex.body_done = true;
      ex.stream_parser.emplace(std::move(*ex.header_parser));
      ex.header_parser.reset();
      return Status::Ok();
    }
    if (Status status = StartBody(ex, limit, too_large); !status.ok()) return status;
    ex.stream_parser.emplace(std::move(*ex.header_parser));
    ex.header_parser.reset();
    ex.stream_parser->body_limit(static_cast<std::uint64_t>(limit));
  }
  auto& parser = *ex.stream_parser;
  error_code ec;
  while (*n == 0 && !parser.is_done()) {
    parser.get().body().data = buf;
    parser.get().body().size = max;
    conn_->SetDeadline(Clock::now() + server_.options.body_timeout, false);
    http::read_some(socket_, buffer_, parser, ec);
    conn_->ClearDeadline();
    *n = max - parser.get().body().size;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) break;
  }
  if (ec == http::error::body_limit) {
    *too_large = true;
    ex.must_close = true;
    ex.body_done = true;
    *n = 0;
    return Status::Error("http: request body too large");
  }
  if (ec) {
    ex.must_close = true;
    ex.body_done = true;
    *n = 0;
    if (ec == http::error::partial_message || ec == asio::error::eof) return Status::Error("unexpected EOF");
    return Status::Error(ec.message());
  }
  if (parser.is_done() && *n == 0) ex.body_done = true;
  return Status::Ok();
}

void ConnectionSession::WriteSimpleError(int status, std::string_view body) {
  std::string head = StrFormat("HTTP/1.1 %d ", status);
  head.append(StatusText(status));
  head.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  WriteAll(head, body);
}

void ConnectionSession::Run() {
  error_code ec;
  std::string remote, local;
  if (auto ep = socket_.remote_endpoint(ec); !ec) remote = EndpointText(ep);
  if (auto ep = socket_.local_endpoint(ec); !ec) local = EndpointText(ep);

  for (bool first = true;; first = false) {
    Exchange ex;
    ex.header_parser.emplace();
    ex.header_parser->header_limit(server_.options.max_header_bytes);
    // The body's own limit is applied once the handler reads it.
    ex.header_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    conn_->SetDeadline(Clock::now() + (first ? server_.options.header_timeout : server_.options.idle_timeout), true);
    http::read_header(socket_, buffer_, *ex.header_parser, ec);
    conn_->ClearDeadline();
    if (ec) {
      if (ec == http::error::header_limit) {
        WriteSimpleError(431, "431 Request Header Fields Too Large");
      } else if (!IsConnectionClosed(ec)) {
        WriteSimpleError(400, "400 Bad Request");
      }
      return;
    }
    {
      std::lock_guard lock(conn_->mu);
      conn_->idle = false;
    }

    const auto& head = ex.header_parser->get();
    const bool keep_alive = head.keep_alive();
    Request req(std::string(head.method_string()), std::string(head.target()));
    req.set_version(head.version());
    for (const auto& field : head) {
      auto name = field.name_string();
      auto value = field.value();
      req.headers().Add(std::string_view(name.data(), name.size()), std::string_view(value.data(), value.size()));
    }
    req.set_remote_address(remote);
    req.set_local_address(local);
    req.SetBodyLimit(server_.options.max_body_bytes);
    if (!req.target_ok()) {
      WriteSimpleError(400, "400 Bad Request");
      return;
    }
    if (req.version() >= 11 && !req.headers().Has("Host")) {
      WriteSimpleError(400, "400 Bad Request: missing required Host header");
      return;
    }
    ex.expect_continue = req.version() >= 11 && EqualFoldAscii(req.Header("Expect"), "100-continue");
    req.SetBodyReader([this, &ex](size_t limit, std::string* out, bool* too_large) {
      return ReadBody(ex, limit, out, too_large);
    });
    req.SetBodyPieceReader([this, &ex](size_t limit, char* buf, size_t max, size_t* n, bool* too_large) {
      return ReadBodyPiece(ex, limit, buf, max, n, too_large);
    });

    ConnectionResponse w(*this, ex, req, keep_alive);
    try {
      server_.handler(req, w);
    } catch (const std::exception& e) {
      Logf("[http] handler for %s %s failed: %s", req.method().c_str(), req.target().c_str(), e.what());
      w.Abort();
    } catch (...) {
      Logf("[http] handler for %s %s failed", req.method().c_str(), req.target().c_str());
      w.Abort();
    }
    if (w.hijacked()) return;
    w.Finish();
    if (w.close_after() || ex.must_close) return;

    std::lock_guard lock(conn_->mu);
    conn_->idle = true;
    // Checked under the connection's lock so that Shutdown either sees this
    // connection idle (and closes it) or this thread sees the flag.
    if (server_.shutting_down.load()) return;
  }
}

// Runs one connection; the socket dies before the server state it belongs to.
struct ConnectionThread {
  std::shared_ptr<HttpServer::State> server;
  std::shared_ptr<Connection> conn;
  tcp::socket socket;

  void operator()() {
    ConnectionSession session(*server, socket, conn);
    session.Run();
    bool release = false;
    {
      std::lock_guard lock(conn->mu);
      release = conn->closed;  // hijacked: the fd belongs to someone else now
      conn->closed = true;
    }
    error_code ec;
    if (!release) {
      if (server->options.on_connection_closed) {
        const auto local = socket.local_endpoint(ec);
        const auto remote = ec ? tcp::endpoint() : socket.remote_endpoint(ec);
        if (!ec) server->options.on_connection_closed(EndpointText(local), EndpointText(remote));
      }
      socket.shutdown(tcp::socket::shutdown_send, ec);
      socket.close(ec);
    }
    server->Forget(conn);
  }
};

}  // namespace

void HttpServer::State::Accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors and similar: wait a little and try again.
      retry_delay = retry_delay.count() == 0 ? std::chrono::milliseconds(5)
                                             : std::min(retry_delay * 2, std::chrono::milliseconds(1000));
      Logf("[http] accept error: %s; retrying in %lldms", ec.message().c_str(),
           static_cast<long long>(retry_delay.count()));
      retry_timer.expires_after(retry_delay);
      retry_timer.async_wait([this](error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    retry_delay = std::chrono::milliseconds(0);
    StartConnection(std::move(socket));
    Accept();
  });
}

bool HttpServer::State::MakeRoomLocked() {
  if (conns.size() < options.max_connections) return true;
  // The connection that has waited longest for a request goes: a flood of
  // idle or half-sent connections is shed oldest first, and a real client,
  // who sends its request at once, keeps its place.
  Connection* oldest = nullptr;
  Clock::time_point oldest_since = Clock::time_point::max();
  size_t closing = 0;
  for (const auto& conn : conns) {
    std::lock_guard conn_lock(conn->mu);
    if (conn->closed || conn->shed) {
      ++closing;
      continue;
    }
    if (conn->awaiting_request && conn->awaiting_since < oldest_since) {
      oldest = conn.get();
      oldest_since = conn->awaiting_since;
    }
  }
  // Connections already shed leave soon: count them as gone.
  if (conns.size() - closing < options.max_connections) return true;
  if (!oldest) return false;
  std::lock_guard conn_lock(oldest->mu);
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->shed = true;
  oldest->awaiting_request = false;  // not chosen twice
  return true;
}

void HttpServer::State::WatchDeadlines() {
  std::unique_lock lock(mu);
  while (!stop_watching) {
    cv.wait_for(lock, std::chrono::milliseconds(250));
    const Clock::time_point now = Clock::now();
    for (const auto& conn : conns) {
      std::lock_guard conn_lock(conn->mu);
      if (!conn->closed && conn->deadline <= now) {
        ::shutdown(conn->fd, SHUT_RDWR);
        conn->deadline = Clock::time_point::max();
      }
    }
  }
}

void HttpServer::State::StartConnection(tcp::socket socket) {
  // Responses go out in several writes (headers, body pieces, the last
  // chunk); waiting to coalesce them stalls a response on the client's
  // delayed acknowledgement.
  error_code nodelay_ec;
  socket.set_option(tcp::no_delay(true), nodelay_ec);
  auto conn = std::make_shared<Connection>(socket.native_handle());
  {
    std::lock_guard lock(mu);
    if (!MakeRoomLocked()) {
      // Every connection is busy in a handler: this one cannot be served.
      error_code ec;
      socket.close(ec);
      return;
    }
    conns.insert(conn);
  }
  try {
    std::thread(ConnectionThread{self_weak.lock(), conn, std::move(socket)}).detach();
  } catch (const std::system_error& e) {
    Logf("[http] cannot start connection thread: %s", e.what());
    Forget(conn);
  }
}

HttpServer::HttpServer(std::string address, Handler handler, HttpServerOptions options)
    : state_(std::make_shared<State>(std::move(address), std::move(handler), options)) {
  state_->self_weak = state_;
}

HttpServer::~HttpServer() { Shutdown(std::chrono::steady_clock::now()); }

Status HttpServer::Listen() {
  State& s = *state_;
  auto fail = [&](std::string_view step, const std::string& why) {
    std::string message = "listen tcp " + s.address + ": ";
    if (!step.empty()) message += std::string(step) + ": ";
    return Status::Error(message + why);
  };
  auto split = SplitHostPort(s.address);
  if (!split.ok()) return Status::Error("listen tcp: " + split.status().message());
  const std::string& host = split->host;
  unsigned port = 0;
  {
    const std::string& text = split->port;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port > 65535)
      return Status::Error("listen tcp: address " + text + ": invalid port");
  }

  tcp::endpoint endpoint;
  bool dual_stack = false;
  error_code ec;
  if (host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
    dual_stack = true;
  } else if (auto ip = asio::ip::make_address(host, ec); !ec) {
    endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(s.io);
    auto results = resolver.resolve(host, split->port, ec);
    if (ec || results.empty()) return fail("lookup " + host, ec ? LowerFirst(ec.message()) : "no such host");
    endpoint = results.begin()->endpoint();
    for (const auto& entry : results) {  // prefer IPv4, as "localhost" usually means 127.0.0.1
      if (entry.endpoint().address().is_v4()) {
        endpoint = entry.endpoint();
        break;
      }
    }
  }

  s.acceptor.open(endpoint.protocol(), ec);
  if (ec && dual_stack) {  // no IPv6 here: every IPv4 interface then
    endpoint = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    dual_stack = false;
    s.acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", LowerFirst(ec.message()));
  s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("setsockopt", LowerFirst(ec.message()));
  if (dual_stack) s.acceptor.set_option(asio::ip::v6_only(false), ec);
  s.acceptor.bind(endpoint, ec);
  if (ec) {
    s.acceptor.close();
    return fail("bind", LowerFirst(ec.message()));
  }
  s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    s.acceptor.close();
    return fail("listen", LowerFirst(ec.message()));
  }
  auto local = s.acceptor.local_endpoint(ec);
  s.port = local.port();
  s.bound_address = EndpointText(local);
  return Status::Ok();
}

int HttpServer::port() const { return state_->port; }
std::string HttpServer::bound_address() const { return state_->bound_address; }

Status HttpServer::Serve() {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  if (s.shutting_down.load()) return Status::Error("http: Server closed");
  if (!s.acceptor.is_open()) return Status::Error("http: server is not listening");
  if (s.serving) return Status::Error("http: server is already serving");
  s.serving = true;
  s.Accept();
  s.accept_thread = std::thread([state = state_] { state->io.run(); });
  s.deadline_thread = std::thread([state = state_] { state->WatchDeadlines(); });
  return Status::Ok();
}

bool HttpServer::Shutdown(std::chrono::steady_clock::time_point deadline) {
  State& s = *state_;
  s.shutting_down.store(true);
  std::call_once(s.stop_accepting, [&] {
    bool serving;
    {
      std::lock_guard lock(s.mu);
      serving = s.serving;
    }
    auto stop = [&s] {
      error_code ec;
      s.acceptor.close(ec);
      s.retry_timer.cancel();
    };
    if (serving) {
      asio::post(s.io, stop);
      s.accept_thread.join();
    } else {
      stop();
    }
  });

  std::unique_lock lock(s.mu);
  for (const auto& conn : s.conns) conn->ShutdownSocket(/*only_idle=*/true);
  const bool all_done = s.cv.wait_until(lock, deadline, [&] { return s.conns.empty(); });
  if (!all_done) {
    for (const auto& conn : s.conns) conn->ShutdownSocket(/*only_idle=*/false);
  }
  s.stop_watching = true;
  s.cv.notify_all();
  lock.unlock();
  if (s.deadline_thread.joinable() && s.deadline_thread.get_id() != std::this_thread::get_id())
    s.deadline_thread.join();
  return all_done;
}

}  // namespace kelvra::net
