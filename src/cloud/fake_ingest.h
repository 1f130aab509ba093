#pragma once
// A fake cloud ingest server for tests: a real HTTP listener on 127.0.0.1
// that records every request (its body un-gzipped) and answers as told:
// a status, or no answer at all until released.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_server.h"
#include "net/router.h"

namespace kelvra::cloud::testing {

class FakeIngest {
 public:
  struct Received {
    std::string path;
    std::string token;  // "X-QX-Token"
    std::string content_type;
    std::string content_encoding;
    std::string body;  // decompressed when gzip
  };

  FakeIngest();
  ~FakeIngest();

  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  // Answers every request with `status` (and `body`).
  void Answer(int status, std::string body = "");
  // Holds every request, unanswered, until Answer() is called again or the
  // server stops.
  void Hang();

  std::vector<Received> received() const;
  size_t request_count() const;
  // Waits until `count` requests arrived; false when they did not within `limit`.
  bool WaitForRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Requests being held by Hang() right now.
  size_t held() const;
  bool WaitForHeld(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void Handle(net::Request& r, net::ResponseWriter& w);

  net::Router router_;
  std::unique_ptr<net::HttpServer> server_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  int status_ = 200;
  std::string body_;
  bool hang_ = false;
  bool stopping_ = false;
  size_t held_ = 0;
  std::vector<Received> received_;
};

}  // namespace kelvra::cloud::testing
