#include "cli/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "api/api.h"
#include "api/origin_guard.h"
#include "base/logger.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "cli/command_line.h"
#include "cli/shared_state.h"
#include "cli/shutdown_watchdog.h"
#include "cli/tokens.h"
#include "ingest/receiver.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"
#include "net/http_server.h"
#include "net/router.h"
#include "store/store.h"
#include "validator/run_manager.h"
#include "validator/store.h"
#include "web/live_updates.h"

namespace kelvra::cli {
namespace {

constexpr std::chrono::seconds kShutdownDeadline{5};
// Past the deadline, the watchdog gives the cancelled work this long to
// unwind before it ends the process itself.
constexpr std::chrono::milliseconds kShutdownGrace{500};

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

// The shared state file this server published, cleared once at the end of
// shut-down (or by the watchdog, whichever comes first).
class PublishedState {
 public:
  void Publish(const RunConfig& config) {
    auto path = SharedOndrelStatePath();
    if (!path.ok()) {
      Logf("failed to write shared ondrel state: %s", path.status().message().c_str());
      return;
    }
    SharedOndrelState state = BuildSharedOndrelState(config.host, config.ondrel_http_port, ::getpid(), NowUtc());
    if (Status s = WriteSharedOndrelState(*path, state); !s.ok()) {
      Logf("failed to write shared ondrel state: %s", s.message().c_str());
      return;
    }
    written_.emplace(Written{*path, std::move(state)});
  }

  void Clear() {
    std::call_once(cleared_, [this] {
      if (!written_) return;
      if (Status s = ClearSharedOndrelStateIfOwned(written_->path, written_->state); !s.ok())
        Logf("failed to clear shared ondrel state: %s", s.message().c_str());
    });
  }

