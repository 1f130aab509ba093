#include "mcp/origin.h"

#include "base/strings.h"

namespace kelvra::mcp {
namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasControlChar(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> UrlHostName(std::string_view url) {
  if (HasControlChar(url)) return std::nullopt;
  // A scheme, when the text starts with one.
  size_t colon = url.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0;
  for (size_t i = 0; has_scheme && i < colon; ++i) has_scheme = IsSchemeChar(url[i], i == 0);
  std::string_view rest = has_scheme ? url.substr(colon + 1) : url;
  if (!has_scheme && colon == 0) return std::nullopt;  // ":x" has an empty scheme
  if (!StartsWith(rest, "//")) return std::string();   // no authority: "null", "mailto:x"
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Browsers never put user information into an Origin; an authority with
  // one ("http://evil.example@localhost") is not a host to trust.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::string_view port;
  if (StartsWith(authority, "[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!AllDigits(port)) return std::nullopt;
  return std::string(host);
}

bool OriginAllowed(std::string_view origin_header) {
  const std::string_view origin = TrimSpace(origin_header);
  if (origin.empty()) return true;
  const std::optional<std::string> host = UrlHostName(origin);
  if (!host) return false;
  return *host == "localhost" || *host == "127.0.0.1" || *host == "::1";
}

}  // namespace kelvra::mcp
