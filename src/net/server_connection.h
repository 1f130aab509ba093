#pragma once
// What the HTTP server's listener and its connections share: the bookkeeping
// of one accepted connection (deadline, idle state, shedding) and the part of
// the server a connection sees (handler, options, the set of live
// connections). Internal to the server; includes Asio.

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <unordered_set>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "net/http_server.h"

namespace kelvra::net {

using Clock = std::chrono::steady_clock;

// "ip:port"; an IPv4 client seen through a dual-stack socket is written as
// plain IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& ep);

// One accepted TCP connection as the server's shut-down and its deadline
// watcher see it.
struct Connection {
  explicit Connection(int fd) : fd(fd) {}

  // Arms the deadline of the wait that begins now; `awaiting_request` marks
  // a connection that has no request in hand (the one to shed first).
  void SetDeadline(Clock::time_point at, bool awaiting_request) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    deadline = at;
    if (awaiting_request && !this->awaiting_request) awaiting_since = Clock::now();
    this->awaiting_request = awaiting_request;
  }
  void ClearDeadline() EXCLUDES(mu) {
    base::MutexLock lock(mu);
    deadline = Clock::time_point::max();
    awaiting_request = false;
  }

  // Shuts the socket down (waking any blocked read or write) unless its
  // owner has closed it already. With `only_idle`, only between requests.
  void ShutdownSocket(bool only_idle) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    if (closed || (only_idle && !idle)) return;
    ::shutdown(fd, SHUT_RDWR);
  }

  const int fd;
  base::Mutex mu;
  bool closed GUARDED_BY(mu) = false;  // the owner closed or released the socket
  bool idle GUARDED_BY(mu) = true;     // waiting for the next request
  Clock::time_point deadline GUARDED_BY(mu) = Clock::time_point::max();
  bool awaiting_request GUARDED_BY(mu) = true;
  Clock::time_point awaiting_since GUARDED_BY(mu) = Clock::now();
  bool shed GUARDED_BY(mu) = false;  // shut down to make room; its thread is on its way out
};

// The server as its connections see it. The listener (HttpServer::State)
// extends it with accepting and shut-down.
struct ServerCore {
  ServerCore(Handler handler, HttpServerOptions options) : handler(std::move(handler)), options(options) {}

  // Drops a connection that ended or was handed over by Hijack.
  void Forget(const std::shared_ptr<Connection>& conn) EXCLUDES(mu) {
    base::MutexLock lock(mu);
    conns.erase(conn);
    cv.notify_all();
  }

  const Handler handler;
  const HttpServerOptions options;
  std::atomic<bool> shutting_down{false};

  base::Mutex mu;
  std::condition_variable cv;  // signalled when a connection goes and at shut-down
  std::unordered_set<std::shared_ptr<Connection>> conns GUARDED_BY(mu);
};

}  // namespace kelvra::net
