#pragma once
// What one live-update page is owed, as a plain state machine: the page's
// protocol state (subscribed, paused) and a leading-edge throttle per signal
// with one trailing push per window.
//
// The caller owns the threads and the clock: it reports client messages and
// change signals with the time they happened, and asks TakeDue(now) for the
// messages to send, in order. Nothing here blocks, sleeps or is thread-safe;
// guard each instance with the page's lock.
//
// Throttle: a change of a signal with no window open is pushed at once and
// opens a window of at least 100 ms when the push is taken for sending;
// further changes inside the window only mark it pending, and when it ends a
// pending signal is pushed again (opening the next window). So a burst gives
// one push at its start and at most one more per window, and the last state
// is always sent.
//
// Window ends are rounded up to a shared grid (50 ms by default), so the
// trailing pushes of many pages fall due at the same instants and ask for the
// same state (the window's end): one query then serves them all, instead of
// pages drifting apart and each needing its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::web {

// The signals pushed to a page, in the order a full push sends them.
inline constexpr std::string_view kLiveSignals[] = {"traces", "metrics", "logs", "stats", "validation"};
inline constexpr std::string_view kValidationSignal = "validation";
inline constexpr std::string_view kStatsSignal = "stats";

class PageSession {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kDefaultWindow{100};
  static constexpr std::chrono::milliseconds kDefaultGrid{50};

  struct Outgoing {
    enum class Kind { kUpdate, kPausedUpdate };
    Kind kind = Kind::kUpdate;
    std::string signal;  // kUpdate only
    // The update must show the state as of this moment: any query started at
    // or after it will do (so pages can share one query).
    TimePoint state_at;

    bool operator==(const Outgoing&) const = default;
  };

  // A `grid` of zero ends every window exactly `window` after it opened.
  explicit PageSession(std::chrono::nanoseconds window = kDefaultWindow, std::chrono::nanoseconds grid = kDefaultGrid)
      : window_(window), grid_(grid) {}

  // A text from the page: {"type":"subscribe"|"pause"|"resume"}. Anything
  // else (other types, text that is not a JSON object) is ignored.
  // Both calls return true when the sender should look again: TakeDue has
  // something new, or NextDeadline moved.
  bool OnClientMessage(std::string_view text, TimePoint now);
  // A change of `signal` ("traces", "metrics", "logs" or "validation")
  // announced at `now`. Telemetry changes also push "stats".
  bool OnSignal(std::string_view signal, TimePoint now);
  // Messages to send now, in order. Windows of the updates handed out start
  // at `now`; windows that ended by `now` give their trailing pushes.
  std::vector<Outgoing> TakeDue(TimePoint now);
  // When TakeDue next has a trailing push to give, if any window is pending.
  std::optional<TimePoint> NextDeadline() const;
  // Nothing is pushed any more; every window is dropped.
  void Close();

  bool subscribed() const { return subscribed_; }
  bool paused() const { return paused_; }
  bool closed() const { return closed_; }

 private:
  struct Window {
    std::string signal;
    std::optional<TimePoint> ends;  // unset until the opening push is taken
    bool allow_while_paused = false;
    bool pending = false;
    TimePoint pending_state_at;
  };

  void PushAll(TimePoint now);
  bool ThrottledPush(std::string_view signal, bool allow_while_paused, TimePoint now);
  Window* FindWindow(std::string_view signal);
  TimePoint WindowEnd(TimePoint opened) const;

  const std::chrono::nanoseconds window_;
  const std::chrono::nanoseconds grid_;
  bool subscribed_ = false;
  bool paused_ = false;
  bool paused_notified_ = false;
  bool closed_ = false;
  std::vector<Outgoing> outbox_;
  // At most one per signal; a handful of signals, so a vector is enough.
  std::vector<Window> windows_;
};

}  // namespace kelvra::web
