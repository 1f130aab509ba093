#pragma once
// The run configuration of the server command: flags, then environment
// variables, then defaults; the three port checks; the listen addresses,
// the browser URL and the start-up banner.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace kelvra::cli {

// How much memory the stored telemetry may hold when KELVRA_STORE_MAX_BYTES
// does not say.
inline constexpr uint64_t kDefaultStoreMaxBytes = uint64_t{1} << 30;

struct RunConfig {
  std::string host;
  std::string ondrel_http_port;
  std::string otlp_grpc_host;
  std::string otlp_grpc_port;
  std::string otlp_http_port;
  std::string env_file;
  // KELVRA_STORE_MAX_BYTES as given, and the number ValidateRunConfig reads
  // from it: bytes, or with a KiB, MiB or GiB suffix ("512MiB").
  std::string store_max_bytes_text;
  uint64_t store_max_bytes = kDefaultStoreMaxBytes;
};

struct RunFlags {
  std::string host;
  std::string ondrel_http_port;
  std::string env_file;
};

// Reads one environment variable ("" when unset); passed in so tests need not touch the process environment.
using EnvLookup = std::function<std::string(const char*)>;
std::string ProcessEnv(const char* name);

RunConfig ResolveRunConfig(const RunFlags& flags, const EnvLookup& env = ProcessEnv);
// Checks the three ports and the store size; on success returns the
// configuration with each port written as the decimal number read ("+3000"
// and "03000" become "3000") and the store size read.
StatusOr<RunConfig> ValidateRunConfig(RunConfig config);

// host:port, with an IPv6 host in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);
// Splits host:port (an IPv6 host in brackets); false when the text has no valid form.
bool SplitHostPort(std::string_view address, std::string& host, std::string& port);

// The Telemetry Explorer URL printed at start-up, with the launch token in
// the fragment when the address is a loopback one.
std::string OndrelBrowserUrl(std::string_view main_address, const EnvLookup& env = ProcessEnv);

std::string RenderStartupBanner(std::string_view browser_url, std::string_view otlp_http_address,
                                std::string_view otlp_grpc_address, std::string_view main_address);

}  // namespace kelvra::cli
