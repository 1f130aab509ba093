#include "cli/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "api/api.h"
#include "api/origin_guard.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "cli/command_line.h"
#include "ingest/receiver.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"
#include "net/http_server.h"
#include "net/router.h"
#include "store/store.h"
#include "validator/store.h"
#include "web/live_updates.h"

namespace kelvra::cli {
namespace {

constexpr std::chrono::seconds kShutdownDeadline{5};

void WriteStderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// SIGINT and SIGTERM are blocked in every thread and taken with sigwait by
// the main thread, so the default termination never happens and a second
// interrupt during shut-down stays pending, received by nobody.
sigset_t BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

Timestamp NowUtc() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return Timestamp::FromUnixNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

std::string EnvOr(const char* name, const char* fallback) {
  std::string value = GetEnv(name);
  return value.empty() ? fallback : value;
}

}  // namespace

void Serve(const RunConfig& config) {
  const Timestamp started_at = NowUtc();
  const sigset_t signals = BlockTerminationSignals();

  auto telemetry = std::make_shared<store::Store>(store::Store::kDefaultCapacity, store::Store::kDefaultSessionGap);

  // Validation starts "disabled" until a runner finds the checker. Dropped
  // telemetry drops the result derived from it; new telemetry makes it stale.
  auto validation = std::make_shared<validator::Store>();
  telemetry->SetInvalidateCallback([validation] { validation->Clear(); });
  telemetry->SetChangeCallback([validation](Timestamp at) { validation->MarkTelemetryChanged(at); });

  const std::string main_address = JoinHostPort(config.host, config.ondrel_http_port);
  const std::string otlp_http_address = JoinHostPort(config.host, config.otlp_http_port);
  const std::string otlp_grpc_address = JoinHostPort(config.otlp_grpc_host, config.otlp_grpc_port);

  telemetry->SetEndpoints(
      store::Endpoints{"http://" + otlp_http_address, otlp_grpc_address, "http://" + main_address});

  // The receivers start before the main listener; the cloud exporters are
  // not wired yet, so nothing is forwarded.
  auto receiver = ingest::StartReceiver(telemetry, otlp_grpc_address, otlp_http_address);
  if (!receiver.ok()) LogFatalf("failed to start OTLP receiver: %s", receiver.status().message().c_str());

  net::Router router;
  api::ApiOptions api_options;
  api_options.server_info.api_version = "v1";
  api_options.server_info.kind = "kelvra";
  api_options.server_info.owner = EnvOr("KELVRA_OWNER", "cli");
  api_options.server_info.mode = EnvOr("KELVRA_MODE", "standalone");
  api_options.server_info.version = BuildVersion();
  api_options.server_info.started_at = started_at;
  api_options.validation_store = validation;
  api::Register(router, telemetry, std::move(api_options));
  // The MCP endpoint. There is no run manager yet: validation runs are refused.
  mcp::DispatcherOptions mcp_options;
  mcp_options.validation_store = validation;
  mcp::Register(router, telemetry, mcp_options);
  // The UI and its live-update WebSocket; the action ends them at shut-down.
  std::function<void()> stop_live_updates =
      web::Register(router, telemetry, validation, web::LiveUpdatesOptions{config.host});

  // The guard sits in front of every route of the main listener but "/mcp",
  // which applies its own origin rule.
  net::Handler guarded = api::OriginGuard(router.AsHandler(), api::OriginGuardOptions{config.host});
  net::Handler main_handler = [guarded, direct = router.AsHandler()](net::Request& r, net::ResponseWriter& w) {
    (r.path() == "/mcp" ? direct : guarded)(r, w);
  };
  net::HttpServer server(main_address, std::move(main_handler));
  if (Status s = server.Listen(); !s.ok()) LogFatalf("failed to start HTTP server: %s", s.message().c_str());
  if (Status s = server.Serve(); !s.ok()) LogFatalf("HTTP server failed: %s", s.message().c_str());

  WriteStderr(RenderStartupBanner(OndrelBrowserURL(main_address), otlp_http_address, otlp_grpc_address,
                                  main_address));

  // Agents that spawn kelvra speak MCP on standard input and output, which
  // carries nothing else. The end of input ends only this thread.
  std::thread(mcp::RunStdioOnProcessStreams, telemetry, mcp_options).detach();

  int received = 0;
  sigwait(&signals, &received);

  WriteStderr("\nShutting down...\n");
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
  server.Shutdown(deadline);
  stop_live_updates();
  (*receiver)->Shutdown();
}

}  // namespace kelvra::cli
