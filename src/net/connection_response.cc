/*
 * Implements the ResponseWriter that one exchange hands to its handler. Write collects body bytes
 * in pending_ until Flush, the auto-flush size or Finish sends them. The first send goes through
 * SendHeaders, which drains any request body the handler left unread, picks the framing and writes
 * the head. Finish, called after the handler returns, either sends the head and the whole buffered
 * body with a Content-Length, or ends a streamed body. Fail and close_after_ record whether the
 * connection can carry another request; the session reads this through close_after.
 */
#include "net/connection_response.h"

#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <ctime>
#include <limits>

#include "base/strings.h"

namespace kelvra::net {
namespace {

// A response written without Flush is held back (to send it with a
// Content-Length) until it reaches this size; then it streams.
constexpr size_t kAutoFlushBytes = 1u << 20;
// How much of a body the handler left unread is drained to keep the
// connection usable; a longer remainder closes the connection instead.
constexpr size_t kMaxDrainBytes = 256u << 10;

// Informational (1xx), 204 and 304 responses carry no body: 101 and 204 give false, while 200 and
// 404 give true.
bool BodyAllowed(int status) { return !(status / 100 == 1 || status == 204 || status == 304); }

// Header names and values must not break the framing of the response.
std::string SanitizeHeaderText(std::string_view s) {
  // Each CR or LF becomes a space, so a value such as "a\r\nX: y" cannot start a header line of
  // its own or end the head early.
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Gives the current time in UTC, in the format of the Date header.
std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace

// After a hijack or a failed write this returns false, and also for a status that allows no body.
// For HEAD only the byte count is kept, so the final head can report it as Content-Length. Once
// the head is out, data streams in the chosen framing; before that it collects in pending_.
bool ConnectionResponse::Write(std::string_view data) {
  if (hijacked_ || write_failed_) return false;
  if (status_ == 0) status_ = 200;
  if (!BodyAllowed(status_)) return false;
  if (head_) {
    head_bytes_ += data.size();
    return true;
  }
  if (headers_sent_) return SendBody(data);
  // A large answer written in one piece goes out as it is: copying it into
  // the buffer first would only touch as much memory again.
  if (pending_.empty() && data.size() >= kAutoFlushBytes) return Flush() && SendBody(data);
  pending_.append(data);
  // Reaching the auto-flush size commits to streaming. The head goes out as not final, so the body
  // is chunked or runs until close, unless the handler set a Content-Length.
  if (pending_.size() >= kAutoFlushBytes) return Flush();
  return true;
}

// Sends the head as not final if it has not gone out yet, and then sends whatever is buffered.
bool ConnectionResponse::Flush() {
  if (hijacked_ || write_failed_) return false;
  if (!headers_sent_) {
    if (!SendHeaders(/*final=*/false, {})) return false;
  }
  if (!pending_.empty()) {
    std::string data = std::move(pending_);
    // A moved-from string is valid but unspecified, so it is cleared to be sure it is empty.
    pending_.clear();
    return SendBody(data);
  }
  return true;
}

// WaitGone is repeated with the time left, clamped to 0..INT_MAX ms because poll takes an int. A
// poll that ends early without a hang-up is retried until the deadline passes.
bool ConnectionResponse::WaitClientGone(std::chrono::milliseconds timeout) {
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

// This works only before any head has been sent. It marks the connection closed under its lock, so
// that ConnectionThread leaves the descriptor alone, and it drops the connection from the server.
// It then passes on the bytes already read past the request along with the released fd, which is
// -1 if release failed.
std::optional<HijackedConnection> ConnectionResponse::Hijack() {
  if (headers_sent_ || hijacked_) return std::nullopt;
  Connection& conn = session_.conn();
  {
    base::MutexLock lock(conn.mu);
    conn.closed = true;  // no longer ours to shut down
  }
  session_.server().Forget(session_.conn_ptr());
  hijacked_ = true;
  HijackedConnection out;
  auto data = session_.buffer().data();
  out.buffered.assign(static_cast<const char*>(data.data()), data.size());
  session_.buffer().consume(data.size());
  boost::system::error_code ec;
  out.fd = session_.socket().release(ec);
  if (ec) out.fd = -1;
  return out;
}

// If nothing has been sent yet, the head and the whole buffered body go out in one write with an
// exact Content-Length. Otherwise the rest is flushed and the framing is ended.
void ConnectionResponse::Finish() {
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
      // For example, if 10 bytes are declared and 6 are written, the client still waits for 4 more
      // bytes, so the connection has to close.
      if (written_ != declared_) close_after_ = true;
      break;
    case Framing::kUntilClose: close_after_ = true; break;
    case Framing::kNone: break;
  }
}

// Always marks the connection to close. If the head is not out yet, the handler's headers, buffer
// and status are dropped. status_ goes back to 0 so the WriteHeader done by HttpError takes
// effect, because WriteHeader only sets a zero status.
void ConnectionResponse::Abort() {
  close_after_ = true;
  if (hijacked_ || headers_sent_) return;
  headers_ = Headers();
  pending_.clear();
  status_ = 0;
  HttpError(*this, 500, "Internal Server Error");
}

// If the client waits for 100 Continue and it was never sent, the body may never come, so the
// connection closes instead of reading. Otherwise up to kMaxDrainBytes are read and thrown away;
// going over that limit, or an error, marks the connection to close.
void ConnectionResponse::DrainBody() {
  if (ex_.body_done) return;
  if (ex_.expect_continue && !ex_.continue_sent) {
    ex_.must_close = true;
    return;
  }
  std::string discard;
  if (!session_.ReadBody(ex_, kMaxDrainBytes, &discard).ok()) ex_.must_close = true;
}

// Draining comes first, so its must_close can still put "Connection: close" into this head.
bool ConnectionResponse::SendHeaders(bool final, std::string_view body) {
  DrainBody();
  if (ex_.must_close) close_after_ = true;
  if (status_ == 0) status_ = 200;
  bool body_allowed = BodyAllowed(status_);
  if (final) {
    headers_.Del("Transfer-Encoding");
    if (!body_allowed) {
      // A 304 may keep the Content-Length of the resource it stands for; other statuses without a
      // body drop it.
      if (status_ != 304) headers_.Del("Content-Length");
    } else if (head_) {
      // A Content-Length set by the handler wins; with no length set and nothing written, none is
      // sent.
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

  // The version is major*10+minor, so 11 prints as "HTTP/1.1", followed by the status code and its
  // text.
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
  // This is set before the write, so no later call sends a second head, even if the write fails.
  headers_sent_ = true;
  bool send_body = final && body_allowed && !head_;
  if (!session_.WriteAll(head, send_body ? body : std::string_view())) {
    Fail();
    return false;
  }
  return true;
}

// The whole header must be a decimal number, so "12" gives 12. Absent, empty, "12 ", non-numeric
// or overflowing values give nullopt, which leads to chunked or until-close framing.
std::optional<uint64_t> ConnectionResponse::DeclaredLength() const {
  std::string_view text = headers_.Get("Content-Length");
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

bool ConnectionResponse::SendBody(std::string_view data) {
  // Empty data is never written: in chunked framing an empty chunk would mark the end of the body.
  if (data.empty()) return !write_failed_;
  if (write_failed_) return false;
  bool ok = true;
  switch (framing_) {
    case Framing::kNone: return false;
    case Framing::kChunked: {
      // The size is written in hex, so 26 bytes give "1a\r\n".
      std::string size = StrFormat("%zx\r\n", data.size());
      ok = session_.WriteAll(size, data, "\r\n");
      break;
    }
    case Framing::kLength: {
      // Anything past the declared length is cut off. With 10 declared, 8 written and 5 passed in,
      // 2 bytes are sent, written_ becomes 10, and the call returns false.
      uint64_t room = declared_ - written_;
      bool overflow = data.size() > room;
      if (overflow) data = data.substr(0, room);
      written_ += data.size();
      ok = session_.WriteAll(data);
      if (ok && overflow) return false;  // more than the declared Content-Length
      break;
    }
    case Framing::kUntilClose: ok = session_.WriteAll(data); break;
  }
  if (!ok) Fail();
  return ok;
}

// Poll is asked for a hang-up by the peer. Without POLLRDHUP, readability is checked with a peek:
// 0 bytes means the peer shut down in order, and pending data means it has not gone.
bool ConnectionResponse::WaitGone(int timeout_ms) {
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

}  // namespace kelvra::net
