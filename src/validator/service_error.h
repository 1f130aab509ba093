#pragma once
// The refusals of the validation service. Each carries the summary at the
// moment it arose, so clients can explain what happened and what to call
// next.

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "validator/types.h"

namespace kelvra::validator {

enum class ServiceErrorKind {
  kRunnerUnavailable,    // a run is asked for and there is no runner
  kNoRetainedResult,     // a result is asked for and none is retained
  kRunStillRunning,      // findings of the active run are asked for
  kRunNotRetained,       // the asked run's result is gone, or a newer run took over while waiting
  kRunFailed,            // the awaited run failed
  kRunTimeout,           // waiting ended first
  kNoAnalysisAvailable,  // a run was asked for but neither a run nor a result came of it
};

// "runner_unavailable", "no_retained_result", ...
std::string_view ServiceErrorKindText(ServiceErrorKind kind);

struct ServiceError {
  ServiceErrorKind kind = ServiceErrorKind::kNoAnalysisAvailable;
  validator::Summary summary;
  std::string requested_run_id;
  std::string available_result_id;
  std::string cause;  // inner error message; empty when there is none

  // The cause when there is one, else the text of the kind.
  std::string Message() const;
};

// A value or the service's refusal.
template <typename T>
class ServiceResult {
 public:
  ServiceResult(T value) : data_(std::move(value)) {}
  ServiceResult(ServiceError error) : data_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }
  T& value() { return std::get<T>(data_); }
  const T& value() const { return std::get<T>(data_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  const ServiceError& error() const { return std::get<ServiceError>(data_); }

 private:
  std::variant<T, ServiceError> data_;
};

}  // namespace kelvra::validator
