#include "ingest/http_conn_tracker.h"

#include "base/logger.h"
#include "base/strings.h"
#include "ingest/socket_tuple.h"
#include "net/request.h"

namespace kelvra::ingest {

HttpConnTracker::HttpConnTracker(std::shared_ptr<ProcessFinder> finder, std::shared_ptr<ProcessLiveness> liveness,
                                 EvictFn evict, std::chrono::milliseconds watch_interval)
    : finder_(std::move(finder)),
      liveness_(std::move(liveness)),
      evict_(std::move(evict)),
      watch_interval_(watch_interval),
      watcher_([this] { WatchLoop(); }) {}

HttpConnTracker::~HttpConnTracker() { Stop(); }

void HttpConnTracker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

std::string HttpConnTracker::ResolveHTTPConnectionFromRequest(const net::Request& request) {
  return ResolveConnection(request.local_address(), request.remote_address());
}

std::string HttpConnTracker::ResolveConnection(std::string_view local_address, std::string_view remote_address) {
  auto tuple = SocketTupleFromAddresses(local_address, remote_address);
  if (!tuple.ok()) return {};
  const std::string key = tuple->AddressKey();
  {
    std::lock_guard lock(mu_);
    if (auto it = conns_by_addr_.find(key); it != conns_by_addr_.end()) return it->second.conn_id;
  }

  // Without the lock: lsof takes a while, and other connections must not wait.
  StatusOr<int> pid = finder_->FindOriginatingPid(*tuple);
  if (!pid.ok()) {
    Logf("[conntrack] could not resolve PID for %s: %s", key.c_str(), pid.status().message().c_str());
    return {};
  }

  std::string conn_id;
  {
    std::lock_guard lock(mu_);
    // Another request on this connection may have finished its lookup first.
    if (auto it = conns_by_addr_.find(key); it != conns_by_addr_.end()) return it->second.conn_id;
    conn_id = StrFormat("http-%lld-pid-%d", static_cast<long long>(++next_conn_number_), *pid);
    Conn conn{conn_id, key, *pid};
    conns_by_addr_.emplace(key, conn);
    conns_by_id_.emplace(conn_id, std::move(conn));
    pid_conns_[*pid].push_back(conn_id);  // starts watching the process
  }
  Logf("[conntrack] tracked HTTP connection %s (pid %d)", conn_id.c_str(), *pid);
  return conn_id;
}

void HttpConnTracker::WatchLoop() {
  std::unique_lock lock(mu_);
  while (!stopped_) {
    wake_.wait_for(lock, watch_interval_, [this] { return stopped_; });
    if (stopped_) return;
    lock.unlock();
    CheckProcesses();
    lock.lock();
  }
}

void HttpConnTracker::CheckProcesses() {
  std::vector<int> pids;
  {
    std::lock_guard lock(mu_);
    pids.reserve(pid_conns_.size());
    for (const auto& [pid, ids] : pid_conns_) pids.push_back(pid);
  }
  for (int pid : pids) {
    if (liveness_->Alive(pid)) continue;
    Logf("[conntrack] process %d exited, evicting connections", pid);
    EvictPid(pid);
  }
}

void HttpConnTracker::EvictPid(int pid) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    auto it = pid_conns_.find(pid);
    if (it == pid_conns_.end()) return;
    ids = std::move(it->second);
    pid_conns_.erase(it);
    for (const std::string& id : ids) {
      auto conn = conns_by_id_.find(id);
      if (conn == conns_by_id_.end()) continue;
      conns_by_addr_.erase(conn->second.address_key);
      conns_by_id_.erase(conn);
    }
  }
  for (const std::string& id : ids) {
    Logf("[conntrack] evicting HTTP connection %s (pid-exit:%d)", id.c_str(), pid);
    evict_(id);
  }
}

}  // namespace kelvra::ingest
