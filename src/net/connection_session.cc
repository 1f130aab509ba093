/*
 * Serves one HTTP connection. Run reads each request head with Beast, builds a Request, and
 * installs body readers bound to the current Exchange. It calls the handler with a
 * ConnectionResponse, finishes the response, and loops while the connection stays usable. The
 * Exchange records which parser owns the body: header_parser until the body starts, then
 * body_parser for a whole chunked body, stream_parser for pieces, or none when ReadDeclaredBody
 * reads a declared length directly. Each socket read and write sets a deadline on the Connection
 * and clears it afterward.
 */
#include "net/connection_session.h"

#include <boost/beast/http/read.hpp>
#include <cstdint>
#include <limits>

#include "base/logger.h"
#include "base/strings.h"
#include "net/connection_response.h"

namespace kelvra::net {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

// Read buffer of a connection: how much one read from the socket may take.
constexpr size_t kReadBufferBytes = 64u << 10;

// These errors mean the peer is gone or the socket is closed, so Run sends no error response for
// them.
bool IsConnectionClosed(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::connection_aborted ||
         ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::not_connected || ec == asio::error::shut_down || ec == asio::error::broken_pipe;
}

}  // namespace

ConnectionSession::ConnectionSession(ServerCore& server, asio::ip::tcp::socket& socket,
                                     std::shared_ptr<Connection> conn)
    : server_(server), socket_(socket), conn_(std::move(conn)) {
  // Reads fill the buffer's free capacity: left at its first 512 bytes, a
  // large request body took a system call per 512 bytes.
  buffer_.reserve(kReadBufferBytes);
}

// If stream_parser exists, the handler read part of the body, so the rest is drained and thrown
// away. Here limit caps only the bytes read in this call, and out stays empty. For example, 300
// KiB left with a 256 KiB limit fails with kTooLarge and closes the connection.
Status ConnectionSession::ReadBody(Exchange& ex, size_t limit, std::string* out) {
  out->clear();
  if (ex.stream_parser && !ex.body_done) {  // the rest of a body a handler read in part
    std::array<char, 16 * 1024> piece;
    size_t n = 0, drained = 0;
    do {
      RETURN_IF_ERROR(ReadBodyPiece(ex, limit, piece.data(), piece.size(), &n));
      drained += n;
      if (drained > limit) {  // not worth reading on: the connection closes instead
        ex.must_close = true;
        ex.body_done = true;
        return Status::TooLarge("http: request body too large");
      }
    } while (n > 0);
    return Status::Ok();
  }
  if (ex.body_done) return Status::Error("http: request body already read");
  // A header parser that is already done right after read_header means the request has no body at
  // all.
  if (ex.header_parser && ex.header_parser->is_done()) {  // no body at all
    ex.body_done = true;
    return Status::Ok();
  }
  if (!ex.body_parser) {
    RETURN_IF_ERROR(StartBody(ex, limit));
    if (const auto length = ex.header_parser->content_length()) return ReadDeclaredBody(ex, *length, out);
    // The header parser is moved into a parser with a string body, which keeps the head it already
    // parsed. Beast enforces body_limit on a chunked body.
    ex.body_parser.emplace(std::move(*ex.header_parser));
    ex.header_parser.reset();
    ex.body_parser->body_limit(static_cast<std::uint64_t>(limit));
  }
  // Read piece by piece, so that each piece gets its own deadline: a body
  // may be large, but it must keep arriving.
  error_code ec;
  // Each read_some gets a fresh body_timeout, so a slow body that keeps arriving is not cut off.
  while (!ec && !ex.body_parser->is_done()) {
    conn_->SetDeadline(Clock::now() + server_.options.body_timeout, false);
    http::read_some(socket_, buffer_, *ex.body_parser, ec);
  }
  conn_->ClearDeadline();
  // The body counts as done even on error; must_close then keeps the connection from being reused.
  ex.body_done = true;
  if (ec == http::error::body_limit) {
    ex.must_close = true;
    return Status::TooLarge("http: request body too large");
  }
  if (ec) {
    ex.must_close = true;
    if (ec == http::error::partial_message || ec == asio::error::eof) return Status::Error("unexpected EOF");
    return Status::Error(ec.message());
  }
  *out = std::move(ex.body_parser->get().body());
  return Status::Ok();
}

// body_done is set first, because every outcome either consumes the body or gives it up. With a
// length of 100 and 30 bytes already buffered, those 30 are copied and the other 70 come straight
// from the socket. buffer_copy takes at most `length` bytes, so a pipelined next request stays in
// buffer_ for read_header.
Status ConnectionSession::ReadDeclaredBody(Exchange& ex, size_t length, std::string* out) {
  ex.body_done = true;
  out->resize(length);
  // What came in with the header first, then straight from the socket.
  size_t have = asio::buffer_copy(asio::buffer(out->data(), length), buffer_.data());
  buffer_.consume(have);
  error_code ec;
  while (have < length && !ec) {
    conn_->SetDeadline(Clock::now() + server_.options.body_timeout, false);
    have += socket_.read_some(asio::buffer(out->data() + have, length - have), ec);
  }
  conn_->ClearDeadline();
  if (!ec) return Status::Ok();
  // On error, no partial body is returned.
  out->clear();
  ex.must_close = true;
  if (ec == asio::error::eof) return Status::Error("unexpected EOF");
  return Status::Error(ec.message());
}

