#pragma once
// The answer to an import of OTLP JSON lines, the same for the REST route,
// the command line and the Explorer:
//
//   {"status": "imported" | "partial" | "failed",
//    "lines": <lines read, empty ones included>,
//    "imported": {"spans": n, "metricPoints": n, "logRecords": n},
//    "failedLines": [{"line": <number from 1>, "message": <why>}, ...],
//    "moreFailedLines": <failed lines beyond those listed>,
//    "error": <why the body could not be read to its end>  (omitted when none),
//    "message": <one sentence for people>}
//
// "imported": every line was stored; "partial": some lines failed (or the
// body broke off) and the others were stored; "failed": nothing was stored.
// Lines are independent: a bad line never keeps the others out.

#include <cstddef>
#include <string>
#include <vector>

#include "json/writer.h"

namespace kelvra::api {

struct ImportAnswer {
  static constexpr size_t kMaxListedFailures = 100;

  struct FailedLine {
    size_t line = 0;
    std::string message;
  };

  size_t lines = 0;
  size_t spans = 0;
  size_t metric_points = 0;
  size_t log_records = 0;
  std::vector<FailedLine> failed_lines;  // the first kMaxListedFailures
  size_t more_failed_lines = 0;
  std::string error;

  void AddFailure(size_t line, std::string message);
  size_t failure_count() const { return failed_lines.size() + more_failed_lines; }
  size_t records() const { return spans + metric_points + log_records; }
  bool ok() const { return failure_count() == 0 && error.empty(); }
  // "imported", "partial" or "failed".
  const char* status() const;
  std::string Message() const;
  void Write(json::Writer& out) const;
};

}  // namespace kelvra::api
