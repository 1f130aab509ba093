/*
 * Runs the loopback-only gRPC listener on one epoll thread. Each accepted socket goes to the
 * receiver, while a duplicate of it is watched for hang-up; the original fd keys the connection
 * table, which maps peer strings of the form "fd:N" to the connection. When a watched duplicate
 * reports hang-up or an error, or when CloseAll runs, the connection is marked closed and the
 * closed callback gets its id. A write to the wake eventfd ends the loop, and StopAccepting joins
 * the loop before the listening socket is closed.
 */
#include "ingest/grpc_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/logger.h"
#include "base/strings.h"
#include "ingest/grpc_receiver.h"
#include "ingest/tcp_listener.h"
#include "net/address.h"

namespace kelvra::ingest {
namespace {

constexpr std::string_view kFdPeerPrefix = "fd:";
// After an accept failure such as running out of descriptors, wait this long
// before trying again instead of spinning.
constexpr int kAcceptRetryMs = 100;

bool IsLoopbackHost(const std::string& host) {
  if (EqualFoldAscii(host, "localhost")) return true;
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  return false;
}

}  // namespace

std::shared_ptr<GrpcClientConnection> GrpcConnectionTable::FindByPeer(std::string_view peer) const {
  if (!StartsWith(peer, kFdPeerPrefix)) return nullptr;
  peer.remove_prefix(kFdPeerPrefix.size());
  int fd = -1;
  auto [ptr, ec] = std::from_chars(peer.data(), peer.data() + peer.size(), fd);
  // "fd:12" gives 12, while "fd:", "fd:12x" or a number too large for int gives null.
  if (ec != std::errc() || ptr != peer.data() + peer.size()) return nullptr;
  std::lock_guard lock(mu_);
  auto it = by_fd_.find(fd);
  return it == by_fd_.end() ? nullptr : it->second;
}

void GrpcConnectionTable::Add(int fd, std::shared_ptr<GrpcClientConnection> conn) {
  std::lock_guard lock(mu_);
  // A reused descriptor number replaces the earlier connection's entry.
  by_fd_[fd] = std::move(conn);
}

Status ValidateLoopbackAddress(std::string_view address) {
  auto split = net::SplitHostPort(address);
  if (!split.ok()) return Status::Error("parse gRPC proxy address " + Quote(address) + ": " + split.status().message());
  if (!IsLoopbackHost(split->host))
    return Status::Error("gRPC proxy address " + Quote(address) + " must use a loopback host");
  return Status::Ok();
}

StatusOr<std::unique_ptr<GrpcFront>> GrpcFront::Start(const std::string& address, GrpcReceiver* receiver,
                                                      std::shared_ptr<GrpcConnectionTable> table, ClosedFn on_closed) {
  RETURN_IF_ERROR(ValidateLoopbackAddress(address));
  auto listener = ListenTcp(address);
  if (!listener.ok()) return listener.status().Wrap("listen " + address);
  int listen_fd = *listener;
  // Non-blocking, so a pending wake-up never blocks the writer.
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (wake_fd < 0 || epoll_fd < 0) {
    std::string why = strerror(errno);
    ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    if (epoll_fd >= 0) ::close(epoll_fd);
    return Status::Error("listen " + address + ": " + why);
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev);
  ev.data.fd = wake_fd;
  ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
  return std::unique_ptr<GrpcFront>(
      new GrpcFront(listen_fd, wake_fd, epoll_fd, receiver, std::move(table), std::move(on_closed)));
}

GrpcFront::GrpcFront(int listen_fd, int wake_fd, int epoll_fd, GrpcReceiver* receiver,
                     std::shared_ptr<GrpcConnectionTable> table, ClosedFn on_closed)
    : listen_fd_(listen_fd),
      wake_fd_(wake_fd),
      epoll_fd_(epoll_fd),
      receiver_(receiver),
      table_(std::move(table)),
      on_closed_(std::move(on_closed)),
      address_(LocalAddressText(listen_fd)) {
  // Started last, once every descriptor and the table are set, since the loop uses them at once.
  loop_ = std::thread([this] { Loop(); });
}

// StopAccepting joins the loop before the epoll and wake descriptors are closed, so the thread
// never waits on a closed descriptor.
GrpcFront::~GrpcFront() {
  StopAccepting();
  CloseAll();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

void GrpcFront::StopAccepting() {
  // call_once makes a second call, including the destructor's after an explicit stop, return
  // without writing or joining again.
  std::call_once(stop_once_, [this] {
    uint64_t one = 1;
    // Makes the wake fd readable; the loop returns as soon as it sees it.
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    loop_.join();
    ::close(listen_fd_);
  });
}

void GrpcFront::CloseAll() {
  std::unordered_map<int, std::shared_ptr<GrpcClientConnection>> open;
  {
    std::lock_guard lock(mu_);
    // The map is emptied under the lock and the connections are closed outside it; a later Closed
    // for one of them finds nothing and returns.
    open.swap(open_);
  }
  for (auto& [watch_fd, conn] : open) {
    ::close(watch_fd);
    MarkClosed(conn);
  }
}

void GrpcFront::Loop() {
  std::vector<epoll_event> events(64);
  // Waits without limit, except for one 100 ms pause after running out of resources.
  int timeout_ms = -1;
  while (true) {
    int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Logf("[conntrack] gRPC listener stopped: %s", strerror(errno));
      return;
    }
    // A zero result only comes from the pause's timeout, which puts the listener back.
    if (n == 0) {  // the pause after an accept failure is over
      timeout_ms = -1;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = listen_fd_;
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      // The wake event ends the loop at once, even with other events of this batch left unhandled.
      if (fd == wake_fd_) return;
      if (fd == listen_fd_) {
        if (!AcceptReady()) {  // out of resources: stop listening for a moment
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
          timeout_ms = kAcceptRetryMs;
        }
      } else {
        Closed(fd);
      }
    }
  }
}

// Accepts every pending client; false when accepting failed for lack of
// descriptors or memory.
bool GrpcFront::AcceptReady() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      // No client left pending; the listener stays watched.
      if (err == EAGAIN || err == EWOULDBLOCK) return true;
      Logf("[conntrack] gRPC accept error: %s", strerror(err));
      // Only running out of descriptors or memory returns false and pauses listening; any other
      // error is logged and the listener stays watched.
      return !(err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The duplicate shares the socket with fd, so it reports the peer's hang-up while the receiver
    // owns the original.
    int watch_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watch_fd < 0) {
      Logf("[conntrack] gRPC accept error: %s", strerror(errno));
      ::close(fd);
      continue;
    }
    auto conn = std::make_shared<GrpcClientConnection>("grpc-" + PeerAddressText(fd));
    // Registered before the receiver gets fd, so a lookup by the "fd:N" peer already finds it.
    table_->Add(fd, conn);
    {
      std::lock_guard lock(mu_);
      open_[watch_fd] = conn;
    }
    epoll_event ev{};
    // EPOLLRDHUP alone is asked for: the watch reports only the peer closing, never incoming data
    // meant for the receiver.
    ev.events = EPOLLRDHUP;  // hang-up and errors are always reported
    ev.data.fd = watch_fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, watch_fd, &ev);
    receiver_->AddClientConnection(fd);
  }
}

void GrpcFront::Closed(int watch_fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watch_fd, nullptr);
  std::shared_ptr<GrpcClientConnection> conn;
  {
    std::lock_guard lock(mu_);
    auto it = open_.find(watch_fd);
    // Already taken by CloseAll, which marks it closed itself; since both remove it from open_
    // under the lock, each connection is marked once.
    if (it == open_.end()) return;
    conn = std::move(it->second);
    open_.erase(it);
  }
  ::close(watch_fd);
  MarkClosed(conn);
}

void GrpcFront::MarkClosed(const std::shared_ptr<GrpcClientConnection>& conn) {
  // The flag is set before the callback evicts the connection's telemetry.
  conn->closed.store(true);
  Logf("[conntrack] gRPC connection %s closed, evicting its telemetry", conn->conn_id.c_str());
  on_closed_(conn->conn_id);
}

}  // namespace kelvra::ingest
