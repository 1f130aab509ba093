#pragma once
// An HTTP/1.1 server with keep-alive, bounded request reading and graceful
// shut-down.
//
// Threading model: one accept thread, and one thread per TCP connection that
// reads requests and runs the handler with blocking socket I/O. A handler
// may therefore block for as long as it likes (long polls, event streams)
// without holding up the accept loop or any other connection. This suits a
// local tool with a handful of clients; the thread ends with its connection.
//
// Limits: request headers are bounded by max_header_bytes (over it: 431 and
// the connection closes); bodies by max_body_bytes unless the route or the
// handler sets its own limit on the Request (over it, Request::Body() fails
// and the handler answers 413). At most max_connections are served at once,
// and every wait on the client has a deadline (headers, keep-alive idle, body
// progress, each write); a watcher thread closes connections past theirs. A
// handler's own waits (long polls, event streams) have none. So a flood of
// idle or half-sent connections costs a bounded number of threads and is
// shed, while a new client is still served.
//
// Shut-down: Shutdown() stops accepting, closes idle keep-alive connections,
// lets in-flight requests finish until the deadline and then force-closes
// whatever is left. A handler still running after a forced close keeps its
// thread (it notices through failing writes or WaitClientGone); objects it
// uses must outlive it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "net/response_writer.h"

namespace kelvra::net {

struct HttpServerOptions {
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  uint32_t max_header_bytes = 1u << 20;
  // Connections served at once. At the cap a new connection takes the place
  // of the one that has waited longest for its request; when every
  // connection is busy in a handler, the new one is closed at once.
  size_t max_connections = 512;
  // A new connection must deliver its request headers within this time.
  std::chrono::milliseconds header_timeout{10'000};
  // A kept-alive connection may wait this long for its next request.
  std::chrono::milliseconds idle_timeout{120'000};
  // Reading a body: each read must bring bytes within this time.
  std::chrono::milliseconds body_timeout{30'000};
  // Each write of a response must be taken by the client within this time.
  std::chrono::milliseconds write_timeout{30'000};
  // Told "ip:port" of this server's end and of the client's end when a
  // connection ends (not one handed over by Hijack), before its socket is
  // closed, so no new connection with the same pair can be accepted first.
  std::function<void(const std::string& local, const std::string& remote)> on_connection_closed = nullptr;
};

class HttpServer {
 public:
  // `address` is "host:port"; port 0 picks a free port; an empty host means
  // every interface.
  HttpServer(std::string address, Handler handler, HttpServerOptions options = {});
  ~HttpServer();  // shuts down at once if still serving
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens. Errors read like "listen tcp 127.0.0.1:3000: bind:
  // address already in use".
  Status Listen();
  // The bound port and "host:port" (valid after Listen).
  int port() const;
  std::string bound_address() const;

  // Starts accepting connections in the background. Fails when not listening
  // or already serving.
  Status Serve();

  // Stops the server (see above). True when every connection finished before
  // the deadline.
  bool Shutdown(std::chrono::steady_clock::time_point deadline);
  bool Shutdown(std::chrono::milliseconds timeout) { return Shutdown(std::chrono::steady_clock::now() + timeout); }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kelvra::net