 private:
  struct Written {
    std::string path;
    SharedOndrelState state;
  };
  std::optional<Written> written_;
  std::once_flag cleared_;
};

}  // namespace

void Serve(const RunConfig& config) {
  const sigset_t signals = BlockTerminationSignals();
  // Declared first so that it outlives every other object of the server.
  ShutdownWatchdog watchdog;
  PublishedState published_state;

  // 1-2. The tokens, in the environment before any other thread starts.
  if (Status s = EnsureOndrelControlToken(); !s.ok())
    LogFatalf("configure Ondrel control token: %s", s.message().c_str());
  if (Status s = EnsureOndrelCloudBrowserLaunchToken(); !s.ok())
    LogFatalf("configure standalone browser cloud launch: %s", s.message().c_str());

  // 3. The telemetry store.
  auto telemetry = std::make_shared<store::Store>(store::Store::kDefaultCapacity, store::Store::kDefaultSessionGap);

  // 4-5. Validation: its results, "disabled" until the run manager finds the
  // checker, and the manager. Dropped telemetry cancels a run and drops the
  // result derived from it; new telemetry makes the result stale.
  auto validation = std::make_shared<validator::Store>();
  auto runs = std::make_shared<validator::Manager>(validation, telemetry);
  // The manager holds the store: the callbacks hold the manager weakly.
  std::weak_ptr<validator::Manager> weak_runs = runs;
  telemetry->SetInvalidateCallback([weak_runs] {
    if (auto r = weak_runs.lock()) r->Reset();
  });
  telemetry->SetChangeCallback([weak_runs](Timestamp at) {
    if (auto r = weak_runs.lock()) r->MarkTelemetryChanged(at);
  });

  // 6-8. Start time, addresses, and the endpoints the API reports.
  const Timestamp started_at = NowUtc();
  const std::string main_address = JoinHostPort(config.host, config.ondrel_http_port);
  const std::string otlp_http_address = JoinHostPort(config.host, config.otlp_http_port);
  const std::string otlp_grpc_address = JoinHostPort(config.otlp_grpc_host, config.otlp_grpc_port);
  telemetry->SetEndpoints(
      store::Endpoints{"http://" + otlp_http_address, otlp_grpc_address, "http://" + main_address});

  // 9. Find the checker.
  runs->Start();

  // 10-11. Configuring the two cloud export controllers from the environment
  // belongs here; until they exist nothing is forwarded.

  // 12. The receivers, before the main listener.
  auto receiver = ingest::StartReceiver(telemetry, otlp_grpc_address, otlp_http_address);
  if (!receiver.ok()) LogFatalf("failed to start OTLP receiver: %s", receiver.status().message().c_str());

  // 13. The router and the server identity.
  net::Router router;
  api::ApiOptions api_options;
  api_options.server_info.api_version = "v1";
  api_options.server_info.kind = "kelvra";
  api_options.server_info.owner = EnvOr("KELVRA_OWNER", "cli");
  api_options.server_info.mode = EnvOr("KELVRA_MODE", "standalone");
  api_options.server_info.version = BuildVersion();
  api_options.server_info.started_at = started_at;
  api_options.validation_store = validation;
  api_options.validation_runner = runs;
  // The workspace files of the dashboard preview and the audit report; the
  // paths are handed on exactly as set (an unset variable is empty).
  const std::string workspace_root = GetEnv("KELVRA_WORKSPACE_ROOT");
  api_options.dashboards = {workspace_root, GetEnv("KELVRA_DASHBOARDS_PREVIEW")};
  api_options.audit = {workspace_root, GetEnv("KELVRA_AUDIT_REPORT")};

  // 14. Routes: the REST API, then MCP, then the UI with its WebSocket.
  api::Register(router, telemetry, std::move(api_options));
  mcp::DispatcherOptions mcp_options;
  mcp_options.validation_store = validation;
  mcp_options.validation_runner = runs;
  mcp::Register(router, telemetry, mcp_options);
  std::function<void()> stop_live_updates =
      web::Register(router, telemetry, validation, web::LiveUpdatesOptions{config.host});
  // The guard sits in front of every route of the main listener; "/mcp" has
  // an origin rule of its own and takes only the guard's Host check.
  net::Handler guarded = api::OriginGuard(router.AsHandler(), api::OriginGuardOptions{config.host});
  net::Handler mcp_guarded = api::HostGuard(router.AsHandler(), config.host);
  net::Handler main_handler = [guarded, mcp_guarded](net::Request& r, net::ResponseWriter& w) {
    (r.path() == "/mcp" ? mcp_guarded : guarded)(r, w);
  };

  // 15. The main listener.
  net::HttpServer server(main_address, std::move(main_handler));
  if (Status s = server.Listen(); !s.ok()) LogFatalf("failed to start HTTP server: %s", s.message().c_str());

  // 16. Tell other local tools where this server is.
  published_state.Publish(config);

  // 17-18. Serve, then the banner.
  if (Status s = server.Serve(); !s.ok()) LogFatalf("HTTP server failed: %s", s.message().c_str());
  WriteStderr(RenderStartupBanner(OndrelBrowserURL(main_address), otlp_http_address, otlp_grpc_address,
                                  main_address));

  // 19. Agents that spawn kelvra speak MCP on standard input and output,
  // which carry nothing else. The end of input ends only this thread.
  std::thread(mcp::RunStdioOnProcessStreams, telemetry, mcp_options).detach();

  // 20. Wait for SIGINT or SIGTERM.
  int received = 0;
  sigwait(&signals, &received);

  // Shut-down, within one deadline; whatever still runs after it is cancelled.
  WriteStderr("\nShutting down...\n");
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
  watchdog.Arm(deadline + kShutdownGrace, [&published_state] { published_state.Clear(); });
  server.Shutdown(deadline);
  stop_live_updates();
  runs->CancelActiveRun();
  (*receiver)->Shutdown(deadline);
  // Stopping the cloud export controllers (with the same deadline) belongs here.
  published_state.Clear();
}

}  // namespace kelvra::cli
