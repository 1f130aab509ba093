#pragma once
// The browser side of the main listener: the embedded UI (static_routes.h)
// and the live-update WebSocket "GET /api/ws".
//
// The live-update layer subscribes once to the telemetry store and once to
// the validation store and fans every change out to all open pages. A page
// receives {"type":"connected"} at once and nothing more until it sends
// {"type":"subscribe"}; then it gets the five updates (traces, metrics, logs,
// stats, validation) and, on every change, fresh results throttled to one
// push per 100 ms per signal with one trailing push. {"type":"pause"} holds
// telemetry pushes back (the page hears "paused-update" once per pause;
// validation still flows) and {"type":"resume"} sends all five again.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/router.h"

namespace kelvra::store {
class Store;
}
namespace kelvra::validator {
class ResultStore;
}

namespace kelvra::web {

struct LiveUpdatesOptions {
  // The host the main listener was configured with: pages served under that
  // name may connect (see ws_origin.h).
  std::string listen_host;
  std::chrono::milliseconds ping_interval{30'000};
  std::chrono::milliseconds write_timeout{10'000};
};

// Installs "GET /api/ws" and the UI routes. The returned clean-up action
// (run it once, at shut-down, after the HTTP server stopped) drops both
// subscriptions, closes every open page and waits briefly for their tasks to
// end. Both stores must not be null.
std::function<void()> Register(net::Router& router, std::shared_ptr<store::Store> telemetry,
                               std::shared_ptr<validator::ResultStore> validation, LiveUpdatesOptions options = {});

}  // namespace kelvra::web
