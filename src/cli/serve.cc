#include "cli/serve.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/logger.h"
#include "json/writer.h"
#include "net/http_server.h"
#include "net/router.h"
#include "store/store.h"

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

void RegisterHealthRoute(net::Router& router) {
  router.Handle("GET /api/health", [](net::Request&, net::ResponseWriter& w) {
    std::string body;
    json::Writer out(body);
    out.BeginObject();
    out.Field("status", "ok");
    out.EndObject();
    body += '\n';
    w.header().Set("Content-Type", "application/json");
    w.header().Set("Cache-Control", "no-store");
    w.Write(body);
  });
}

}  // namespace

void Serve(const RunConfig& config) {
  const sigset_t signals = BlockTerminationSignals();

  auto telemetry = std::make_shared<store::Store>(store::Store::kDefaultCapacity, store::Store::kDefaultSessionGap);

  const std::string main_address = JoinHostPort(config.host, config.ondrel_http_port);
  const std::string otlp_http_address = JoinHostPort(config.host, config.otlp_http_port);
  const std::string otlp_grpc_address = JoinHostPort(config.otlp_grpc_host, config.otlp_grpc_port);

  net::Router router;
  RegisterHealthRoute(router);

  net::HttpServer server(main_address, router.AsHandler());
  if (Status s = server.Listen(); !s.ok()) LogFatalf("failed to start HTTP server: %s", s.message().c_str());
  if (Status s = server.Serve(); !s.ok()) LogFatalf("HTTP server failed: %s", s.message().c_str());

  WriteStderr(RenderStartupBanner(OndrelBrowserURL(main_address), otlp_http_address, otlp_grpc_address,
                                  main_address));

  int received = 0;
  sigwait(&signals, &received);

  WriteStderr("\nShutting down...\n");
  const auto deadline = std::chrono::steady_clock::now() + kShutdownDeadline;
  server.Shutdown(deadline);
}

}  // namespace kelvra::cli
