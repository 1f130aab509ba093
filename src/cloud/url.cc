/*
 * A URL text is split into scheme, userinfo, host, port and path without decoding or normalising,
 * and only the presence of a query or fragment is recorded. A text without a scheme followed by
 * "//" comes back with an empty host and everything after the scheme in path.
 */
#include "cloud/url.h"

#include "base/strings.h"

namespace kelvra::cloud {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%'; }

Status ParseError(std::string_view text, const std::string& reason) {
  return Status::Error("parse " + Quote(text) + ": " + reason);
}

}  // namespace

StatusOr<ParsedUrl> ParseUrl(std::string_view text) {
  for (char c : text) {
    // A byte below 0x20, or 0x7f, anywhere in the text rejects the whole text.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ParseError(text, "invalid control character in URL");
  }
  ParsedUrl url;
  std::string_view rest = text;

  // The scheme: letters first, then letters, digits, "+", "-" or ".", up to ":".
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (IsAlpha(c) || (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
    break;
  }
  if (colon == 0) return ParseError(text, "missing protocol scheme");
  if (colon != std::string_view::npos) {
    url.scheme = ToLowerAscii(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }

  // The fragment is cut first, so a "?" inside it does not count as a query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.has_query = true;
    rest = rest.substr(0, question);
  }
  if (url.scheme.empty() || !StartsWith(rest, "//")) {
    url.path = std::string(rest);
    return url;
  }
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));

  // The last "@" splits, so in "a@b@host" the userinfo is "a@b".
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_userinfo = true;
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  url.authority_host_port = std::string(authority);
  std::string_view port_part;
  if (StartsWith(authority, "[")) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    // For "[::1]:80" the host is "::1" and port_part is ":80". Any text after "]" that does not
    // start with ":" is an error.
    url.host = std::string(authority.substr(1, close - 1));
    for (char c : url.host) {
      if (!(IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.' || c == '%'))
        return ParseError(text, "invalid character " + Quote(std::string_view(&c, 1)) + " in host name");
    }
    port_part = authority.substr(close + 1);
    if (!port_part.empty() && port_part[0] != ':')
      return ParseError(text, "invalid port " + Quote(port_part) + " after host");
  } else {
    // The last ":" splits host from port, so an unbracketed "::1" leaves host "::", which fails
    // the character check.
    const size_t port_colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_part = authority.substr(port_colon);
    for (char c : url.host) {
      if (!IsHostChar(c))
        return ParseError(text, "invalid character " + Quote(std::string_view(&c, 1)) + " in host name");
    }
  }
  if (!port_part.empty()) {
    std::string_view digits = port_part.substr(1);
    // A port_part of ":" alone gives an empty port without an error.
    for (char c : digits) {
      if (!IsDigit(c)) return ParseError(text, "invalid port " + Quote(port_part) + " after host");
    }
    url.port = std::string(digits);
  }
  return url;
}

}  // namespace kelvra::cloud
