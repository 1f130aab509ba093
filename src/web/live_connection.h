#pragma once
// One open live-update page: its WebSocket, its PageSession under a lock,
// and a sending task that turns due pushes into "update" messages and pings
// the page every 30 seconds.
//
// Run() occupies the calling thread (the upgraded request's) as the page's
// read task, starts the sending task and returns once the page has ended and
// both tasks have stopped. The page ends at most once, from whichever comes
// first: a read error (the page went away), a failed write or ping, or
// Close(). Only the sending task writes after "connected", so messages never
// interleave and keep their order.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "net/websocket.h"
#include "web/page_session.h"
#include "web/update_renderer.h"

namespace kelvra::web {

struct LiveConnectionOptions {
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds write_timeout{10'000};
};

class LiveConnection {
 public:
  using TimePoint = PageSession::TimePoint;

  // `on_closed` runs once, on the thread that ends the page, before the
  // socket is closed.
  LiveConnection(std::unique_ptr<net::WebSocket> ws, std::shared_ptr<UpdateRenderer> renderer,
                 LiveConnectionOptions options, std::function<void(LiveConnection*)> on_closed);
  ~LiveConnection();
  LiveConnection(const LiveConnection&) = delete;
  LiveConnection& operator=(const LiveConnection&) = delete;

  void Run();
  // A change announced by the fan-out at `at`; never waits for the socket.
  void OnSignal(std::string_view signal, TimePoint at);
  // Ends the page from any thread; Run returns soon after.
  void Close();

 private:
  void SendLoop();
  bool Write(std::string_view text);
  // All texts in order, as one hand-over to the socket.
  bool WriteAll(const std::vector<std::shared_ptr<const std::string>>& texts);
  // True for ok; otherwise logs the error and ends the page.
  bool Written(const Status& status);
  void Cleanup();

  const std::unique_ptr<net::WebSocket> ws_;
  const std::shared_ptr<UpdateRenderer> renderer_;
  const LiveConnectionOptions options_;
  const std::function<void(LiveConnection*)> on_closed_;

  base::Mutex mu_;
  std::condition_variable wake_;  // signalled when wake_pending_ or done_ is set
  PageSession session_ GUARDED_BY(mu_);
  bool wake_pending_ GUARDED_BY(mu_) = false;  // the session has something new to look at
  bool done_ GUARDED_BY(mu_) = false;
  std::once_flag cleanup_once_;
};

}  // namespace kelvra::web
