/*
 * Resolves each request to a connection id under one mutex while running the finder's lookup
 * outside it; a set of client ports and a counter limit lookups, and lookup_done_ wakes waiters to
 * recheck. A found owner is recorded by address for later requests, by id to find that address at
 * eviction, and under its pid for the watcher. The watcher wakes each interval, copies the pids,
 * checks liveness without the lock and evicts dead processes' ids, calling the callback unlocked.
 */
#include "ingest/http_conn_tracker.h"

#include <algorithm>

#include "base/logger.h"
#include "base/strings.h"
#include "ingest/socket_tuple.h"
#include "net/request.h"

namespace kelvra::ingest {

HttpConnTracker::HttpConnTracker(std::shared_ptr<ProcessFinder> finder, std::shared_ptr<ProcessLiveness> liveness,
                                 EvictFn evict, std::chrono::milliseconds watch_interval, size_t max_lookups)
    : finder_(std::move(finder)),
      liveness_(std::move(liveness)),
      evict_(std::move(evict)),
      watch_interval_(watch_interval),
      max_lookups_(std::max<size_t>(max_lookups, 1)),
      watcher_([this] { WatchLoop(); }) {}

HttpConnTracker::~HttpConnTracker() { Stop(); }

void HttpConnTracker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  // Wakes the watcher to exit and every waiting resolver to see stopped_ and return the empty id.
  wake_.notify_all();
  lookup_done_.notify_all();
  // Skips the join when Stop runs on the watcher itself, such as from the eviction callback, where
  // joining would deadlock.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
}

std::string HttpConnTracker::ResolveHttpConnectionFromRequest(const net::Request& request) {
  return ResolveConnection(request.local_address(), request.remote_address());
}

std::string HttpConnTracker::ResolveConnection(std::string_view local_address, std::string_view remote_address) {
  auto tuple = SocketTupleFromAddresses(local_address, remote_address);
  if (!tuple.ok()) return {};
  const std::string key = tuple->AddressKey();
  const int port = tuple->remote_port;
  {
    std::unique_lock lock(mu_);
    // One deadline for the whole wait, so repeated wake-ups cannot stretch it past 30 s.
    const auto deadline = std::chrono::steady_clock::now() + kLookupWait;
    while (true) {
      // Also the answer of a lookup this request waited for.
      if (auto it = conns_by_addr_.find(key); it != conns_by_addr_.end()) return it->second.conn_id;
      if (stopped_) return {};
      if (!ports_in_lookup_.contains(port) && lookups_running_ < max_lookups_) break;
      if (lookup_done_.wait_until(lock, deadline) == std::cv_status::timeout) {
        lock.unlock();
        Logf("[conntrack] could not resolve PID for %s: too many lookups waiting", key.c_str());
        return {};
      }
    }
    ports_in_lookup_.insert(port);
    ++lookups_running_;
  }

  // Without the lock: lsof takes a while, and other connections must not wait.
  StatusOr<int> pid = finder_->FindOriginatingPid(*tuple);
  std::string conn_id;
  {
    // The answer is in the table before the next lookup of the port may
    // start, so the requests that waited for it find it there.
    std::lock_guard lock(mu_);
    ports_in_lookup_.erase(port);
    --lookups_running_;
    if (pid.ok()) {
      // Pre-increment starts numbers at 1: the first owner, pid 4242, yields "http-1-pid-4242".
      conn_id = StrFormat("http-%lld-pid-%d", static_cast<long long>(++next_conn_number_), *pid);
      Conn conn{conn_id, key, *pid};
      conns_by_addr_.insert_or_assign(key, conn);
      conns_by_id_.emplace(conn_id, std::move(conn));
      pid_conns_[*pid].push_back(conn_id);  // starts watching the process
    }
  }
  // After unlocking: waiters on this port now find the entry, others may start their own lookup.
  lookup_done_.notify_all();
  if (!pid.ok()) {
    Logf("[conntrack] could not resolve PID for %s: %s", key.c_str(), pid.status().message().c_str());
    return {};
  }
  Logf("[conntrack] tracked HTTP connection %s (pid %d)", conn_id.c_str(), *pid);
  return conn_id;
}

void HttpConnTracker::ConnectionClosed(std::string_view local_address, std::string_view remote_address) {
  auto tuple = SocketTupleFromAddresses(local_address, remote_address);
  if (!tuple.ok()) return;
  std::lock_guard lock(mu_);
  auto it = conns_by_addr_.find(tuple->AddressKey());
  if (it == conns_by_addr_.end()) return;
  // pid_conns_ keeps the id, so the process's exit still passes it to the callback, while EvictPid
  // skips these missing entries.
  conns_by_id_.erase(it->second.conn_id);
  conns_by_addr_.erase(it);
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
    // Copies the pids so the liveness checks run without the lock.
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
    // Another CheckProcesses call may have taken this pid already; removing the entry under the
    // lock hands its ids to the callback once.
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
