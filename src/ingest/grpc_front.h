#pragma once
// The public OTLP/gRPC listener (port 4317 by default, loopback only), which
// ties every call to the client connection it arrived on and drops that
// connection's telemetry the moment the connection closes.
//
// gRPC offers no hook for a connection's open and close, so this class owns
// the TCP accept. For each client it
//   1. names the connection "grpc-" + the client's "ip:port",
//   2. keeps a duplicate of the socket, used only to watch for the close,
//   3. hands the socket itself to the GrpcReceiver, which serves it as one of
//      its own connections. gRPC reports such a connection's calls with the
//      peer text "fd:N" (N the handed socket), and the connection table maps
//      that back to the name.
// When the client goes (or gRPC closes the transport), the watched duplicate
// reports a hang-up; the connection is marked closed and the callback evicts
// its records. No bytes are copied through this process on the way, unlike a
// relay to a second gRPC server, and the receiver's internal loopback port
// stays reachable on its own for clients that need no attribution.
//
// A call that is still storing when its connection closes could land after
// the eviction; the sink therefore looks at `closed` after storing and evicts
// again. The table entry for N is replaced only when the kernel hands out N
// again, which cannot happen before gRPC has closed N, i.e. after every call
// on it ended, so a running call always finds its own connection.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/status.h"

namespace kelvra::ingest {

class GrpcReceiver;

struct GrpcClientConnection {
  explicit GrpcClientConnection(std::string id) : conn_id(std::move(id)) {}
  const std::string conn_id;  // "grpc-127.0.0.1:51234"
  std::atomic<bool> closed{false};
};

// Client connections by the socket number the receiver serves them on.
class GrpcConnectionTable {
 public:
  // The connection behind a call's peer text; null for calls that did not
  // come through the front (such as clients of the internal port).
  std::shared_ptr<GrpcClientConnection> FindByPeer(std::string_view peer) const;
  void Add(int fd, std::shared_ptr<GrpcClientConnection> conn);

 private:
  mutable std::mutex mu_;
  std::unordered_map<int, std::shared_ptr<GrpcClientConnection>> by_fd_;
};

// Accepts "localhost" (any case) and IP loopback hosts. Errors:
// "parse gRPC proxy address %q: ..." and
// "gRPC proxy address %q must use a loopback host".
Status ValidateLoopbackAddress(std::string_view address);

class GrpcFront {
 public:
  // Runs once per closed connection, with no lock held.
  using ClosedFn = std::function<void(const std::string& conn_id)>;

  // Checks and listens on `address`, then accepts in the background. Errors:
  // those of ValidateLoopbackAddress, and "listen %s: ..." for the listener.
  static StatusOr<std::unique_ptr<GrpcFront>> Start(const std::string& address, GrpcReceiver* receiver,
                                                    std::shared_ptr<GrpcConnectionTable> table, ClosedFn on_closed);
  ~GrpcFront();  // StopAccepting, then CloseAll
  GrpcFront(const GrpcFront&) = delete;
  GrpcFront& operator=(const GrpcFront&) = delete;

  // The bound "host:port".
  const std::string& address() const { return address_; }

  // Closes the listener and stops watching for closes.
  void StopAccepting();
  // Treats every connection not yet seen closing as closed now (use after
  // the receiver has shut down).
  void CloseAll();

 private:
  GrpcFront(int listen_fd, int wake_fd, int epoll_fd, GrpcReceiver* receiver,
            std::shared_ptr<GrpcConnectionTable> table, ClosedFn on_closed);
  void Loop();
  bool AcceptReady();
  void Closed(int watch_fd);
  void MarkClosed(const std::shared_ptr<GrpcClientConnection>& conn);

  const int listen_fd_;
  const int wake_fd_;
  const int epoll_fd_;
  GrpcReceiver* const receiver_;
  const std::shared_ptr<GrpcConnectionTable> table_;
  const ClosedFn on_closed_;
  std::string address_;

  std::mutex mu_;
  // Open connections by the descriptor of their watched duplicate.
  std::unordered_map<int, std::shared_ptr<GrpcClientConnection>> open_;
  std::once_flag stop_once_;
  std::thread loop_;
};

}  // namespace kelvra::ingest
