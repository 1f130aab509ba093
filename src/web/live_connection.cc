/*
 * Serves one page's live socket on two threads. Run reads client messages and OnSignal takes
 * change signals; both feed the session under mu_ and set wake_pending_. SendLoop waits on wake_
 * for news, a session deadline or ping time, then renders and writes unlocked. Cleanup runs once
 * from whichever path ends first: it marks done_, wakes the sender and closes the socket.
 */
#include "web/live_connection.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/logger.h"

namespace kelvra::web {
namespace {

PageSession::TimePoint Now() { return std::chrono::steady_clock::now(); }

// The paused-update text is the same for every page, so it is built once, shared, and needs no
// renderer call.
const std::shared_ptr<const std::string>& PausedUpdateText() {
  static const std::shared_ptr<const std::string> text =
      std::make_shared<const std::string>(ServerMessageText("paused-update"));
  return text;
}

}  // namespace

LiveConnection::LiveConnection(std::unique_ptr<net::WebSocket> ws, std::shared_ptr<UpdateRenderer> renderer,
                               LiveConnectionOptions options, std::function<void(LiveConnection*)> on_closed)
    : ws_(std::move(ws)), renderer_(std::move(renderer)), options_(options), on_closed_(std::move(on_closed)) {}

LiveConnection::~LiveConnection() = default;

void LiveConnection::Run() {
  // If the greeting fails, Written has already run Cleanup, and the sender thread is never
  // started.
  if (!Write(ServerMessageText("connected"))) return;
  std::thread sender([this] { SendLoop(); });
  while (true) {
    auto message = ws_->ReadMessage();
    if (!message.ok()) break;
    bool look_again = false;
    {
      base::MutexLock lock(mu_);
      look_again = session_.OnClientMessage(message->data, Now());
      // The flag is ORed so that a wake the sender has not consumed yet is not lost.
      wake_pending_ = wake_pending_ || look_again;
    }
    if (look_again) wake_.notify_one();
  }
  // Cleanup sets done_ and notifies before the join. Without it, the sender would never leave its
  // wait and the join would block.
  Cleanup();
  sender.join();
}

void LiveConnection::OnSignal(std::string_view signal, TimePoint at) {
  bool look_again = false;
  {
    base::MutexLock lock(mu_);
    look_again = session_.OnSignal(signal, at);
    wake_pending_ = wake_pending_ || look_again;
  }
  if (look_again) wake_.notify_one();
}

void LiveConnection::Close() { Cleanup(); }

void LiveConnection::SendLoop() {
  TimePoint next_ping = Now() + options_.ping_interval;
  while (true) {
    std::vector<PageSession::Outgoing> due;
    bool ping = false;
    {
      base::MutexLock lock(mu_);
      // Sleeps until the session has news, the next push or ping is due, or
      // the page ends.
      while (!done_) {
        const TimePoint now = Now();
        due = session_.TakeDue(now);
        if (!due.empty()) break;
        // A ping is sent only in a round with nothing due; otherwise it waits for the next round.
        if (now >= next_ping) {
          ping = true;
          break;
        }
        TimePoint wake_at = next_ping;
        // The wait ends at whichever comes first, the next ping or the session's own next
        // deadline.
        if (auto deadline = session_.NextDeadline()) wake_at = std::min(wake_at, *deadline);
        lock.WaitUntil(wake_, wake_at, [this] {
          mu_.AssertHeld();  // the wait holds the lock around its predicate
          return wake_pending_ || done_;
        });
        // The flag is also cleared after a timeout, so one wake serves one pass through the loop.
        wake_pending_ = false;
      }
      if (done_) return;
    }
    // Queries and writes run unlocked so the fan-out never waits on this page.
    // The due messages go out in one write: each hand-over to the socket's
    // thread costs two thread switches.
    std::vector<std::shared_ptr<const std::string>> texts;
    texts.reserve(due.size());
    for (const PageSession::Outgoing& out : due) {
      if (out.kind == PageSession::Outgoing::Kind::kPausedUpdate) {
        texts.push_back(PausedUpdateText());
        continue;
      }
      // A null render result is skipped and sends nothing.
      if (auto text = renderer_->Update(out.signal, out.state_at)) texts.push_back(std::move(text));
    }
    if (!WriteAll(texts)) return;
    if (ping) {
      // A failed ping closes the connection, just as a failed write does.
      if (!ws_->Ping(options_.write_timeout).ok()) {
        Cleanup();
        return;
      }
      // The next ping is counted from the end of this successful one.
      next_ping = Now() + options_.ping_interval;
    }
  }
}

bool LiveConnection::Write(std::string_view text) { return Written(ws_->WriteText(text, options_.write_timeout)); }

bool LiveConnection::WriteAll(const std::vector<std::shared_ptr<const std::string>>& texts) {
  std::vector<std::string_view> views;
  views.reserve(texts.size());
  for (const auto& text : texts) views.emplace_back(*text);
  return Written(ws_->WriteTexts(views, options_.write_timeout));
}

// A write that fails after the page has already closed is not logged. Cleanup is safe to repeat
// because it runs once.
bool LiveConnection::Written(const Status& status) {
  if (status.ok()) return true;
  bool already_closed = false;
  {
    base::MutexLock lock(mu_);
    already_closed = done_;
  }
  if (!already_closed) Logf("[ws] write error: %s", status.message().c_str());
  Cleanup();
  return false;
}

void LiveConnection::Cleanup() {
  // The close callback runs first, outside mu_, before the session is closed and the sender is
  // woken.
  std::call_once(cleanup_once_, [this] {
    if (on_closed_) on_closed_(this);
    {
      base::MutexLock lock(mu_);
      session_.Close();
      done_ = true;
    }
    wake_.notify_all();
    ws_->CloseNow();
  });
}

}  // namespace kelvra::web
