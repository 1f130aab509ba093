// Serves the REST API over a store filled to capacity, for load runs with an
// outside HTTP load tool: api_load_server [port]. Runs until interrupted.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/origin_guard.h"
#include "base/strings.h"
#include "net/http_server.h"
#include "net/router.h"
#include "store/store.h"

namespace {

using kelvra::Timestamp;
using kelvra::json::Object;

// 10 attributes of mixed types, 2 events, a resource of 6 attributes; ten
// spans per trace, forty services.
std::vector<kelvra::records::Span> FullBuffer(size_t count) {
  // Builds count spans in index order, giving the same count of records at every call, so the
  // store can be filled to exactly its capacity.
  std::vector<kelvra::records::Span> spans;
  spans.reserve(count);
  const int64_t base = 1'700'000'000'000'000'000;
  for (size_t i = 0; i < count; ++i) {
    // Each run of ten consecutive indices forms one trace: i = 0..9 is trace 0, i = 10..19 is
    // trace 1, and so on.
    const size_t trace = i / 10;
    kelvra::records::Span s;
    // Ids are zero-padded lowercase hex, 32 digits for traces and 16 for spans, and start from 1
    // rather than 0.
    s.trace_id = kelvra::StrFormat("%032zx", trace + 1);
    s.span_id = kelvra::StrFormat("%016zx", i + 1);
    // Only the first span of each ten has no parent; the others point at it, since its span id is
    // trace * 10 + 1. For example i = 23 gives trace 2 and parent 0x15, which is span 20's id.
    if (i % 10 != 0) s.parent_span_id = kelvra::StrFormat("%016zx", trace * 10 + 1);
    // Names cycle through 17 values, so a name recurs across many traces.
    s.name = kelvra::StrFormat("GET /api/items/%zu", i % 17);
    s.kind = i % 10 == 0 ? kelvra::records::SpanKind::kServer : kelvra::records::SpanKind::kClient;
    // Starts are 1 ms apart and each span lasts 3 ms, so neighbouring spans overlap.
    s.start_time = Timestamp::FromUnixNanos(base + static_cast<int64_t>(i) * 1'000'000);
    s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 3'000'000);
    s.duration_ms = 3;
    // Indices 0, 97, 194, … are errors, so about one span in 97 fails and only some traces contain
    // one.
    s.status.code = i % 97 == 0 ? kelvra::records::SpanStatusCode::kError : kelvra::records::SpanStatusCode::kOk;
    Object attrs;
    attrs.Set("http.request.method", "GET");
    attrs.Set("http.response.status_code", int64_t{200});
    attrs.Set("url.path", kelvra::StrFormat("/api/items/%zu", i));
    attrs.Set("server.address", "inventory.internal");
    attrs.Set("server.port", int64_t{8080});
    attrs.Set("network.protocol.version", "1.1");
    attrs.Set("retry", false);
    attrs.Set("ratio", 0.25);
    attrs.Set("user_agent.original", "load/1.0");
    attrs.Set("thread.id", static_cast<int64_t>(i % 8));
    s.attributes = kelvra::json::MakeAttributes(std::move(attrs));
    s.events.push_back({"cache.miss", s.start_time, {}});
    s.events.push_back({"db.query", s.end_time, {}});
    Object resource;
    // With trace % 40, all ten spans of a trace share a service, and the services repeat every 40
    // traces.
    resource.Set("service.name", kelvra::StrFormat("svc-%zu", trace % 40));
    resource.Set("service.version", "1.4.2");
    resource.Set("host.name", "devbox");
    resource.Set("process.pid", int64_t{4242});
    resource.Set("telemetry.sdk.name", "opentelemetry");
    resource.Set("telemetry.sdk.language", "cpp");
    // The same service name goes into both the resource's field and its attributes.
    s.resource.service_name = kelvra::StrFormat("svc-%zu", trace % 40);
    s.resource.attributes = kelvra::json::MakeAttributes(std::move(resource));
    s.scope.name = "load";
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace

int main(int argc, char** argv) {
  // Port 0 lets the system choose a free port; the address actually bound is printed below.
  const std::string port = argc > 1 ? argv[1] : "0";
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocking both signals before anything else starts means any thread created later inherits the
  // mask, so sigwait below can take the signal instead of the default action ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Capacity and span count are the same constant, so the buffer starts exactly full.
  auto store = std::make_shared<kelvra::store::Store>(kelvra::store::Store::kDefaultCapacity, std::chrono::seconds(0));
  store->AddSpansForConnection("", FullBuffer(kelvra::store::Store::kDefaultCapacity));

  kelvra::net::Router router;
  kelvra::api::Register(router, store, {});
  kelvra::net::HttpServer server("127.0.0.1:" + port, kelvra::api::OriginGuard(router.AsHandler(), {"127.0.0.1"}));
  // The start-up line and the wait are reached only if both Listen and Serve report ok; otherwise
  // the exit status is 1.
  if (!server.Listen().ok() || !server.Serve().ok()) return 1;
  std::fprintf(stderr, "serving %zu spans on %s\n", store->SpanCount(), server.bound_address().c_str());

  int received = 0;
  // Blocks until SIGINT or SIGTERM arrives.
  sigwait(&signals, &received);
  // Gives the server at most five seconds to stop.
  server.Shutdown(std::chrono::seconds(5));
  return 0;
}
