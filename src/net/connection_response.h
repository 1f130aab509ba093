#pragma once
// The ResponseWriter of one exchange on a server connection: the response's
// framing (status line, headers, a Content-Length or chunked body, or a body
// until close), keep-alive decisions and Hijack. Internal to the server.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/connection_session.h"
#include "net/response_writer.h"

namespace kelvra::net {

class ConnectionResponse : public ResponseWriter {
 public:
  ConnectionResponse(ConnectionSession& session, ConnectionSession::Exchange& ex, Request& req, bool keep_alive)
      : session_(session), ex_(ex), req_(req), head_(req.method() == "HEAD"), keep_alive_(keep_alive) {}

  Headers& header() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0 && !hijacked_) status_ = status;
  }
  bool Write(std::string_view data) override;
  bool Flush() override;
  bool ClientGone() override { return WaitGone(0); }
  bool WaitClientGone(std::chrono::milliseconds timeout) override;
  int status() const override { return status_; }
  bool headers_sent() const override { return headers_sent_; }
  std::optional<HijackedConnection> Hijack() override;

  // Completes the response after the handler returned.
  void Finish();
  // After a handler failure: answers 500 if nothing was sent yet.
  void Abort();

  bool hijacked() const { return hijacked_; }
  // The connection cannot carry another request after this response.
  bool close_after() const { return close_after_ || write_failed_; }

 private:
  enum class Framing { kNone, kLength, kChunked, kUntilClose };

  void Fail() {
    write_failed_ = true;
    close_after_ = true;
  }
  // Drains a body the handler did not read, so the next request can be
  // parsed; a long or unsent one closes the connection instead.
  void DrainBody();
  bool SendHeaders(bool final, std::string_view body);
  std::optional<uint64_t> DeclaredLength() const;
  bool SendBody(std::string_view data);
  bool WaitGone(int timeout_ms);

  ConnectionSession& session_;
  ConnectionSession::Exchange& ex_;
  Request& req_;
  const bool head_;
  const bool keep_alive_;

  Headers headers_;
  int status_ = 0;
  std::string pending_;
  uint64_t head_bytes_ = 0;
  bool headers_sent_ = false;
  Framing framing_ = Framing::kNone;
  uint64_t declared_ = 0;
  uint64_t written_ = 0;
  bool write_failed_ = false;
  bool close_after_ = false;
  bool hijacked_ = false;
};

}  // namespace kelvra::net
