#pragma once
// Error values in the style "step: cause", with a code that says what kind
// of failure it is so callers can answer it (400, 404, 413, 503...) without a
// side flag. Operations that can fail return a Status (or a StatusOr<T>);
// exceptions never cross module lines. Both are [[nodiscard]]: a dropped
// error is a compile warning.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvra {

enum class StatusCode {
  kOk,
  kInvalidArgument,  // the input is malformed or breaks a rule
  kNotFound,         // what was asked for does not exist
  kTooLarge,         // the input passed a size limit
  kUnavailable,      // a peer or resource cannot be reached now; a retry may work
  kInternal,         // anything else, including failures of the system's own calls
};

// "invalid argument", "not found", ...: for logs and test failure messages.
const char* StatusCodeName(StatusCode code);

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status Ok() { return Status(); }
  // A failure without a more precise kind.
  static Status Error(std::string message) { return Status(StatusCode::kInternal, std::move(message)); }
  static Status Internal(std::string message) { return Status(StatusCode::kInternal, std::move(message)); }
  static Status InvalidArgument(std::string message) {
    return Status(StatusCode::kInvalidArgument, std::move(message));
  }
  static Status NotFound(std::string message) { return Status(StatusCode::kNotFound, std::move(message)); }
  static Status TooLarge(std::string message) { return Status(StatusCode::kTooLarge, std::move(message)); }
  static Status Unavailable(std::string message) { return Status(StatusCode::kUnavailable, std::move(message)); }

  Status(const Status& other) : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}
  Status& operator=(const Status& other) {
    if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
    return *this;
  }
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;

  bool ok() const { return state_ == nullptr; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return state_ ? state_->code : StatusCode::kOk; }
  const std::string& message() const;
  // "context: message" with the same code, the way errors gain the step
  // that failed.
  Status Wrap(const std::string& context) const {
    return ok() ? Status() : Status(state_->code, context + ": " + state_->message);
  }
  // Marks a failure as deliberately left unhandled (best-effort clean-up).
  void IgnoreError() const {}

 private:
  struct State {
    StatusCode code;
    std::string message;
  };
  Status(StatusCode code, std::string message) : state_(std::make_unique<State>(State{code, std::move(message)})) {}
  // Null on success, so the common case is one pointer that costs nothing to
  // make, move or drop: decoders return a Status per field.
  std::unique_ptr<State> state_;
};

inline const std::string& Status::message() const {
  static const std::string kEmpty;
  return state_ ? state_->message : kEmpty;
}

inline const char* StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kOk: return "ok";
    case StatusCode::kInvalidArgument: return "invalid argument";
    case StatusCode::kNotFound: return "not found";
    case StatusCode::kTooLarge: return "too large";
    case StatusCode::kUnavailable: return "unavailable";
    case StatusCode::kInternal: return "internal";
  }
  return "internal";
}

template <typename T>
class [[nodiscard]] StatusOr {
 public:
  StatusOr(T value) : data_(std::move(value)) {}
  StatusOr(Status status) : data_(std::move(status)) {}

  bool ok() const { return std::holds_alternative<T>(data_); }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(data_);
  }
  T& value() { return std::get<T>(data_); }
  const T& value() const { return std::get<T>(data_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

 private:
  std::variant<T, Status> data_;
};

}  // namespace kelvra

// Returns the failure of `expr` (a Status) from the enclosing function.
#define RETURN_IF_ERROR(expr)                                                                  \
  do {                                                                                         \
    if (::kelvra::Status kelvra_status_ = (expr); !kelvra_status_.ok()) return kelvra_status_; \
  } while (false)
