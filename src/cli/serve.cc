#include "cli/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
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
#include "cloud/control_service.h"
#include "cloud/controller.h"
#include "cloud/env_config.h"
#include "ingest/receiver.h"
#include "mcp/cloud_tools.h"
#include "mcp/http_transport.h"
#include "mcp/stdio_transport.h"
#include "net/address.h"
#include "net/http_server.h"
#include "net/router.h"
#include "store/store.h"
#include "validator/result_store.h"
#include "validator/run_manager.h"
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

// Configures a cloud export controller from the environment; an invalid or
// refused configuration ends start-up.
void ConfigureExportFromEnv(cloud::ExportController& controller) {
  const cloud::SignalTexts& texts = cloud::TextsOf(controller.signal());
  StatusOr<cloud::ExporterConfig> from_env = cloud::ExporterConfigFromEnv(controller.signal());
  const Status s = from_env.ok() ? controller.Configure(*from_env) : from_env.status();
  if (!s.ok()) LogFatalf("configure Brevane %s export: %s", texts.noun, s.message().c_str());
  const cloud::ExportStatus status = controller.CurrentStatus();
  if (!status.configured) return;
  std::string endpoints;
  for (const std::string& endpoint : status.endpoints) endpoints += (endpoints.empty() ? "" : ",") + endpoint;
  Logf("%s %s forwarding enabled: endpoints=%s", texts.log_tag, texts.noun, endpoints.c_str());
}

// The exporters the health answer lists, as they are now.
std::map<std::string, api::ExporterInfo> CurrentExporters(const cloud::ExportController& metrics,
                                                          const cloud::ExportController& traces) {
  std::map<std::string, api::ExporterInfo> out;
  for (const cloud::ExporterSummary& e : cloud::SummariseExporters(&metrics, &traces))
    out[e.key] = api::ExporterInfo{e.enabled, e.endpoint};
  return out;
}

