#pragma once
// Where validation stands: no checker, nothing run yet, a run going, a
// result held, or the last run failed. Written as text ("disabled", "idle",
// "running", "ready", "error") only where a summary becomes JSON.

#include <cstdint>
#include <string_view>

namespace kelvra::validator {

enum class RuntimeStatus : uint8_t {
  kDisabled,  // no checker to run
  kIdle,      // a checker, and nothing run since it was found or cleared
  kRunning,
  kReady,  // the last run's result is held
  kError,  // the last run failed
};

constexpr std::string_view RuntimeStatusText(RuntimeStatus status) {
  switch (status) {
    case RuntimeStatus::kIdle: return "idle";
    case RuntimeStatus::kRunning: return "running";
    case RuntimeStatus::kReady: return "ready";
    case RuntimeStatus::kError: return "error";
    case RuntimeStatus::kDisabled: break;
  }
  return "disabled";
}

}  // namespace kelvra::validator
