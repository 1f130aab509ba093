/*
 * Tests the run configuration without touching the process environment, using FakeEnv for every
 * variable lookup. Each table of cases drives ResolveRunConfig, ValidateRunConfig, the host:port
 * helpers, the browser URL or the banner, and compares exact strings. The validation cases pass
 * through ResolveRunConfig first, so the defaults take part. For example, PORT=4318 clashes with
 * the default OTLP/HTTP port.
 */
#include "cli/run_config.h"

#include <gtest/gtest.h>

#include <map>

#include "base/strings.h"

namespace kelvra::cli {
namespace {

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  // The map is moved into the lambda, so each lookup owns its copy. A missing name gives an empty
  // string, matching how EnvLookup reports an unset variable.
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Covers each step of the fallback chain. OTLP_HTTP_PORT wins over OTLP_PORT, HOST carries over to
// the gRPC host unless OTLP_GRPC_HOST is set, and flags win over variables.
TEST(ResolveRunConfigTest, FlagsThenEnvironmentThenDefaults) {
  struct Addresses {
    std::string host, ondrel_http_port, otlp_grpc_host, otlp_grpc_port, otlp_http_port, env_file;
  };
  struct Case {
    const char* name;
    RunFlags flags;
    std::map<std::string, std::string> env;
    Addresses want;
  } cases[] = {
      {"defaults", {}, {}, {"127.0.0.1", "3000", "127.0.0.1", "4317", "4318", ""}},
      {"OTLP_PORT alone", {}, {{"OTLP_PORT", "5000"}}, {"127.0.0.1", "3000", "127.0.0.1", "4317", "5000", ""}},
      {"OTLP_HTTP_PORT wins",
       {},
       {{"OTLP_PORT", "5000"}, {"OTLP_HTTP_PORT", "5001"}},
       {"127.0.0.1", "3000", "127.0.0.1", "4317", "5001", ""}},
      {"HOST moves gRPC host", {}, {{"HOST", "::1"}}, {"::1", "3000", "::1", "4317", "4318", ""}},
      {"OTLP_GRPC_HOST kept",
       {},
       {{"HOST", "0.0.0.0"}, {"OTLP_GRPC_HOST", "127.0.0.1"}},
       {"0.0.0.0", "3000", "127.0.0.1", "4317", "4318", ""}},
      {"flags beat env",
       {"localhost", "9000", "/tmp/e"},
       {{"HOST", "::1"}, {"PORT", "8000"}, {"OTLP_GRPC_PORT", "7000"}},
       {"localhost", "9000", "localhost", "7000", "4318", "/tmp/e"}},
  };
  // In the last case the --host flag also becomes the gRPC host. OTLP_GRPC_PORT still applies
  // because no flag sets that port.
  for (const auto& c : cases) {
    RunConfig got = ResolveRunConfig(c.flags, FakeEnv(c.env));
    EXPECT_EQ(got.host, c.want.host) << c.name;
    EXPECT_EQ(got.ondrel_http_port, c.want.ondrel_http_port) << c.name;
    EXPECT_EQ(got.otlp_grpc_host, c.want.otlp_grpc_host) << c.name;
    EXPECT_EQ(got.otlp_grpc_port, c.want.otlp_grpc_port) << c.name;
    EXPECT_EQ(got.otlp_http_port, c.want.otlp_http_port) << c.name;
    EXPECT_EQ(got.env_file, c.want.env_file) << c.name;
  }
}

// Ranges are checked on the parsed number: 0, 65536 and -1 fail and 65535 passes. " 3000" fails at
// parsing, before any range check.
TEST(ValidateRunConfigTest, PortRangesAndClashes) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* error;  // "" for success
  } cases[] = {
      {{}, ""},
      {{{"PORT", "0"}}, "--ondrel-http-port must be a valid TCP port between 1 and 65535, got \"0\""},
      {{{"PORT", "65536"}}, "--ondrel-http-port must be a valid TCP port between 1 and 65535, got \"65536\""},
      {{{"PORT", "abc"}}, "--ondrel-http-port must be a valid TCP port between 1 and 65535, got \"abc\""},
      {{{"PORT", " 3000"}}, "--ondrel-http-port must be a valid TCP port between 1 and 65535, got \" 3000\""},
      {{{"PORT", "65535"}}, ""},
      {{{"OTLP_GRPC_PORT", "-1"}}, "--otlp-grpc-port must be a valid TCP port between 1 and 65535, got \"-1\""},
      {{{"PORT", "4318"}},
       "--otlp-http-port cannot use port 4318; Ondrel UI, REST API, and MCP HTTP already uses that port "
       "(--ondrel-http-port)"},
      {{{"OTLP_GRPC_PORT", "4318"}},
       "--otlp-grpc-port cannot use port 4318; OTLP/HTTP already uses that port (--otlp-http-port)"},
      // Hosts are not compared: equal numbers clash even on different hosts.
      {{{"OTLP_GRPC_HOST", "::1"}, {"OTLP_GRPC_PORT", "3000"}},
       "--otlp-grpc-port cannot use port 3000; Ondrel UI, REST API, and MCP HTTP already uses that port "
       "(--ondrel-http-port)"},
  };
  for (const auto& c : cases) {
    StatusOr<RunConfig> got = ValidateRunConfig(ResolveRunConfig({}, FakeEnv(c.env)));
    // The "" cases expect a successful result whose status message is empty.
    EXPECT_EQ(got.status().message(), c.error);
  }
}

