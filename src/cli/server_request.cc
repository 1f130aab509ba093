/*
 * Runs one libcurl exchange for a ServerRequest, wiring its callbacks into curl. Request body
 * bytes are pulled through OnRead, and answer bytes go to on_data through OnWrite. Header lines
 * are trimmed and passed to on_header, and OnProgress feeds the upload or download counts to the
 * optional TransferProgress. PerformServerRequest builds the handle, runs it, frees it, and maps
 * connection failures to Unavailable and other curl failures to a plain error.
 */
#include "cli/server_request.h"

#include <curl/curl.h>

#include <mutex>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

// OnWrite needs the handle as well as the request so it can read the answer's status while the
// body streams in.
struct Transfer {
  const ServerRequest* request;
  CURL* curl;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  const auto* transfer = static_cast<const Transfer*>(user);
  const size_t n = size * count;
  if (!transfer->request->on_data) return n;
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  // Returning fewer bytes than given makes curl abort the transfer with a write error, which
  // PerformServerRequest then reports as a plain error.
  return transfer->request->on_data(status, std::string_view(data, n)) ? n : 0;  // 0: curl stops
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const auto* request = static_cast<const ServerRequest*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (request->on_header) request->on_header(line);
  return size * count;
}

size_t OnRead(char* buf, size_t size, size_t count, void* user) {
  const auto* request = static_cast<const ServerRequest*>(user);
  return request->read_body(buf, size * count);
}

int OnProgress(void* user, curl_off_t dl_total, curl_off_t dl_now, curl_off_t ul_total, curl_off_t ul_now) {
  const auto* request = static_cast<const ServerRequest*>(user);
  if (request->progress == nullptr) return 0;
  if (request->read_body) {
    // A body_size of -1 means unknown, so curl's own upload total is used instead.
    const curl_off_t total = request->body_size >= 0 ? request->body_size : ul_total;
    request->progress->Update(static_cast<uint64_t>(ul_now), static_cast<uint64_t>(total));
  } else {
    request->progress->Update(static_cast<uint64_t>(dl_now), static_cast<uint64_t>(dl_total));
  }
  return 0;
}

}  // namespace

StatusOr<long> PerformServerRequest(const ServerRequest& request, std::string_view base_url) {
  static std::once_flag global_init;
  // curl_global_init must run once per process before any handle; call_once keeps concurrent first
  // calls from racing.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return Status::Error("cannot start an HTTP client");
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  // The server handles "Expect: 100-continue", but waiting for it gains nothing here.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // This keeps curl from using signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy string turns proxies off, including any named by environment variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
  // The transfer lives on this stack frame, and curl_easy_perform returns before the frame ends,
  // so the pointer stays valid for every callback.
  Transfer transfer{&request, curl};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
  // Without this, curl never calls the progress function.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (request.read_body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &request);
    // With -1, curl does not know the length and sends the body chunked.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_size));
  }
  // GET is curl's default and POST is set above; any other verb keeps the same body setup but
  // replaces the method name on the request line.
  if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status is read only after a completed transfer; failures return before it is used.
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_OPERATION_TIMEDOUT) {
    return Status::Unavailable(
        StrFormat("no kelvra server answers at %.*s (%s); start kelvra or name its address with --url",
                  static_cast<int>(base_url.size()), base_url.data(), curl_easy_strerror(code)));
  }
  if (code != CURLE_OK) return Status::Error(StrFormat("%s: %s", request.url.c_str(), curl_easy_strerror(code)));
  return status;
}

}  // namespace kelvra::cli
