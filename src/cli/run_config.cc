/*
 * Turns command-line flags and environment variables into the server's run configuration, checks
 * that configuration, and builds the texts printed at start-up. ResolveRunConfig only picks
 * values: a non-empty flag, then a non-empty variable, then a default. ValidateRunConfig then
 * parses the three ports and the store size, and returns the configuration holding the numbers it
 * read. The address helpers join and split host:port, with IPv6 hosts in brackets. The browser URL
 * and the banner are built from the resolved listen address.
 */
#include "cli/run_config.h"

#include <arpa/inet.h>

#include <charconv>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

std::string ValueOrEnv(const std::string& flag, const std::string& env_value, const std::string& fallback) {
  // An empty flag or variable counts as unset, so --flag= falls back to the variable, and an empty
  // variable falls back to the default.
  if (!flag.empty()) return flag;
  if (!env_value.empty()) return env_value;
  return fallback;
}

// Ties a port's flag name and label, both used in error messages, to the configuration field being
// checked.
struct PortEntry {
  const char* flag;
  const char* label;
  const std::string* value;
};

// Decimal integer the way a strict parser reads it: an optional sign, then digits only.
bool ParsePort(const std::string& text, long long& out) {
  if (text.empty()) return false;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // One leading plus is skipped by hand because from_chars accepts only a minus sign. Spaces are
  // not skipped, so " 3000" fails.
  if (*begin == '+') ++begin;
  auto res = std::from_chars(begin, end, out);
  // The text after the sign must be non-empty and fully consumed, so "+" and "30a" fail. A value
  // beyond long long is refused by from_chars.
  return res.ec == std::errc() && res.ptr == end && begin != end;
}

