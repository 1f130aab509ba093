/*
 * Records a handler's response in memory behind one mutex. It applies the same rules as a real
 * writer: the first status wins, Write or Flush implies 200, and the headers are snapshotted at
 * the first flush.
 */
#include "net/response_recorder.h"

namespace kelvra::net {

void ResponseRecorder::WriteHeader(int status) {
  std::lock_guard lock(mu_);
  // Only the first status sticks, including the 200 that Write or Flush sets implicitly.
  if (status_ == 0) status_ = status;
}

bool ResponseRecorder::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (status_ == 0) status_ = 200;
  // Bytes are kept even after the client is gone; the return value only reports that state.
  body_.append(data);
  return !client_gone_;
}

bool ResponseRecorder::Flush() {
  std::lock_guard lock(mu_);
  if (status_ == 0) status_ = 200;
  // The headers are copied only at the first flush, so later header edits don't show in headers(),
  // as on a real connection where they would arrive too late.
  if (!flushed_) sent_headers_ = headers_;
  flushed_ = true;
  ++flush_count_;
  return !client_gone_;
}

bool ResponseRecorder::ClientGone() {
  std::lock_guard lock(mu_);
  return client_gone_;
}

bool ResponseRecorder::WaitClientGone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate covers spurious wakeups, and it returns true at once when the client is already
  // gone.
  return gone_cv_.wait_for(lock, timeout, [&] { return client_gone_; });
}

int ResponseRecorder::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

bool ResponseRecorder::headers_sent() const {
  std::lock_guard lock(mu_);
  return flushed_;
}

int ResponseRecorder::code() const {
  std::lock_guard lock(mu_);
  return status_ == 0 ? 200 : status_;
}

std::string ResponseRecorder::body() const {
  std::lock_guard lock(mu_);
  return body_;
}

int ResponseRecorder::flush_count() const {
  std::lock_guard lock(mu_);
  return flush_count_;
}

void ResponseRecorder::SetClientGone() {
  {
    std::lock_guard lock(mu_);
    client_gone_ = true;
  }
  // Notifying after the lock is released means a woken waiter does not immediately block on mu_.
  gone_cv_.notify_all();
}

}  // namespace kelvra::net
