#pragma once
// Attributes OTLP/HTTP connections to the local process that sends on them,
// and drops a process's telemetry once it exits.
//
// The first request on a TCP connection asks the ProcessFinder which process
// owns the client end; the connection is then known as "http-N-pid-P" (N a
// running number from 1, P the process id) for the rest of the run, and later
// requests on it are answered from a table until the connection closes (the
// server reports it): a later connection from the same client port, maybe
// of another process, is asked about afresh. Every process with a tracked
// connection is checked for life once per interval; when it is gone, all of
// its connection ids (open or closed) are evicted through the eviction
// callback. A connection whose process cannot be found gets the empty id
// (nothing is cached, so its next request asks again).
//
// Lookups run lsof, a process each: at most one runs per client port at a
// time (a second request from that port waits for its answer), and at most
// max_lookups at once; requests beyond wait their turn, 30 s at most, then
// go without an owner.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ingest/otlp_http_handler.h"
#include "ingest/pid_resolver.h"

namespace kelvra::ingest {

class HttpConnTracker : public HttpConnectionResolver {
 public:
  using EvictFn = std::function<void(const std::string& conn_id)>;

  static constexpr size_t kMaxLookups = 4;
  static constexpr std::chrono::seconds kLookupWait{30};

  // Starts the watcher thread. `evict` runs with no lock held.
  HttpConnTracker(std::shared_ptr<ProcessFinder> finder, std::shared_ptr<ProcessLiveness> liveness, EvictFn evict,
                  std::chrono::milliseconds watch_interval = std::chrono::seconds(1), size_t max_lookups = kMaxLookups);
  ~HttpConnTracker() override;  // stops the watcher
  HttpConnTracker(const HttpConnTracker&) = delete;
  HttpConnTracker& operator=(const HttpConnTracker&) = delete;

  std::string ResolveHttpConnectionFromRequest(const net::Request& request) override;
  // The same from the "ip:port" texts of both ends of the connection.
  std::string ResolveConnection(std::string_view local_address, std::string_view remote_address);

  // The server closes the connection with these ends: its entry is
  // forgotten, while its id stays with its process for eviction.
  void ConnectionClosed(std::string_view local_address, std::string_view remote_address);

  // Checks every watched process once now (the watcher does this every
  // interval); evicts the connections of those that are gone.
  void CheckProcesses();

  // Stops the watcher; later exits are no longer noticed.
  void Stop();

 private:
  struct Conn {
    std::string conn_id;
    std::string address_key;
    int pid = 0;
  };

  void WatchLoop();
  void EvictPid(int pid);

  const std::shared_ptr<ProcessFinder> finder_;
  const std::shared_ptr<ProcessLiveness> liveness_;
  const EvictFn evict_;
  const std::chrono::milliseconds watch_interval_;
  const size_t max_lookups_;

  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable lookup_done_;
  bool stopped_ = false;
  std::unordered_set<int> ports_in_lookup_;  // client ports whose lookup runs
  size_t lookups_running_ = 0;
  std::unordered_map<std::string, Conn> conns_by_addr_;
  std::unordered_map<std::string, Conn> conns_by_id_;
  // Each watched process with the ids of its connections.
  std::unordered_map<int, std::vector<std::string>> pid_conns_;
  int64_t next_conn_number_ = 0;  // last number handed out

  std::thread watcher_;
};

}  // namespace kelvra::ingest
