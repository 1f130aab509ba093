#pragma once
// An in-memory ResponseWriter, so handlers can be tested without sockets.
// The handler may run on another thread: readers take a snapshot under the
// recorder's lock, and SetClientGone() wakes a handler in WaitClientGone().

#include <condition_variable>
#include <mutex>
#include <string>

#include "net/response_writer.h"

namespace kelvra::net {

class ResponseRecorder : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void WriteHeader(int status) override;
  bool Write(std::string_view data) override;
  bool Flush() override;
  bool ClientGone() override;
  bool WaitClientGone(std::chrono::milliseconds timeout) override;
  int status() const override;
  bool headers_sent() const override;
  std::optional<HijackedConnection> Hijack() override { return std::nullopt; }

  // The status the client would see: 200 when nothing set one.
  int code() const;
  std::string body() const;
  // Headers as they stood at the first flush, or as they stand now if none.
  // Read only while the handler is not running.
  const Headers& headers() const { return flushed_ ? sent_headers_ : headers_; }
  int flush_count() const;

  void SetClientGone();

 private:
  mutable std::mutex mu_;
  std::condition_variable gone_cv_;
  Headers headers_;
  Headers sent_headers_;
  int status_ = 0;
  std::string body_;
  bool flushed_ = false;
  int flush_count_ = 0;
  bool client_gone_ = false;
};

}  // namespace kelvra::net
