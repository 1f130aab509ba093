/*
 * POSTs run one at a time on a single reused curl easy handle driven through a multi handle, so
 * the wait loop can poll with a bounded timeout and be woken by Cancel from another thread.
 * transfer_mu_ serializes Post calls. cancelled_ stays set once set and is checked before and
 * during each transfer. Each outcome is a response, a timeout, a cancellation or a transport
 * error.
 */
#include "cloud/http_post.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <mutex>

#include "base/strings.h"

namespace kelvra::cloud {
namespace {

void GlobalInit() {
  static std::once_flag once;
  // curl_global_init must run before any handle is created. call_once makes the first poster do
  // it, even when several posters are built concurrently.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t KeepBodyPrefix(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() < HttpPoster::kMaxResponseBodyBytes) {
    // Example: with 4000 bytes kept and a 500-byte chunk, only 96 are appended. Returning the full
    // count tells curl the chunk was consumed; a smaller count would abort the transfer.
    body->append(data, std::min(bytes, HttpPoster::kMaxResponseBodyBytes - body->size()));
  }
  return bytes;  // the rest is read and dropped
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

HttpPoster::HttpPoster() {
  GlobalInit();
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
}

HttpPoster::~HttpPoster() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpPoster::Cancel() {
  cancelled_.store(true);
  // Safe from any thread while another one polls.
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

PostOutcome HttpPoster::Post(const std::string& url, const std::vector<std::string>& headers, std::string_view body,
                             std::chrono::nanoseconds timeout, std::chrono::steady_clock::time_point deadline) {
  // kind starts as kTransportError, so early returns that set only error are reported as transport
  // failures.
  PostOutcome outcome;
  std::lock_guard transfer(transfer_mu_);
  if (cancelled_.load()) {
    outcome.kind = PostOutcome::Kind::kCancelled;
    return outcome;
  }
  auto* multi = static_cast<CURLM*>(multi_);
  auto* easy = static_cast<CURL*>(easy_);
  if (!multi || !easy) {
    outcome.error = "could not create an HTTP client";
    return outcome;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // The transfer ends at whichever comes first, the timeout or the deadline. A timeout of zero or
  // less leaves only the deadline. A deadline that has already passed returns kTimedOut without
  // sending anything.
  const Clock::time_point end = timeout > std::chrono::nanoseconds::zero()
                                    ? std::min(deadline, start + std::chrono::duration_cast<Clock::duration>(timeout))
                                    : deadline;
  if (end <= start) {
    outcome.kind = PostOutcome::Kind::kTimedOut;
    return outcome;
  }

  HeaderList header_list;
  for (const std::string& header : headers) header_list.list = curl_slist_append(header_list.list, header.c_str());
  // No "Expect: 100-continue" round trip before large bodies.
  header_list.list = curl_slist_append(header_list.list, "Expect:");

  char error_buffer[CURL_ERROR_SIZE] = {0};
  // Every option that points at per-call data is set again here, because the easy handle keeps the
  // options of the previous transfer.
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // Timeouts must not rely on signals when curl runs in a multithreaded program.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as a 3xx response instead of being followed.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.list);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, KeepBodyPrefix);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &outcome.body);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  const auto timeout_ms = std::chrono::ceil<std::chrono::milliseconds>(end - start).count();
  // The limit is rounded up and kept at least 1 ms, since 0 means no timeout to curl; for example,
  // 0.4 ms left becomes 1 ms. Curl's own limit backs up the loop's check of end.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(timeout_ms, 1)));

  curl_multi_add_handle(multi, easy);
  bool cancelled = false;
  bool timed_out = false;
  while (true) {
    int running = 0;
    // running drops to 0 once the transfer has completed or failed. Its result is then read from
    // the message queue below.
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    if (cancelled_.load()) {
      cancelled = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      timed_out = true;
      break;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    // Waits for socket activity for at most 1 s and never past end. curl_multi_wakeup from Cancel
    // cuts the wait short.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<int64_t>(wait, 1000)), nullptr);
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
      finished = true;
      result = message->data.result;
    }
  }
  curl_multi_remove_handle(multi, easy);
  // The header list and the error buffer die with this call.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

  if (cancelled) {
    outcome.kind = PostOutcome::Kind::kCancelled;
    return outcome;
  }
  if (timed_out || (finished && result == CURLE_OPERATION_TIMEDOUT)) {
    outcome.kind = PostOutcome::Kind::kTimedOut;
    return outcome;
  }
  if (!finished) {
    outcome.error = "the transfer ended without a result";
    return outcome;
  }
  if (result != CURLE_OK) {
    // curl's detailed error text is preferred, with the generic text for the code as the fallback.
    outcome.error = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
    return outcome;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  outcome.kind = PostOutcome::Kind::kResponse;
  outcome.status = static_cast<int>(status);
  return outcome;
}

std::string GzipCompress(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::string();
  std::string out;
  // deflateBound leaves room for the whole output, so a single deflate call with Z_FINISH is
  // expected to reach Z_STREAM_END. Any other result gives an empty string, which Export reports
  // as a compression failure.
  out.resize(deflateBound(&stream, data.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

}  // namespace kelvra::cloud
