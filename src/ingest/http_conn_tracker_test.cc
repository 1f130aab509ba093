/*
 * Tests the tracker that gives each HTTP connection, named by server and client address, an id of
 * the form "http-N-pid-P", together with the lookups and helpers behind it. Fakes replace the
 * process lookup and the liveness check, so each test decides which pid owns a client port and
 * when that pid dies. The fixture records evicted ids under a mutex and signals a condition
 * variable, so a test can wait for the tracker's own watcher. The last tests use the real pieces:
 * the signal-zero liveness check, the lsof-based finder on a live loopback connection, and the
 * runner's error texts.
 */
#include "ingest/http_conn_tracker.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "ingest/pid_resolver.h"
#include "ingest/socket_tuple.h"
#include "ingest/tcp_listener.h"

namespace kelvra::ingest {
namespace {

constexpr const char* kServer = "127.0.0.1:4318";

std::string Client(int port) { return "127.0.0.1:" + std::to_string(port); }

// Every client port belongs to a process chosen by the test; -1 fails.
class FakeFinder : public ProcessFinder {
 public:
  // Keys on the tuple's remote port, which from the server's side is the client's port. A port
  // never Set, or Set to a negative pid, returns an error. Every call is counted, failures
  // included, so tests can tell a table hit from a fresh lookup.
  StatusOr<int> FindOriginatingPid(const SocketTuple& tuple) override {
    std::lock_guard lock(mu_);
    ++calls_;
    auto it = pids_.find(tuple.remote_port);
    if (it == pids_.end() || it->second < 0) return Status::Error("lsof: exit status 1");
    return it->second;
  }
  void Set(int client_port, int pid) {
    std::lock_guard lock(mu_);
    pids_[client_port] = pid;
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  std::mutex mu_;
  std::map<int, int> pids_;
  int calls_ = 0;
};

// Every pid counts as alive until Kill marks it dead.
class FakeLiveness : public ProcessLiveness {
 public:
  bool Alive(int pid) override {
    std::lock_guard lock(mu_);
    return !dead_.count(pid);
  }
  void Kill(int pid) {
    std::lock_guard lock(mu_);
    dead_.insert(pid);
  }

 private:
  std::mutex mu_;
  std::set<int> dead_;
};

class HttpConnTrackerTest : public ::testing::Test {
 protected:
  // The one-hour default keeps the tracker's watcher from running within a test, so evictions come
  // only from explicit CheckProcesses calls. The eviction callback may run on another thread, so
  // it appends and notifies under mu_.
  std::unique_ptr<HttpConnTracker> MakeTracker(std::chrono::milliseconds interval = std::chrono::hours(1)) {
    return std::make_unique<HttpConnTracker>(
        finder_, liveness_,
        [this](const std::string& id) {
          std::lock_guard lock(mu_);
          evicted_.push_back(id);
          cv_.notify_all();
        },
        interval);
  }
  // Returns a copy taken under the lock, so callers never read evicted_ while the callback writes
  // it.
  std::vector<std::string> Evicted() {
    std::lock_guard lock(mu_);
    return evicted_;
  }

  std::shared_ptr<FakeFinder> finder_ = std::make_shared<FakeFinder>();
  std::shared_ptr<FakeLiveness> liveness_ = std::make_shared<FakeLiveness>();
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> evicted_;
};

TEST_F(HttpConnTrackerTest, ConnectionsOfAProcessAreNumberedAndEvictedWhenItExits) {
  auto tracker = MakeTracker();
  finder_->Set(50001, 77);
  finder_->Set(50002, 77);
  finder_->Set(50003, 88);

  // Ids are numbered from 1 in the order connections are first seen.
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-1-pid-77");
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-1-pid-77");
  EXPECT_EQ(finder_->calls(), 1);  // later requests on a connection are answered from the table
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50002)), "http-2-pid-77");
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50003)), "http-3-pid-88");

  // Every pid is still alive, so nothing is evicted.
  tracker->CheckProcesses();
  EXPECT_TRUE(Evicted().empty());

  liveness_->Kill(77);
  tracker->CheckProcesses();
  // Killing 77 evicts both of its connections, in numbering order, while pid 88's id stays.
  EXPECT_EQ(Evicted(), (std::vector<std::string>{"http-1-pid-77", "http-2-pid-77"}));

  // Once evicted a socket is looked up afresh, and numbers are never reused.
  finder_->Set(50001, 99);
  // The counter continues after 3, so the reused socket gets 4, not 1.
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-4-pid-99");
  tracker->CheckProcesses();
  // Pid 99 is alive, so the count stays at the two earlier evictions.
  EXPECT_EQ(Evicted().size(), 2u);
}

