#include "web/live_updates.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/logger.h"
#include "base/mutex.h"
#include "net/websocket.h"
#include "store/store.h"
#include "validator/result_store.h"
#include "web/live_connection.h"
#include "web/static_routes.h"
#include "web/update_renderer.h"
#include "web/ws_origin.h"

namespace kelvra::web {
namespace {

// Client messages are a few bytes; a larger one ends the page.
constexpr size_t kClientMessageLimit = 64 * 1024;
// How long shut-down waits for the pages' tasks after closing them.
constexpr std::chrono::seconds kCloseWait{3};
// The fan-out's pause after each broadcast (see FanOut): well under the
// pages' 100 ms throttle window.
constexpr std::chrono::milliseconds kFanOutPause{10};

// The process-wide side: both subscriptions, their fan-out tasks and the set
// of open pages. Lock order: conns_mu_ is never held while a page's lock is
// taken (the set is copied first).
class LiveHub {
 public:
  LiveHub(std::shared_ptr<store::Store> telemetry, std::shared_ptr<validator::ResultStore> validation,
          LiveUpdatesOptions options)
      : telemetry_(std::move(telemetry)),
        validation_(std::move(validation)),
        options_(std::move(options)),
        renderer_(std::make_shared<UpdateRenderer>(telemetry_, validation_)) {}

  ~LiveHub() { Shutdown(); }

  void Start() {
    store::Store::Subscription telemetry = telemetry_->Subscribe();
    validator::ResultStore::Subscription validation = validation_->Subscribe();
    telemetry_subscription_ = telemetry.id;
    validation_subscription_ = validation.id;
    fan_out_.emplace_back([this, queue = telemetry.queue] { FanOut(*queue, /*validation=*/false); });
    // Whatever the validation store sends means "validation".
    fan_out_.emplace_back([this, queue = validation.queue] { FanOut(*queue, /*validation=*/true); });
  }

  // The "GET /api/ws" handler: runs the page on this request's thread.
  void Serve(net::Request& r, net::ResponseWriter& w) {
    net::WebSocketOptions ws_options;
    ws_options.read_limit = kClientMessageLimit;
    ws_options.check_origin = [host = options_.listen_host](const net::Request& req) {
      return WebSocketOriginAllowed(req, host);
    };
    auto ws = net::AcceptWebSocket(r, w, ws_options);
    if (!ws.ok()) {
      Logf("websocket upgrade: %s", ws.status().message().c_str());
      return;
    }
    auto page = std::make_shared<LiveConnection>(std::move(*ws), renderer_,
                                                 LiveConnectionOptions{options_.ping_interval, options_.write_timeout},
                                                 [this](LiveConnection* closed) { Remove(closed); });
    bool refused = false;
    {
      base::MutexLock lock(conns_mu_);
      refused = shut_down_;
      if (!refused) {
        conns_.emplace(page.get(), page);
        ++running_;
      }
    }
    if (!refused) pages_changed_.notify_all();
    if (refused) {
      page->Close();
      return;
    }
    page->Run();
    {
      base::MutexLock lock(conns_mu_);
      --running_;
    }
    all_ended_.notify_all();
  }

  void Shutdown() {
    std::call_once(shutdown_once_, [this] {
      {
        base::MutexLock lock(conns_mu_);
        stopping_ = true;
      }
      pages_changed_.notify_all();
      telemetry_->Unsubscribe(telemetry_subscription_);
      validation_->Unsubscribe(validation_subscription_);
      for (std::thread& t : fan_out_)
        if (t.joinable()) t.join();
      std::vector<std::shared_ptr<LiveConnection>> pages = OpenPages([this] {
        conns_mu_.AssertHeld();  // OpenPages calls this under the lock
        shut_down_ = true;
      });
      for (const auto& page : pages) page->Close();
      base::MutexLock lock(conns_mu_);
      // Pages that outlast the wait are left to end on their own threads.
      (void)lock.WaitFor(all_ended_, kCloseWait, [this] {
        conns_mu_.AssertHeld();  // the wait holds the lock around its predicate
        return running_ == 0;
      });
    });
  }

