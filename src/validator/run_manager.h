#pragma once
// The validation run manager: turns a request for validation into one run
// of the checker over a snapshot of the telemetry held at that moment.
//
// At most one run is active; a request while one runs joins it (the store's
// StartRun decides). A run has its own thread and outlives the request that
// started it: it snapshots the telemetry, starts the checker on two fresh
// loopback ports, waits for its health, sends the snapshot over OTLP/gRPC,
// asks it to stop, collects its output lines and stores the result or a
// failure. A run counts as complete only when the checker ended on its own
// (status 0, or 1 after an accepted stop) and reported its statistics.
//
// Cancellation (Reset, CancelActiveRun, destruction) kills the checker and
// leaves no trace in the store. Safe from any thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"
#include "validator/result_store.h"
#include "validator/service.h"

namespace kelvra::validator {

inline constexpr std::string_view kMessageCheckerNotFound = "Weaver runtime not found beside kelvra or on PATH";

struct ManagerOptions {
  // Finds the checker executable; "" when there is none. Default: WEAVER_PATH,
  // then beside this executable, then the search path.
  std::function<std::string()> locate_checker;
  // How long a started checker has to answer its health check. Default:
  // KELVRA_VALIDATOR_HEALTH_TIMEOUT when it is a positive duration, else 90 s.
  std::optional<std::chrono::nanoseconds> health_timeout;
  // How long the checker has to exit after an accepted stop before it is killed.
  std::chrono::milliseconds stop_grace{2000};
  // Limit of each export call.
  std::chrono::milliseconds export_timeout{5000};
};

// Reads a duration such as "90s", "1.5m" or "2m30s" (units ns, us, µs, ms,
// s, m, h; "0" alone is zero); nullopt when the text is none.
std::optional<std::chrono::nanoseconds> ParseDurationText(std::string_view text);
// KELVRA_VALIDATOR_HEALTH_TIMEOUT when positive, else 90 s.
std::chrono::nanoseconds HealthTimeoutFromEnv();

class Manager final : public Runner {
 public:
  Manager(std::shared_ptr<ResultStore> results, std::shared_ptr<store::Store> telemetry, ManagerOptions options = {});
  ~Manager() override;  // cancels the active run and waits for its thread to end
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // "idle" when the checker is found, else "disabled".
  void Start();
  validator::Summary Run(const Context& ctx) override;
  // Cancels the active run and clears the results (the telemetry was dropped).
  void Reset();
  void MarkTelemetryChanged(Timestamp at);
  // Kills the active run's checker; the run ends without touching the store.
  void CancelActiveRun();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kelvra::validator
