#pragma once
// Early return of a failed Status, for the codec's many small steps.

#define OTLP_RETURN_IF_ERROR(expr)              \
  do {                                          \
    if (::kelvra::Status otlp_status_ = (expr); \
        !otlp_status_.ok())                     \
      return otlp_status_;                      \
  } while (0)
