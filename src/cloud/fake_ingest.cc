/*
 * A real HTTP server listens on a free loopback port. Its one handler records each request's path,
 * token, content headers and gunzipped body, then either answers with the set status and body or
 * holds the request open. All shared state is guarded by mu_, and changed_ is notified on each new
 * request and each change in the held count, which are what WaitForRequests and WaitForHeld wait
 * on.
 */
#include "cloud/fake_ingest.h"

#include <zlib.h>

#include <stdexcept>

namespace kelvra::cloud::testing {
namespace {

std::string Gunzip(std::string_view data) {
  z_stream stream{};
  // Window bits 15 + 16 make zlib accept only gzip data. Output is drained in 16 KiB chunks until
  // the stream ends. Truncated or corrupt input returns a marker text, which then shows up in the
  // recorded body.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "<gunzip failed>";
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "<gunzip failed>";
}

}  // namespace

FakeIngest::FakeIngest() {
  router_.Handle("/", [this](net::Request& r, net::ResponseWriter& w) { Handle(r, w); });
  // Port 0 lets the system pick a free port, which base_url reads back.
  server_ = std::make_unique<net::HttpServer>("127.0.0.1:0", router_.AsHandler());
  if (!server_->Listen().ok() || !server_->Serve().ok()) throw std::runtime_error("fake ingest server did not start");
}

FakeIngest::~FakeIngest() {
  {
    std::lock_guard lock(mu_);
    // Held handlers check stopping_ every 20 ms and leave without answering, so the server
    // shutdown below does not wait on them.
    stopping_ = true;
  }
  changed_.notify_all();
  server_->Shutdown(std::chrono::seconds(5));
}

std::string FakeIngest::base_url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

void FakeIngest::Answer(int status, std::string body) {
  {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    // Clearing hang_ releases held requests within about 20 ms, and they then send this status and
    // body.
    hang_ = false;
  }
  changed_.notify_all();
}

void FakeIngest::Hang() {
  std::lock_guard lock(mu_);
  hang_ = true;
}

std::vector<FakeIngest::Received> FakeIngest::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

size_t FakeIngest::request_count() const {
  std::lock_guard lock(mu_);
  return received_.size();
}

bool FakeIngest::WaitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

size_t FakeIngest::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

bool FakeIngest::WaitForHeld(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return held_ >= count; });
}

void FakeIngest::Handle(net::Request& r, net::ResponseWriter& w) {
  StatusOr<std::string_view> body = r.Body();
  Received received;
  received.path = r.path();
  received.token = std::string(r.Header("X-QX-Token"));
  received.content_type = std::string(r.Header("Content-Type"));
  received.content_encoding = std::string(r.Header("Content-Encoding"));
  const std::string raw = body.ok() ? std::string(*body) : std::string();
  received.body = received.content_encoding == "gzip" ? Gunzip(raw) : raw;

  // The request is recorded before the hang check, so WaitForRequests counts held requests too.
  std::unique_lock lock(mu_);
  received_.push_back(std::move(received));
  changed_.notify_all();
  if (hang_) {
    ++held_;
    changed_.notify_all();
    while (hang_ && !stopping_) {
      // The lock is released while waiting on the client, so Answer, received and the waiters can
      // run meanwhile.
      lock.unlock();
      const bool gone = w.WaitClientGone(std::chrono::milliseconds(20));
      lock.lock();
      if (gone) break;
    }
    --held_;
    changed_.notify_all();
    // If hang_ is still set, the client went away; if stopping_ is set, the server is closing.
    // Neither case gets an answer.
    if (hang_ || stopping_) return;
  }
  // The status and body are copied under the lock and written after it is released, so a slow
  // client does not block other handlers.
  const int status = status_;
  const std::string answer = body_;
  lock.unlock();
  w.WriteHeader(status);
  if (!answer.empty()) w.Write(answer);
}

}  // namespace kelvra::cloud::testing