bool FromLoopbackPeer(const net::Request& r) {
  StatusOr<net::HostPort> peer = net::SplitHostPort(r.remote_address());
  return peer.ok() && cloud::IsLoopbackHost(peer->host);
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
  auto telemetry = std::make_shared<store::Store>(store::Store::kDefaultCapacity, store::Store::kDefaultSessionGap,
                                                  SystemClock::Get(), config.store_max_bytes);

  // 4-5. Validation: its results, "disabled" until the run manager finds the
  // checker, and the manager. Dropped telemetry cancels a run and drops the
  // result derived from it; new telemetry makes the result stale.
  auto validation = std::make_shared<validator::ResultStore>();
  auto runs = std::make_shared<validator::Manager>(validation, telemetry);
  // The manager holds the store: the callbacks hold the manager weakly.
  std::weak_ptr<validator::Manager> weak_runs = runs;
  telemetry->SetInvalidateCallback([weak_runs] {
    if (auto r = weak_runs.lock()) r->Reset();
  });
  telemetry->SetChangeCallback([weak_runs](Timestamp at) {
    if (auto r = weak_runs.lock()) r->MarkTelemetryChanged(at);
  });

  // 6-8. Start time, addresses, and the endpoints the API and MCP report.
  const Timestamp started_at = NowUtc();
  const std::string main_address = JoinHostPort(config.host, config.ondrel_http_port);
  const std::string otlp_http_address = JoinHostPort(config.host, config.otlp_http_port);
  const std::string otlp_grpc_address = JoinHostPort(config.otlp_grpc_host, config.otlp_grpc_port);
  const Endpoints endpoints{"http://" + otlp_http_address, otlp_grpc_address, "http://" + main_address};

  // 9. Find the checker.
  runs->Start();

  // 10-11. The two cloud export controllers, configured from the
  // environment; realm-derived ingest URLs may point elsewhere than the
  // cloud (KELVRA_BREVANE_INGEST_BASE, for a local ingest server).
  cloud::ControllerOptions export_options;
  export_options.ingest_base = std::string(TrimSpace(GetEnv(cloud::kIngestBaseVariable)));
  auto metrics_export = std::make_shared<cloud::MetricsExportController>(export_options);
  ConfigureExportFromEnv(*metrics_export);
  auto traces_export = std::make_shared<cloud::TracesExportController>(export_options);
  ConfigureExportFromEnv(*traces_export);

  // 12. The receivers, before the main listener, handing received metrics
  // and traces to the controllers.
  auto receiver =
      ingest::StartReceiver(telemetry, otlp_grpc_address, otlp_http_address,
                            {ingest::WithMetricsExporter(metrics_export), ingest::WithTracesExporter(traces_export)});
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
  api_options.server_info.endpoints = endpoints;
  api_options.validation_store = validation;
  api_options.validation_runner = runs;
  // The workspace files of the dashboard preview and the audit report; the
  // paths are handed on exactly as set (an unset variable is empty).
  const std::string workspace_root = GetEnv("KELVRA_WORKSPACE_ROOT");
  api_options.dashboards = {workspace_root, GetEnv("KELVRA_DASHBOARDS_PREVIEW")};
  api_options.audit = {workspace_root, GetEnv("KELVRA_AUDIT_REPORT")};
  // Health lists the exporters running at each request. The control
  // service changes the cloud export at run time; its refresher re-reads
  // the env file.
  api_options.current_exporters = [metrics_export, traces_export] {
    return CurrentExporters(*metrics_export, *traces_export);
  };
  cloud::ControlServiceOptions control_options = cloud::ControlService::OptionsFromEnvironment();
  control_options.refresh =
      cloud::NewConfigurationRefresher(cloud::ConfiguredEnvFileReader(config.env_file), metrics_export, traces_export);
  auto cloud_control = std::make_shared<cloud::ControlService>(metrics_export, traces_export, control_options);
  api_options.cloud_export = cloud_control;

  // 14. Routes: the REST API, then MCP, then the UI with its WebSocket.
  api::Register(router, telemetry, std::move(api_options));
  mcp::DispatcherOptions mcp_options;
  mcp_options.validation_store = validation;
  mcp_options.validation_runner = runs;
  mcp_options.endpoints = endpoints;
  mcp_options.cloud_export = mcp::NewCloudExportTools(metrics_export, traces_export, cloud_control);
  mcp::Register(router, telemetry, mcp_options);
  // MCP clients on other machines (a non-loopback --host) may read the cloud
  // export but not change it.
  net::Router remote_mcp_router;
  mcp::DispatcherOptions remote_mcp_options = mcp_options;
  remote_mcp_options.cloud_export = mcp::LocalCallersOnly(mcp_options.cloud_export);
  mcp::Register(remote_mcp_router, telemetry, remote_mcp_options);
  std::function<void()> stop_live_updates =
      web::Register(router, telemetry, validation, web::LiveUpdatesOptions{config.host});
  // The guard sits in front of every route of the main listener; "/mcp" has
  // an origin rule of its own and takes only the guard's Host check.
  net::Handler guarded = api::OriginGuard(router.AsHandler(), api::OriginGuardOptions{config.host});
  net::Handler mcp_guarded = api::HostGuard(router.AsHandler(), config.host);
  net::Handler remote_mcp_guarded = api::HostGuard(remote_mcp_router.AsHandler(), config.host);
  net::Handler main_handler = [guarded, mcp_guarded, remote_mcp_guarded](net::Request& r, net::ResponseWriter& w) {
    if (r.path() != "/mcp") return guarded(r, w);
    (FromLoopbackPeer(r) ? mcp_guarded : remote_mcp_guarded)(r, w);
  };

  // 15. The main listener.
  net::HttpServer server(main_address, std::move(main_handler));
  if (Status s = server.Listen(); !s.ok()) LogFatalf("failed to start HTTP server: %s", s.message().c_str());

  // 16. Tell other local tools where this server is.
  published_state.Publish(config);

  // 17-18. Serve, then the banner.
  if (Status s = server.Serve(); !s.ok()) LogFatalf("HTTP server failed: %s", s.message().c_str());
  WriteStderr(RenderStartupBanner(OndrelBrowserUrl(main_address), otlp_http_address, otlp_grpc_address, main_address));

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
  // Cloud export: no further changes, then both controllers stop; exports
  // still in flight and their retries are cancelled at once.
  cloud_control->Quiesce();
  metrics_export->Shutdown();
  traces_export->Shutdown();
  published_state.Clear();
}

}  // namespace kelvra::cli
