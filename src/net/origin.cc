/*
 * Splits origin strings and Host header values into parts and classifies them as loopback or
 * same-origin. ParseOrigin breaks a string into scheme, authority, host, port and the rest;
 * ParseWebOrigin narrows that to http or https with nothing after the authority, and
 * IsLoopbackOrigin and IsSameOrigin build on it. HostAllowed chains StripBrackets, HostHeaderName
 * and IsLoopbackHostName so that a loopback listener accepts only Host values naming loopback.
 */
#include "net/origin.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "base/strings.h"

namespace kelvra::net {
namespace {

// One decimal number 0-255 without sign.
bool IsOctet(std::string_view s) {
  // Three digits at most keeps v under 1000 before the 255 check; leading zeros such as "007" are
  // accepted.
  if (s.empty() || s.size() > 3) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 255;
}

bool IsLoopbackIPv4(std::string_view host) {
  std::vector<std::string> parts = Split(host, '.');
  // The first part must be the exact text "127", so "0127.0.0.1" fails; an empty part as in
  // "127..0.1" fails IsOctet.
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts) {
    if (!IsOctet(p)) return false;
  }
  return true;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // A letter may come anywhere; digits, '+', '-' and '.' only after the first character.
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// An empty string counts as all digits, so a missing port passes.
bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool HasControlChar(std::string_view s) {
  for (unsigned char c : s) {
    // Catches tab, CR, LF and DEL among others.
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A browser origin: "http" or "https", an authority and nothing after it.
std::optional<OriginParts> ParseWebOrigin(std::string_view origin) {
  std::optional<OriginParts> parts = ParseOrigin(origin);
  if (!parts || !parts->has_authority || !parts->rest.empty()) return std::nullopt;
  if (parts->scheme != "http" && parts->scheme != "https") return std::nullopt;
  return parts;
}

}  // namespace

std::optional<OriginParts> ParseOrigin(std::string_view origin) {
  if (HasControlChar(origin)) return std::nullopt;
  OriginParts out;
  size_t colon = origin.find(':');
  if (colon == 0) return std::nullopt;  // ":x" has an empty scheme
  bool has_scheme = colon != std::string_view::npos;
  // Every character before the first colon must be a scheme character; for "/a:b" the '/' fails,
  // so the whole string becomes the rest.
  for (size_t i = 0; has_scheme && i < colon; ++i) has_scheme = IsSchemeChar(origin[i], i == 0);
  std::string_view rest = origin;
  if (has_scheme) {
    out.scheme = origin.substr(0, colon);
    rest = origin.substr(colon + 1);
  }
  if (!StartsWith(rest, "//")) {  // no authority: "null", "mailto:x"
    out.rest = rest;
    return out;
  }
  rest.remove_prefix(2);
  out.has_authority = true;
  const size_t authority_end = rest.find_first_of("/?#");
  out.authority = rest.substr(0, authority_end);
  out.rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Any '@' (user info) rejects the origin.
  if (out.authority.find('@') != std::string_view::npos) return std::nullopt;

  out.host = out.authority;
  if (StartsWith(out.authority, "[")) {
    const size_t close = out.authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // "[::1]:8080" gives host "::1" and port "8080".
    out.host = out.authority.substr(1, close - 1);
    out.bracketed = true;
    std::string_view after = out.authority.substr(close + 1);
    if (!after.empty()) {
      // Anything after ']' other than ":port" rejects the origin.
      if (after.front() != ':') return std::nullopt;
      out.port = after.substr(1);
    }
  } else if (size_t c = out.authority.rfind(':'); c != std::string_view::npos) {
    out.host = out.authority.substr(0, c);
    out.port = out.authority.substr(c + 1);
  }
  if (!AllDigits(out.port)) return std::nullopt;
  return out;
}

bool IsLoopbackHostName(std::string_view host) {
  host = StripBrackets(host);
  // "localhost" matches in any case; "::1" only exactly.
  return EqualFoldAscii(host, "localhost") || host == "::1" || IsLoopbackIPv4(host);
}

bool IsIpLiteral(std::string_view host) {
  // Copied because inet_pton needs a NUL-terminated string; 16 bytes holds an IPv6 address.
  std::string text(host);
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool IsLoopbackOrigin(std::string_view origin) {
  std::optional<OriginParts> parts = ParseWebOrigin(origin);
  if (!parts) return false;
  // Exactly as browsers write these origins: lower case, IPv6 in brackets.
  if (parts->bracketed) return parts->host == "::1";
  return parts->host == "localhost" || IsLoopbackIPv4(parts->host);
}

bool IsSameOrigin(std::string_view origin, std::string_view host_header) {
  std::optional<OriginParts> parts = ParseWebOrigin(origin);
  return parts && !host_header.empty() && EqualFoldAscii(parts->authority, host_header);
}

std::string_view HostHeaderName(std::string_view host_header) {
  if (!host_header.empty() && host_header.front() == '[') {
    size_t close = host_header.find(']');
    // With no closing bracket the whole value is returned.
    return close == std::string_view::npos ? host_header : host_header.substr(1, close - 1);
  }
  size_t colon = host_header.rfind(':');
  // "h:80" gives "h"; without brackets, "::1" would give ":".
  return colon == std::string_view::npos ? host_header : host_header.substr(0, colon);
}

std::string_view StripBrackets(std::string_view host) {
  // Strips only when both brackets are present.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool HostAllowed(std::string_view host_header, std::string_view listen_host) {
  // The configured host of a loopback listener is itself a loopback name:
  // checking for loopback names covers it.
  if (!IsLoopbackHostName(StripBrackets(listen_host))) return true;
  // For a loopback listener, "localhost:3000" is allowed and "example.com" refused; any other
  // listener allows every Host.
  return IsLoopbackHostName(HostHeaderName(host_header));
}

}  // namespace kelvra::net