TEST_F(HttpConnTrackerTest, AClosedConnectionIsForgottenButItsProcessStillOwnsItsData) {
  auto tracker = MakeTracker();
  finder_->Set(50001, 77);
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-1-pid-77");
  // Closing drops the socket's table entry, but its id stays with pid 77 until that process exits.
  tracker->ConnectionClosed(kServer, Client(50001));
  tracker->ConnectionClosed(kServer, Client(50001));  // twice, or never tracked: nothing happens
  tracker->ConnectionClosed(kServer, Client(50009));
  tracker->ConnectionClosed("", "");

  // Another process connects from the same port: asked about afresh.
  finder_->Set(50001, 88);
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-2-pid-88");
  // Two lookups in all: the close forced the second.
  EXPECT_EQ(finder_->calls(), 2);

  // The first process's exit drops what its closed connection sent, and
  // nothing of the second's.
  liveness_->Kill(77);
  tracker->CheckProcesses();
  EXPECT_EQ(Evicted(), (std::vector<std::string>{"http-1-pid-77"}));
  // Still two lookups: evicting pid 77 left pid 88's entry for this socket in place.
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "http-2-pid-88");
  EXPECT_EQ(finder_->calls(), 2);
}

// Each lookup holds on until the test has seen enough of them overlap, and
// records how many ran at once, in all and per client port.
class SlowFinder : public ProcessFinder {
 public:
  // Raises the counters under the lock, then sleeps 2 ms outside it so that overlapping calls can
  // be seen. It returns the client port as the pid, so each id shows which port it came from.
  StatusOr<int> FindOriginatingPid(const SocketTuple& tuple) override {
    {
      std::lock_guard lock(mu_);
      ++calls_;
      max_running_ = std::max(max_running_, ++running_);
      max_per_port_ = std::max(max_per_port_, ++per_port_[tuple.remote_port]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard lock(mu_);
    --running_;
    --per_port_[tuple.remote_port];
    return tuple.remote_port;
  }

  std::mutex mu_;
  int calls_ = 0, running_ = 0, max_running_ = 0, max_per_port_ = 0;
  std::map<int, int> per_port_;
};

TEST_F(HttpConnTrackerTest, LookupsRunOnePerPortAndAFewAtOnce) {
  auto slow = std::make_shared<SlowFinder>();
  // A limit of 2 caps how many lookups may run at once.
  HttpConnTracker tracker(
      slow, liveness_, [](const std::string&) {}, std::chrono::hours(1), /*max_lookups=*/2);
  // 12 client ports, each making requests on two connections at once: one
  // to each of two server addresses, three requests on each.
  const std::string servers[] = {"127.0.0.1:4318", "127.0.0.2:4318"};
  std::vector<std::thread> threads;
  std::mutex mu;
  std::map<std::string, std::set<std::string>> ids;  // per connection, the ids it was given
  // 12 ports times 2 servers times 3 requests gives 72 threads over 24 distinct connections.
  for (int port = 51000; port < 51012; ++port) {
    for (const std::string& server : servers) {
      for (int request = 0; request < 3; ++request) {
        threads.emplace_back([&, port, server] {
          const std::string id = tracker.ResolveConnection(server, Client(port));
          std::lock_guard lock(mu);
          ids[server + "|" + std::to_string(port)].insert(id);
        });
      }
    }
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(slow->max_running_, 2);
  // Two connections from one client port, to different servers, are never looked up at the same
  // time.
  EXPECT_EQ(slow->max_per_port_, 1);
  EXPECT_EQ(slow->calls_, 24);  // one per connection: later requests waited for its answer
  ASSERT_EQ(ids.size(), 24u);
  for (const auto& [connection, given] : ids) {
    ASSERT_EQ(given.size(), 1u) << connection;
    // Because the pid equals the port, each id must contain "-pid-" followed by the port that
    // follows '|' in the connection key.
    EXPECT_NE(given.begin()->find("-pid-" + connection.substr(connection.find('|') + 1)), std::string::npos);
  }
}

TEST_F(HttpConnTrackerTest, UnknownSenderHasNoOwnerAndIsAskedForAgain) {
  auto tracker = MakeTracker();
  finder_->Set(50001, -1);
  // A failed lookup yields an empty id and is not stored, so the second request asks again and the
  // count reaches 2.
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "");
  EXPECT_EQ(tracker->ResolveConnection(kServer, Client(50001)), "");
  EXPECT_EQ(finder_->calls(), 2);
  // Not a TCP connection at all: nothing to ask.
  EXPECT_EQ(tracker->ResolveConnection("", ""), "");
  EXPECT_EQ(finder_->calls(), 2);
}

TEST_F(HttpConnTrackerTest, WatcherNoticesAnExitOnItsOwn) {
  // With a 10 ms interval, the watcher finds the exit without any CheckProcesses call. The test
  // waits up to 10 seconds for both ids.
  auto tracker = MakeTracker(std::chrono::milliseconds(10));
  finder_->Set(50001, 77);
  finder_->Set(50002, 77);
  tracker->ResolveConnection(kServer, Client(50001));
  tracker->ResolveConnection(kServer, Client(50002));
  liveness_->Kill(77);
  std::unique_lock lock(mu_);
  ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return evicted_.size() == 2; }));
}

