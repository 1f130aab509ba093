#pragma once
// Outbound HTTP POSTs on libcurl for cloud export: one reused handle (so a
// connection to the ingest host is kept between batches), no redirects
// followed, proxies from the environment except for loopback hosts, and a
// transfer that Cancel() ends at once from any thread.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::cloud {

struct PostOutcome {
  enum class Kind { kResponse, kTransportError, kTimedOut, kCancelled };
  Kind kind = Kind::kTransportError;
  int status = 0;     // kResponse
  std::string body;   // kResponse: the first kMaxResponseBodyBytes of the body
  std::string error;  // kTransportError: what went wrong
};

class HttpPoster {
 public:
  static constexpr size_t kMaxResponseBodyBytes = 4096;

  HttpPoster();
  ~HttpPoster();
  HttpPoster(const HttpPoster&) = delete;
  HttpPoster& operator=(const HttpPoster&) = delete;

  // Sends one POST and waits for the whole answer, at most `timeout` and
  // never past `deadline`. Calls are serialised: the handle does one
  // transfer at a time.
  PostOutcome Post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
                   std::chrono::nanoseconds timeout, std::chrono::steady_clock::time_point deadline);

  // Ends the transfer under way, and every later one, as cancelled.
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::mutex transfer_mu_;
  void* multi_ = nullptr;  // CURLM
  void* easy_ = nullptr;   // CURL
  std::atomic<bool> cancelled_{false};
};

// The body gzip-compressed (fast level).
std::string GzipCompress(std::string_view data);

}  // namespace kelvra::cloud
