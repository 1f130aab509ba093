#include "net/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <thread>

#include "base/logger.h"
#include "net/address.h"
#include "net/connection_session.h"
#include "net/server_connection.h"

namespace kelvra::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// How often the watcher looks for connections past their deadline.
constexpr std::chrono::milliseconds kDeadlineScan{250};

std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

std::string EndpointText(const tcp::endpoint& ep) {
  asio::ip::address address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return JoinHostPort(address.to_string(), std::to_string(ep.port()));
}

// The listener: accepts connections, keeps their count under the cap,
// enforces their deadlines and shuts them down.
struct HttpServer::State : ServerCore {
  State(std::string address, Handler handler, HttpServerOptions options)
      : ServerCore(std::move(handler), options), address(std::move(address)) {}

  void Accept();
  void StartConnection(tcp::socket socket) EXCLUDES(mu);
  // Makes room for one more connection; false when every one is busy.
  bool MakeRoom() REQUIRES(mu);
  // Closes connections past their deadline until the server stops.
  void WatchDeadlines() EXCLUDES(mu);

  std::weak_ptr<State> self_weak;
  const std::string address;

  // Used by the accept thread, and before Serve and after it has stopped.
  asio::io_context io;
  // Owns the accepted sockets and is never run. Connections are served with
  // blocking calls on their own threads; registered with `io`, every arrival
  // of data on them would wake the accept thread for nothing.
  asio::io_context connections_io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::chrono::milliseconds retry_delay{0};
  std::thread accept_thread;
  std::once_flag stop_accepting;

  int port = 0;  // set by Listen
  std::string bound_address;

  bool serving GUARDED_BY(mu) = false;
  std::thread deadline_thread;
  bool stop_watching GUARDED_BY(mu) = false;
};

namespace {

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
      base::MutexLock lock(conn->mu);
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
  acceptor.async_accept(connections_io, [this](error_code ec, tcp::socket socket) {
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

bool HttpServer::State::MakeRoom() {
  if (conns.size() < options.max_connections) return true;
  // The connection that has waited longest for a request goes: a flood of
  // idle or half-sent connections is shed oldest first, and a real client,
  // who sends its request at once, keeps its place.
  Connection* oldest = nullptr;
  Clock::time_point oldest_since = Clock::time_point::max();
  size_t closing = 0;
  for (const auto& conn : conns) {
    base::MutexLock conn_lock(conn->mu);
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
  base::MutexLock conn_lock(oldest->mu);
  ::shutdown(oldest->fd, SHUT_RDWR);
  oldest->shed = true;
  oldest->awaiting_request = false;  // not chosen twice
  return true;
}

void HttpServer::State::WatchDeadlines() {
  base::MutexLock lock(mu);
  while (!stop_watching) {
    lock.WaitFor(cv, kDeadlineScan, [this] {
      mu.AssertHeld();  // the wait holds the lock around its predicate
      return stop_watching;
    });
    const Clock::time_point now = Clock::now();
    for (const auto& conn : conns) {
      base::MutexLock conn_lock(conn->mu);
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
    base::MutexLock lock(mu);
    if (!MakeRoom()) {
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
    return Status::Unavailable(message + why);
  };
  StatusOr<ListenAddress> parsed = ParseListenAddress(s.address);
  if (!parsed.ok()) return parsed.status().Wrap("listen tcp");

  tcp::endpoint endpoint;
  bool dual_stack = false;
  error_code ec;
  if (parsed->host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), parsed->port);
    dual_stack = true;
  } else {
    StatusOr<std::string> ip = ResolveHostAddress(parsed->host, parsed->port_text);
    if (!ip.ok()) return ip.status().Wrap("listen tcp " + s.address);
    endpoint = tcp::endpoint(asio::ip::make_address(*ip), parsed->port);
  }

  s.acceptor.open(endpoint.protocol(), ec);
  if (ec && dual_stack) {  // no IPv6 here: every IPv4 interface then
    endpoint = tcp::endpoint(tcp::v4(), parsed->port);
    dual_stack = false;
    s.acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", LowerFirst(ec.message()));
  s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return fail("setsockopt", LowerFirst(ec.message()));
  if (dual_stack) s.acceptor.set_option(asio::ip::v6_only(false), ec);
  s.acceptor.bind(endpoint, ec);
  if (ec) {
    error_code close_ec;
    s.acceptor.close(close_ec);
    return fail("bind", LowerFirst(ec.message()));
  }
  s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code close_ec;
    s.acceptor.close(close_ec);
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
  base::MutexLock lock(s.mu);
  if (s.shutting_down.load()) return Status::Unavailable("http: Server closed");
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
  std::call_once(s.stop_accepting, [&s] {
    bool serving;
    {
      base::MutexLock lock(s.mu);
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

  bool all_done;
  {
    base::MutexLock lock(s.mu);
    for (const auto& conn : s.conns) conn->ShutdownSocket(/*only_idle=*/true);
    all_done = lock.WaitUntil(s.cv, deadline, [&s] {
      s.mu.AssertHeld();  // the wait holds the lock around its predicate
      return s.conns.empty();
    });
    if (!all_done) {
      for (const auto& conn : s.conns) conn->ShutdownSocket(/*only_idle=*/false);
    }
    s.stop_watching = true;
    s.cv.notify_all();
  }
  if (s.deadline_thread.joinable() && s.deadline_thread.get_id() != std::this_thread::get_id())
    s.deadline_thread.join();
  return all_done;
}

}  // namespace kelvra::net