Status ConnectionSession::StartBody(Exchange& ex, size_t limit) {
  // A declared length over the limit is refused before any byte is read. The body is still on the
  // wire, so the connection must close.
  if (auto length = ex.header_parser->content_length(); length && *length > limit) {
    ex.must_close = true;
    ex.body_done = true;
    return Status::TooLarge("http: request body too large");
  }
  // 100 Continue goes out only once, and only when the body is actually read.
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

// After the end, each call returns 0 with Ok. Once a whole-body read has started, pieces are
// refused. The first call moves the head into a parser with a buffer body; if the request has no
// body, that call ends the body at once.
Status ConnectionSession::ReadBodyPiece(Exchange& ex, size_t limit, char* buf, size_t max, size_t* n) {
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
    RETURN_IF_ERROR(StartBody(ex, limit));
    ex.stream_parser.emplace(std::move(*ex.header_parser));
    ex.header_parser.reset();
    ex.stream_parser->body_limit(static_cast<std::uint64_t>(limit));
  }
  auto& parser = *ex.stream_parser;
  error_code ec;
  // buffer_body writes straight into the caller's buf, and the bytes read are max minus the room
  // left. need_buffer only means buf is full. The loop repeats when a read parsed only framing,
  // such as a chunk header, so 0 always means the end. For example, "abcdefgh" with max 3 gives 3,
  // 3, 2 and then 0.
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
    ex.must_close = true;
    ex.body_done = true;
    *n = 0;
    return Status::TooLarge("http: request body too large");
  }
  if (ec) {
    ex.must_close = true;
    ex.body_done = true;
    *n = 0;
    if (ec == http::error::partial_message || ec == asio::error::eof) return Status::Error("unexpected EOF");
    return Status::Error(ec.message());
  }
  // body_done is set only by the call that returns 0, so a last piece with n > 0 is followed by
  // one call that reports the end.
  if (parser.is_done() && *n == 0) ex.body_done = true;
  return Status::Ok();
}

// Used when no response writer exists. The response always carries "Connection: close", and Run
// returns after it.
void ConnectionSession::WriteSimpleError(int status, std::string_view body) {
  std::string head = StrFormat("HTTP/1.1 %d ", status);
  head.append(StatusText(status));
  head.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  WriteAll(head, body);
}

void ConnectionSession::Run() {
  error_code ec;
  std::string remote, local;
  // Endpoints are looked up once per connection and given to every request on it.
  if (auto ep = socket_.remote_endpoint(ec); !ec) remote = EndpointText(ep);
  if (auto ep = socket_.local_endpoint(ec); !ec) local = EndpointText(ep);

  for (bool first = true;; first = false) {
    Exchange ex;
    ex.header_parser.emplace();
    ex.header_parser->header_limit(server_.options.max_header_bytes);
    // The body's own limit is applied once the handler reads it.
    ex.header_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The first request gets header_timeout; later requests get idle_timeout while waiting for
    // their head.
    conn_->SetDeadline(Clock::now() + (first ? server_.options.header_timeout : server_.options.idle_timeout), true);
    http::read_header(socket_, buffer_, *ex.header_parser, ec);
    conn_->ClearDeadline();
    if (ec) {
      // A head over max_header_bytes gets 431, and other parse errors get 400, unless the peer is
      // already gone.
      if (ec == http::error::header_limit) {
        WriteSimpleError(431, "431 Request Header Fields Too Large");
      } else if (!IsConnectionClosed(ec)) {
        WriteSimpleError(400, "400 Bad Request");
      }
      return;
    }
    {
      base::MutexLock lock(conn_->mu);
      // Marks the connection busy; it goes back to idle at the end of the loop, under the same
      // lock.
      conn_->idle = false;
    }

    const auto& head = ex.header_parser->get();
    // Beast derives keep-alive from the version and the Connection header.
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
    // 100 Continue is sent only when the handler reads the body, in StartBody. An unread body
    // closes the connection instead, in DrainBody.
    ex.expect_continue = req.version() >= 11 && EqualFoldAscii(req.Header("Expect"), "100-continue");
    // The readers capture ex and this by reference; they are valid only during this pass of the
    // loop, like req itself.
    req.SetBodyReader([this, &ex](size_t limit, std::string* out) { return ReadBody(ex, limit, out); });
    req.SetBodyPieceReader(
        [this, &ex](size_t limit, char* buf, size_t max, size_t* n) { return ReadBodyPiece(ex, limit, buf, max, n); });

    ConnectionResponse w(*this, ex, req, keep_alive);
    // A handler that throws gets a 500 if no head has gone out yet, and the connection always
    // closes.
    try {
      server_.handler(req, w);
    } catch (const std::exception& e) {
      Logf("[http] handler for %s %s failed: %s", req.method().c_str(), req.target().c_str(), e.what());
      w.Abort();
    } catch (...) {
      Logf("[http] handler for %s %s failed", req.method().c_str(), req.target().c_str());
      w.Abort();
    }
    // A hijacked socket belongs to the caller now, so the session stops touching it.
    if (w.hijacked()) return;
    w.Finish();
    // The loop stops if the response or the body read made the connection unusable.
    if (w.close_after() || ex.must_close) return;

    base::MutexLock lock(conn_->mu);
    conn_->idle = true;
    // Checked under the connection's lock so that Shutdown either sees this
    // connection idle (and closes it) or this thread sees the flag.
    if (server_.shutting_down.load()) return;
  }
}

}  // namespace kelvra::net
