#include "web/page_session.h"

#include <algorithm>

#include "json/parse.h"

namespace kelvra::web {
namespace {

// The "type" of a client message; empty when the text is no JSON object
// with a text "type".
std::string ClientMessageType(std::string_view text) {
  auto parsed = json::ParseJson(text);
  if (!parsed.ok()) return {};
  const json::Value* type = parsed->Get("type");
  return type != nullptr && type->IsString() ? type->AsString() : std::string();
}

}  // namespace

bool PageSession::OnClientMessage(std::string_view text, TimePoint now) {
  if (closed_) return false;
  const std::string type = ClientMessageType(text);
  if (type == "subscribe") {
    subscribed_ = true;
    PushAll(now);
  } else if (type == "pause") {
    paused_ = true;
    paused_notified_ = false;
  } else if (type == "resume") {
    paused_ = false;
    paused_notified_ = false;
    PushAll(now);
  }
  return !outbox_.empty();
}

bool PageSession::OnSignal(std::string_view signal, TimePoint now) {
  if (closed_ || !subscribed_) return false;
  const bool validation = signal == kValidationSignal;
  if (paused_) {
    // Validation results keep flowing during a pause; telemetry changes are
    // only announced, once per pause.
    if (validation) return ThrottledPush(signal, /*allow_while_paused=*/true, now);
    if (paused_notified_) return false;
    paused_notified_ = true;
    outbox_.push_back(Outgoing{Outgoing::Kind::kPausedUpdate, {}, now});
    return true;
  }
  // A validation window keeps its trailing push through a later pause, as
  // validation results flow during pauses anyway.
  bool look_again = ThrottledPush(signal, /*allow_while_paused=*/validation, now);
  if (!validation) look_again = ThrottledPush(kStatsSignal, false, now) || look_again;
  return look_again;
}

void PageSession::PushAll(TimePoint now) {
  if (!subscribed_) return;
  for (std::string_view signal : kLiveSignals)
    outbox_.push_back(Outgoing{Outgoing::Kind::kUpdate, std::string(signal), now});
}

PageSession::Window* PageSession::FindWindow(std::string_view signal) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.signal == signal; });
  return it == windows_.end() ? nullptr : &*it;
}

bool PageSession::ThrottledPush(std::string_view signal, bool allow_while_paused, TimePoint now) {
  if (!subscribed_ || (paused_ && !allow_while_paused)) return false;
  if (Window* window = FindWindow(signal)) {
    if (!window->ends) {
      // The opening push has not been taken yet: its query runs later and
      // covers this change too, if it starts no earlier than now.
      for (Outgoing& out : outbox_)
        if (out.kind == Outgoing::Kind::kUpdate && out.signal == signal) out.state_at = now;
      return false;
    }
    if (*window->ends > now || window->pending) {
      const bool was_pending = window->pending;
      window->pending = true;
      window->pending_state_at = now;
      return !was_pending;
    }
    // Ended quietly and not yet collected: a fresh window starts below.
    windows_.erase(windows_.begin() + (window - windows_.data()));
  }
  outbox_.push_back(Outgoing{Outgoing::Kind::kUpdate, std::string(signal), now});
  windows_.push_back(Window{std::string(signal), std::nullopt, allow_while_paused, false, {}});
  return true;
}

PageSession::TimePoint PageSession::WindowEnd(TimePoint opened) const {
  const auto end = (opened + window_).time_since_epoch();
  if (grid_.count() <= 0) return TimePoint(std::chrono::duration_cast<TimePoint::duration>(end));
  const auto grid = std::chrono::duration_cast<TimePoint::duration>(grid_);
  auto cells = end / grid;
  if (end % grid != TimePoint::duration::zero()) ++cells;
  return TimePoint(cells * grid);
}

std::vector<PageSession::Outgoing> PageSession::TakeDue(TimePoint now) {
  std::vector<Outgoing> due = std::move(outbox_);
  outbox_.clear();
  for (Window& window : windows_)
    if (!window.ends) window.ends = WindowEnd(now);

  std::vector<Window> open;
  open.reserve(windows_.size());
  for (Window& window : windows_) {
    if (*window.ends > now) {
      open.push_back(std::move(window));
      continue;
    }
    if (!window.pending || !subscribed_ || (paused_ && !window.allow_while_paused)) continue;
    // Every page whose window ended at the same instant asks for the same
    // state. A change announced after that instant stays pending for the
    // next window.
    const TimePoint ended = *window.ends;
    due.push_back(Outgoing{Outgoing::Kind::kUpdate, window.signal, ended});
    const bool later_change = window.pending_state_at > ended;
    open.push_back(Window{std::move(window.signal), WindowEnd(now), window.allow_while_paused, later_change,
                          window.pending_state_at});
  }
  windows_ = std::move(open);
  return due;
}

std::optional<PageSession::TimePoint> PageSession::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const Window& window : windows_) {
    if (!window.pending || !window.ends) continue;
    if (!next || *window.ends < *next) next = window.ends;
  }
  return next;
}

void PageSession::Close() {
  closed_ = true;
  subscribed_ = false;
  outbox_.clear();
  windows_.clear();
}

}  // namespace kelvra::web
