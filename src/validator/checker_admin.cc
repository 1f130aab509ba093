/*
 * Sends bodiless HTTP requests to the checker's admin address through libcurl and reduces each
 * answer to its status code, with 0 standing for no answer. CheckerHealthy wants exactly 200 from
 * GET /health, RequestCheckerStop any 2xx from POST /stop.
 */
#include "validator/checker_admin.h"

#include <curl/curl.h>

#include <mutex>

namespace kelvra::validator {
namespace {

// The status of one request with an empty body, or 0 when none came.
long Request(const std::string& url, bool post, std::chrono::milliseconds timeout) {
  static std::once_flag global_init;
  // call_once runs the global libcurl setup a single time even when several threads make their
  // first request together.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without signals libcurl can apply its time-outs from any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Redirects are not followed, so a 3xx counts as the answer and fails both checks.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // loopback only, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // The answer's body is not needed.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  if (post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // An explicit empty body of size 0, so the POST sends no data.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  }
  long status = 0;
  // status stays 0 on a time-out, refused connection or other transfer error.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

}  // namespace

bool CheckerHealthy(const std::string& admin_address, std::chrono::milliseconds timeout) {
  return Request("http://" + admin_address + "/health", false, timeout) == 200;
}

bool RequestCheckerStop(const std::string& admin_address, std::chrono::milliseconds timeout) {
  const long status = Request("http://" + admin_address + "/stop", true, timeout);
  return status >= 200 && status < 300;
}

}  // namespace kelvra::validator
