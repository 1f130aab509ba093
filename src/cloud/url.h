#pragma once
// A small absolute-URL reader for what cloud export needs to know of a URL:
// the ingest endpoints it is given and the Origin headers of browser
// requests. It splits, it does not normalise: callers keep using the text
// they were given.

#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::cloud {

struct ParsedUrl {
  std::string scheme;    // lower-cased
  std::string userinfo;  // before "@" in the authority
  bool has_userinfo = false;
  std::string host;                 // without brackets
  std::string port;                 // digits, or empty
  std::string authority_host_port;  // host and port as written ("[::1]:80")
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Errors read `parse "<url>": <reason>`. A text without "scheme://" is not an
// error: it gives a URL without host (the caller decides).
StatusOr<ParsedUrl> ParseUrl(std::string_view text);

}  // namespace kelvra::cloud