TEST(ValidateRunConfigTest, PortsAreWrittenAsTheNumbersRead) {
  StatusOr<RunConfig> got = ValidateRunConfig(
      ResolveRunConfig({}, FakeEnv({{"PORT", "+3001"}, {"OTLP_HTTP_PORT", "04318"}, {"OTLP_GRPC_PORT", "+04317"}})));
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->ondrel_http_port, "3001");
  EXPECT_EQ(got->otlp_http_port, "4318");
  EXPECT_EQ(got->otlp_grpc_port, "4317");
}

// Unset and empty both keep the 1 GiB default because an empty text is never parsed. " 512MiB " is
// trimmed and gives 536870912.
TEST(ValidateRunConfigTest, StoreSizeFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    uint64_t want;      // 0: refused
  } cases[] = {
      {nullptr, uint64_t{1} << 30},
      {"", uint64_t{1} << 30},
      {"1048576", 1048576},
      {" 512MiB ", uint64_t{512} << 20},
      {"64kib", uint64_t{64} << 10},
      {"2GiB", uint64_t{2} << 30},
      {"0", 0},
      {"0MiB", 0},
      {"-5", 0},
      {"12MB", 0},
      {"1.5GiB", 0},
      {"MiB", 0},
      {"99999999999999999999", 0},
      {"17179869184GiB", 0},  // 2^34 GiB does not fit 64 bits
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env;
    // nullptr leaves the variable out of the map, which FakeEnv reports as empty, just like an
    // empty value.
    if (c.value != nullptr) env["KELVRA_STORE_MAX_BYTES"] = c.value;
    StatusOr<RunConfig> got = ValidateRunConfig(ResolveRunConfig({}, FakeEnv(env)));
    const std::string label = c.value ? c.value : "(unset)";
    // A want of 0 marks a refused value. The message quotes the text exactly as given.
    if (c.want == 0) {
      ASSERT_FALSE(got.ok()) << label;
      EXPECT_EQ(got.status().message(),
                "KELVRA_STORE_MAX_BYTES must be a size above 0 in bytes, KiB, MiB or GiB (such as 1073741824 or "
                "512MiB), got " +
                    Quote(c.value))
          << label;
    } else {
      ASSERT_TRUE(got.ok()) << label << ": " << got.status().message();
      EXPECT_EQ(got->store_max_bytes, c.want) << label;
    }
  }
}

// Brackets are added only for hosts holding a colon, and SplitHostPort removes them. ":3000"
// splits to an empty host, while "::1:3000" without brackets is refused.
TEST(AddressTest, JoinAndSplit) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", "3000"), "127.0.0.1:3000");
  EXPECT_EQ(JoinHostPort("::1", "3000"), "[::1]:3000");
  std::string host, port;
  ASSERT_TRUE(SplitHostPort("[::1]:3000", host, port));
  EXPECT_EQ(host, "::1");
  EXPECT_EQ(port, "3000");
  ASSERT_TRUE(SplitHostPort(":3000", host, port));
  EXPECT_EQ(host, "");
  EXPECT_FALSE(SplitHostPort("::1:3000", host, port));
  EXPECT_FALSE(SplitHostPort("nohost", host, port));
}

// Each case maps a listen address and environment to the exact URL. Wildcard hosts become loopback
// ones, only loopback hosts carry the trimmed token, and an unsplittable address is printed as
// given.
TEST(BrowserUrlTest, LoopbackAddressesCarryTheLaunchToken) {
  const std::map<std::string, std::string> with_token = {{"KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN", " tok "}};
  struct Case {
    const char* address;
    std::map<std::string, std::string> env;
    const char* url;
  } cases[] = {
      {"127.0.0.1:3000", with_token, "http://127.0.0.1:3000/#kelvra-cloud-control=tok"},
      {"[::1]:3000", with_token, "http://[::1]:3000/#kelvra-cloud-control=tok"},
      {"0.0.0.0:3000", with_token, "http://127.0.0.1:3000/#kelvra-cloud-control=tok"},
      {"[::]:3000", with_token, "http://[::1]:3000/#kelvra-cloud-control=tok"},
      {":3000", with_token, "http://127.0.0.1:3000/#kelvra-cloud-control=tok"},
      {"LocalHost:3000", with_token, "http://LocalHost:3000/#kelvra-cloud-control=tok"},
      {"127.8.9.1:3000", with_token, "http://127.8.9.1:3000/#kelvra-cloud-control=tok"},
      {"192.168.1.5:3000", with_token, "http://192.168.1.5:3000"},
      {"example.test:3000", with_token, "http://example.test:3000"},
      {"127.0.0.1:3000", {}, "http://127.0.0.1:3000"},
      {"127.0.0.1:3000",
       {{"KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN", "tok"}, {"KELVRA_HIDE_CLOUD_BROWSER_LAUNCH_TOKEN", "yes"}},
       "http://127.0.0.1:3000"},
      {"no-port", with_token, "http://no-port"},
  };
  // The address is printed with each failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(OndrelBrowserUrl(c.address, FakeEnv(c.env)), c.url) << c.address;
}

TEST(BannerTest, ExactLayout) {
  EXPECT_EQ(RenderStartupBanner("http://[::1]:3000/#kelvra-cloud-control=t", "[::1]:4318", "[::1]:4317", "[::1]:3000"),
            "\nKelvra (collector)\n"
            "  Telemetry Explorer:  http://[::1]:3000/#kelvra-cloud-control=t\n"
            "  OTLP/HTTP receiver:  http://[::1]:4318\n"
            "  OTLP/gRPC receiver:  [::1]:4317\n"
            "  MCP endpoint:        http://[::1]:3000/mcp\n"
            "  Agent setup:         kelvra install --target=<agent>[,<agent>...]\n\n");
}

}  // namespace
}  // namespace kelvra::cli
