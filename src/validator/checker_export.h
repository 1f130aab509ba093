#pragma once
// Sends the snapshot to the checker over OTLP/gRPC (plain text, loopback):
// one unary export call per request with its own time limit. gRPC stays
// inside checker_export.cc.

#include <chrono>
#include <memory>
#include <string>

#include "base/status.h"

namespace kelvra::validator {

enum class ExportSignal { kTraces, kMetrics, kLogs };

class CheckerExport {
 public:
  // A channel to `address` ("127.0.0.1:port"); it connects lazily.
  static StatusOr<std::unique_ptr<CheckerExport>> Connect(const std::string& address);
  virtual ~CheckerExport() = default;

  // One export call with `request` (an OTLP/protobuf export request). A
  // failed call, or an answer that reports rejected records, is an error.
  virtual Status Export(ExportSignal signal, const std::string& request, std::chrono::milliseconds timeout) = 0;
};

}  // namespace kelvra::validator
