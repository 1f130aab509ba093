/*
 * Maps each service refusal kind to its stable snake_case name and builds the human message of a
 * ServiceError. Message prefers the inner cause and otherwise derives text from the kind, quoting
 * the requested run id for the two kinds that concern one named run.
 */
#include "validator/service_error.h"

#include "base/strings.h"

namespace kelvra::validator {

// The switch has no default, so a value outside the enum falls through every case and ends at
// "unknown".
std::string_view ServiceErrorKindText(ServiceErrorKind kind) {
  switch (kind) {
    case ServiceErrorKind::kRunnerUnavailable: return "runner_unavailable";
    case ServiceErrorKind::kNoRetainedResult: return "no_retained_result";
    case ServiceErrorKind::kRunStillRunning: return "run_still_running";
    case ServiceErrorKind::kRunNotRetained: return "run_not_retained";
    case ServiceErrorKind::kRunFailed: return "run_failed";
    case ServiceErrorKind::kRunTimeout: return "run_timeout";
    case ServiceErrorKind::kNoAnalysisAvailable: return "no_analysis_available";
  }
  return "unknown";
}

// A non-empty cause wins outright, so a ServiceError that has both a cause and a requested run id
// shows only the cause.
std::string ServiceError::Message() const {
  if (!cause.empty()) return cause;
  switch (kind) {
    case ServiceErrorKind::kRunnerUnavailable: return "validation runner unavailable";
    case ServiceErrorKind::kNoRetainedResult:
      return "validation has not been run yet and no retained result is available";
    case ServiceErrorKind::kRunStillRunning: return "validation run " + Quote(requested_run_id) + " is still running";
    case ServiceErrorKind::kRunNotRetained:
      return "validation results for run " + Quote(requested_run_id) + " are not retained";
    case ServiceErrorKind::kRunFailed: return "validation run failed";
    case ServiceErrorKind::kRunTimeout: return "validation run did not complete before timeout";
    case ServiceErrorKind::kNoAnalysisAvailable: return "validation did not produce analysis";
  }
  return "validation unavailable";
}

}  // namespace kelvra::validator