TEST(SignalZeroLivenessTest, OwnProcessLivesAndAReapedChildDoesNot) {
  SignalZeroLiveness liveness;
  EXPECT_TRUE(liveness.Alive(getpid()));
  // The child exits at once. After waitpid reaps it, its pid names no process.
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(liveness.Alive(child));
  EXPECT_FALSE(liveness.Alive(0));  // never the process group
}

TEST(LsofProcessFinderTest, FindsThisProcessAsTheClientOfALoopbackConnection) {
  // Port 0 lets the system choose a free port, which is read back from the listener's local
  // address.
  auto listener = ListenTcp("127.0.0.1:0");
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  const std::string server_address = LocalAddressText(*listener);
  const int server_port = std::stoi(server_address.substr(server_address.rfind(':') + 1));

  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = -1;
  // Calls accept up to 1000 times with 1 ms sleeps, about a second in all, until the connection
  // can be accepted.
  for (int i = 0; i < 1000 && accepted < 0; ++i) {
    accepted = accept(*listener, nullptr, nullptr);
    if (accepted < 0) usleep(1000);
  }
  ASSERT_GE(accepted, 0);

  // As the server sees it: its own end is local, the client's end remote.
  auto tuple = SocketTupleFromAddresses(LocalAddressText(accepted), PeerAddressText(accepted));
  ASSERT_TRUE(tuple.ok());
  LsofProcessFinder finder;
  auto pid = finder.FindOriginatingPid(*tuple);
  ASSERT_TRUE(pid.ok()) << pid.status().message();
  // This process opened the client socket, so the finder must name this process.
  EXPECT_EQ(*pid, getpid());

  close(accepted);
  close(client);
  close(*listener);
}

TEST(RunForOutputTest, ReportsHowTheProgramFailed) {
  // The last argument, 1024, caps the output in bytes.
  auto missing = RunForOutput("kelvra-no-such-program", {}, std::chrono::seconds(5), 1024);
  EXPECT_EQ(missing.status().message(), "exec: \"kelvra-no-such-program\": executable file not found in $PATH");
  auto failed = RunForOutput("sh", {"-c", "echo partial; exit 3"}, std::chrono::seconds(5), 1024);
  EXPECT_EQ(failed.status().message(), "exit status 3");
  // 5000 bytes of output go past the 1024-byte cap.
  auto chatty = RunForOutput("sh", {"-c", "yes | head -c 5000"}, std::chrono::seconds(5), 1024);
  EXPECT_EQ(chatty.status().message(), "output too large");
  // With sh -c, the argument after the script becomes $0, so the output starts with "-nP".
  auto ok = RunForOutput("sh", {"-c", "echo \"$0\" one", "-nP"}, std::chrono::seconds(5), 1024);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "-nP one\n");
  // These are the lsof arguments for client port 51000.
  EXPECT_EQ(LsofArguments(51000), (std::vector<std::string>{"-nP", "-iTCP:51000", "-sTCP:ESTABLISHED", "-Fpcn"}));
}

}  // namespace
}  // namespace kelvra::ingest
