#pragma once
// What a handler writes its answer through, and the handler type itself.
//
// Status and headers may change until the first bytes go out: at Flush(), or
// when the handler returns. A response that was never flushed is sent whole
// with a Content-Length; once flushed without a Content-Length the rest goes
// out with chunked transfer encoding, so event streams reach the client as
// they are written. A handler that writes nothing answers 200 with no body.
// A writer is used by one thread at a time, and only while its handler runs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/headers.h"
#include "net/request.h"

namespace kelvra::net {

// A connection taken out of the HTTP server (for a protocol upgrade): the
// open socket and the bytes the server had already read past the request.
struct HijackedConnection {
  int fd = -1;
  std::string buffered;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& header() = 0;
  // Sets the status; the first call wins. Write() without it means 200.
  virtual void WriteHeader(int status) = 0;
  // Appends body bytes. False when the bytes cannot reach the client (it is
  // gone, or the status or method allows no body).
  virtual bool Write(std::string_view data) = 0;
  // Sends status, headers and everything written so far at once.
  virtual bool Flush() = 0;

  // True once the client has closed its side of the connection.
  virtual bool ClientGone() = 0;
  // Waits up to `timeout` for the client to go away; true when it has.
  // Streaming handlers loop on this between their writes.
  virtual bool WaitClientGone(std::chrono::milliseconds timeout) = 0;

  // The status set so far (0 before WriteHeader or Write).
  virtual int status() const = 0;
  // True once the status line and headers have been sent.
  virtual bool headers_sent() const = 0;

  // Takes the connection away from the server, which then neither writes a
  // response nor closes it. Empty when that is impossible (headers already
  // sent, or no real connection behind this writer).
  virtual std::optional<HijackedConnection> Hijack() = 0;
};

using Handler = std::function<void(Request&, ResponseWriter&)>;

// The reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view StatusText(int status);

// The plain-text error answer: "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", no Content-Length, the status, and the
// message followed by a line break.
void HttpError(ResponseWriter& w, int status, std::string_view message);

// A redirect to `location` with the given status (301, 302, ...), with a short
// HTML body for GET requests.
void Redirect(const Request& r, ResponseWriter& w, std::string_view location, int status);

}  // namespace kelvra::net