bool IsLoopbackIp(const std::string& host) {
  in_addr v4{};
  // Any IPv4 address whose first octet is 127 counts as loopback, such as 127.8.9.1.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped loopback address (::ffff:127.x.y.z) is loopback too.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsIp(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// A positive byte count: digits, then optionally KiB, MiB or GiB (any case).
bool ParseByteSize(std::string_view text, uint64_t& out) {
  text = TrimSpace(text);
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return false;
  uint64_t value = 0;
  // Digits that overflow 64 bits, such as twenty nines, fail here.
  if (std::from_chars(text.data(), text.data() + digits, value).ec != std::errc()) return false;
  // Only the ends were trimmed, so "512 MiB" leaves " MiB" as the unit and is refused.
  const std::string_view unit = text.substr(digits);
  int shift = 0;
  if (EqualFoldAscii(unit, "KiB")) {
    shift = 10;
  } else if (EqualFoldAscii(unit, "MiB")) {
    shift = 20;
  } else if (EqualFoldAscii(unit, "GiB")) {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  // The shift must not push bits out; for GiB the value may be at most 2^34 - 1, so
  // "17179869184GiB" (2^34) fails. "512MiB" gives 512 << 20 = 536870912.
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  out = value << shift;
  return true;
}

}  // namespace

std::string ProcessEnv(const char* name) { return GetEnv(name); }

RunConfig ResolveRunConfig(const RunFlags& flags, const EnvLookup& env) {
  RunConfig c;
  c.env_file = flags.env_file;
  c.host = ValueOrEnv(flags.host, env("HOST"), "127.0.0.1");
  c.ondrel_http_port = ValueOrEnv(flags.ondrel_http_port, env("PORT"), "3000");
  // OTLP_HTTP_PORT wins over OTLP_PORT, which wins over 4318. No flag sets either OTLP port.
  c.otlp_http_port = ValueOrEnv("", env("OTLP_HTTP_PORT"), ValueOrEnv("", env("OTLP_PORT"), "4318"));
  // The gRPC host defaults to the host resolved on the line above, so a --host flag moves it too.
  c.otlp_grpc_host = ValueOrEnv("", env("OTLP_GRPC_HOST"), c.host);
  c.otlp_grpc_port = ValueOrEnv("", env("OTLP_GRPC_PORT"), "4317");
  // The store size is kept as raw text here; ValidateRunConfig parses it.
  c.store_max_bytes_text = env("KELVRA_STORE_MAX_BYTES");
  return c;
}

StatusOr<RunConfig> ValidateRunConfig(RunConfig config) {
  // Order matters: a clash is reported on the later entry and names the earlier entry's label and
  // flag.
  const PortEntry entries[] = {
      {"--ondrel-http-port", "Ondrel UI, REST API, and MCP HTTP", &config.ondrel_http_port},
      {"--otlp-http-port", "OTLP/HTTP", &config.otlp_http_port},
      {"--otlp-grpc-port", "OTLP/gRPC", &config.otlp_grpc_port},
  };
  long long ports[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const auto& e = entries[i];
    long long port = 0;
    if (!ParsePort(*e.value, port) || port < 1 || port > 65535)
      return Status::Error(
          StrFormat("%s must be a valid TCP port between 1 and 65535, got %s", e.flag, Quote(*e.value).c_str()));
    // Only the numbers are compared, never the hosts, so equal ports clash even on different
    // hosts.
    for (size_t j = 0; j < i; ++j) {
      if (ports[j] == port)
        return Status::Error(StrFormat("%s cannot use port %lld; %s already uses that port (%s)", e.flag, port,
                                       entries[j].label, entries[j].flag));
    }
    ports[i] = port;
  }
  // The listeners get the numbers the check read: address parsing would
  // refuse "+3000", which the check accepts.
  config.ondrel_http_port = std::to_string(ports[0]);
  config.otlp_http_port = std::to_string(ports[1]);
  config.otlp_grpc_port = std::to_string(ports[2]);
  // An empty value keeps kDefaultStoreMaxBytes. ParseByteSize writes the field only on success.
  if (!config.store_max_bytes_text.empty() && !ParseByteSize(config.store_max_bytes_text, config.store_max_bytes)) {
    return Status::Error(
        StrFormat("KELVRA_STORE_MAX_BYTES must be a size above 0 in bytes, KiB, MiB or GiB "
                  "(such as 1073741824 or 512MiB), got %s",
                  Quote(config.store_max_bytes_text).c_str()));
  }
  return config;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // Any colon is taken to mean IPv6, so "::1" with "3000" becomes "[::1]:3000".
  if (host.find(':') != std::string_view::npos) return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  if (!address.empty() && address.front() == '[') {
    const size_t close = address.find(']');
    // The bracketed form must continue with "]:" right after the host, and the port may not hold
    // another colon.
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') return false;
    host = std::string(address.substr(1, close - 1));
    port = std::string(address.substr(close + 2));
    return port.find(':') == std::string::npos;
  }
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  // An unbracketed address must have exactly one colon, so "::1:3000" fails. The host or the port
  // may be empty, as in ":3000".
  if (address.substr(0, colon).find(':') != std::string_view::npos) return false;  // too many colons
  host = std::string(address.substr(0, colon));
  port = std::string(address.substr(colon + 1));
  return true;
}

std::string OndrelBrowserUrl(std::string_view main_address, const EnvLookup& env) {
  std::string host, port;
  if (!SplitHostPort(main_address, host, port)) return "http://" + std::string(main_address);
  if (host == "::" || host == "[::]") host = "::1";
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  // localhost in any letter case is kept as written and gets the token. Other names and
  // non-loopback IPs get the plain address with no token.
  if (!EqualFoldAscii(host, "localhost")) {
    std::string bare = host;
    while (!bare.empty() && bare.front() == '[') bare.erase(0, 1);
    while (!bare.empty() && bare.back() == ']') bare.pop_back();
    if (!IsIp(bare) || !IsLoopbackIp(bare)) return "http://" + std::string(main_address);
    host = bare;
  }
  std::string url = "http://" + JoinHostPort(host, port);
  // A true word in the hide variable, or a token that is empty after trimming, leaves the URL
  // without its fragment.
  if (IsTrueWord(env("KELVRA_HIDE_CLOUD_BROWSER_LAUNCH_TOKEN"))) return url;
  const std::string token(TrimSpace(env("KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN")));
  if (token.empty()) return url;
  return url + "/#kelvra-cloud-control=" + token;
}

std::string RenderStartupBanner(std::string_view browser_url, std::string_view otlp_http_address,
                                std::string_view otlp_grpc_address, std::string_view main_address) {
  // The banner begins and ends with a blank line, and its last line is the one the process tests
  // wait for.
  std::string out = "\nKelvra (collector)\n";
  out += "  Telemetry Explorer:  " + std::string(browser_url) + "\n";
  out += "  OTLP/HTTP receiver:  http://" + std::string(otlp_http_address) + "\n";
  out += "  OTLP/gRPC receiver:  " + std::string(otlp_grpc_address) + "\n";
  out += "  MCP endpoint:        http://" + std::string(main_address) + "/mcp\n";
  out += "  Agent setup:         kelvra install --target=<agent>[,<agent>...]\n\n";
  return out;
}

}  // namespace kelvra::cli