 private:
  // A copy of the open pages, taken under the set's lock (after `also`).
  template <typename Also>
  std::vector<std::shared_ptr<LiveConnection>> OpenPages(Also also) EXCLUDES(conns_mu_) {
    base::MutexLock lock(conns_mu_);
    also();
    std::vector<std::shared_ptr<LiveConnection>> pages;
    pages.reserve(conns_.size());
    for (const auto& [key, page] : conns_) pages.push_back(page);
    return pages;
  }

  // Holds a fan-out task while no page is open, so that ingestion does not
  // wake it for nothing (its queue fills and drops signals meanwhile; a page
  // gets everything when it subscribes). False once shutting down.
  bool WaitForPages() EXCLUDES(conns_mu_) {
    base::MutexLock lock(conns_mu_);
    lock.Wait(pages_changed_, [this] {
      conns_mu_.AssertHeld();  // the wait holds the lock around its predicate
      return stopping_ || !conns_.empty();
    });
    return !stopping_;
  }

  // Hands every signal of `queue` to the open pages. Ingestion signals once
  // per stored batch, up to thousands of times a second: after each
  // broadcast the task pauses briefly and then hands on what arrived
  // meanwhile once per signal name, so a burst costs a few wake-ups instead
  // of one (and a page visit each) per batch. The pages' own throttle is far
  // coarser, so what they are sent does not change.
  void FanOut(SignalQueue& queue, bool validation) {
    records::Signal signal;
    while (WaitForPages() && queue.Pop(signal) == SignalQueue::PopResult::kSignal) {
      std::vector<records::Signal> signals{std::move(signal)};
      while (std::optional<records::Signal> more = queue.TryPop()) {
        if (std::find(signals.begin(), signals.end(), *more) == signals.end()) signals.push_back(std::move(*more));
      }
      if (validation) signals.assign(1, std::string(kValidationSignal));
      for (const records::Signal& s : signals) Broadcast(s);
      std::this_thread::sleep_for(kFanOutPause);
    }
  }

  void Broadcast(std::string_view signal) {
    const auto at = std::chrono::steady_clock::now();
    for (const auto& page : OpenPages([] {})) page->OnSignal(signal, at);
  }

  void Remove(LiveConnection* page) EXCLUDES(conns_mu_) {
    base::MutexLock lock(conns_mu_);
    conns_.erase(page);
  }

  const std::shared_ptr<store::Store> telemetry_;
  const std::shared_ptr<validator::ResultStore> validation_;
  const LiveUpdatesOptions options_;
  const std::shared_ptr<UpdateRenderer> renderer_;

  int64_t telemetry_subscription_ = 0;
  int64_t validation_subscription_ = 0;
  std::vector<std::thread> fan_out_;
  std::once_flag shutdown_once_;

  base::Mutex conns_mu_;
  std::condition_variable all_ended_;      // signalled when a page's Run returns
  std::condition_variable pages_changed_;  // signalled when a page opens or shut-down starts
  bool stopping_ GUARDED_BY(conns_mu_) = false;
  std::unordered_map<LiveConnection*, std::shared_ptr<LiveConnection>> conns_ GUARDED_BY(conns_mu_);
  int running_ GUARDED_BY(conns_mu_) = 0;  // pages inside Run
  bool shut_down_ GUARDED_BY(conns_mu_) = false;
};

}  // namespace

std::function<void()> Register(net::Router& router, std::shared_ptr<store::Store> telemetry,
                               std::shared_ptr<validator::ResultStore> validation, LiveUpdatesOptions options) {
  auto hub = std::make_shared<LiveHub>(std::move(telemetry), std::move(validation), std::move(options));
  hub->Start();
  router.Handle("GET /api/ws", [hub](net::Request& r, net::ResponseWriter& w) { hub->Serve(r, w); });
  RegisterStaticRoutes(router);
  return [hub] { hub->Shutdown(); };
}

}  // namespace kelvra::web
