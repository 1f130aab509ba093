#pragma once
// One HTTP exchange of the export and import commands with a running kelvra,
// streamed both ways: the request body is pulled from `read_body` as it is
// sent, the answer pushed to `on_data` as it arrives. No proxy, no
// redirects; a connection must open within 5 s and the transfer must keep
// moving (a minute without a byte ends it).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "cli/transfer_progress.h"

namespace kelvra::cli {

struct ServerRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Fills up to `max` bytes of request body, returns how many (0 at the
  // end); nullptr for no body. `body_size` -1 when unknown (sent chunked).
  std::function<size_t(char* buf, size_t max)> read_body;
  int64_t body_size = -1;
  // Takes the answer's body as it arrives, with the answer's status;
  // false stops the transfer.
  std::function<bool(long status, std::string_view data)> on_data;
  // Takes each header line of the answer ("Name: value", line break cut).
  std::function<void(std::string_view line)> on_header;
  // Shown for the upload when there is a body, else for the download.
  TransferProgress* progress = nullptr;
};

// The answer's status, or an error when no answer came: kUnavailable, "no
// kelvra server answers at <base>", when the connection cannot be made.
StatusOr<long> PerformServerRequest(const ServerRequest& request, std::string_view base_url);

}  // namespace kelvra::cli
