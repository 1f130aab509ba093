/*
 * Tallies an import's lines, stored records and failed lines, and renders them as the JSON answer
 * with a status and a sentence for people; Write calls status() and Message(), which both derive
 * everything from these counts.
 */
#include "api/import_answer.h"

#include "base/strings.h"

namespace kelvra::api {
namespace {

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void ImportAnswer::AddFailure(size_t line, std::string message) {
  // Past the cap only the count grows, so failure_count() stays exact while the list stays
  // bounded.
  if (failed_lines.size() < kMaxListedFailures) {
    failed_lines.push_back(FailedLine{line, std::move(message)});
  } else {
    ++more_failed_lines;
  }
}

const char* ImportAnswer::status() const {
  if (ok()) return "imported";
  // A body that broke off with some records stored is partial, and one with none stored is failed;
  // an empty body with no failures is imported.
  return records() > 0 ? "partial" : "failed";
}

std::string ImportAnswer::Message() const {
  std::string text = "Imported " + Plural(spans, "span", "spans") + ", " +
                     Plural(metric_points, "metric point", "metric points") + " and " +
                     Plural(log_records, "log record", "log records") + " from " + Plural(lines, "line", "lines") + ".";
  // For example, 10 lines with 2 failed and 8 spans stored reads "Imported 8 spans, 0 metric
  // points and 0 log records from 10 lines. 2 lines failed; the other lines were imported."
  if (const size_t failed = failure_count(); failed > 0) {
    text += " " + Plural(failed, "line", "lines") + " failed";
    text += records() > 0 ? "; the other lines were imported." : ".";
  }
  if (!error.empty()) text += " The body could not be read to its end: " + error + ".";
  return text;
}

void ImportAnswer::Write(json::Writer& out) const {
  out.BeginObject();
  out.Field("status", status());
  out.Field("lines", uint64_t{lines});
  out.Key("imported");
  out.BeginObject();
  out.Field("spans", uint64_t{spans});
  out.Field("metricPoints", uint64_t{metric_points});
  out.Field("logRecords", uint64_t{log_records});
  out.EndObject();
  out.Key("failedLines");
  out.BeginArray();
  for (const FailedLine& failed : failed_lines) {
    out.BeginObject();
    out.Field("line", uint64_t{failed.line});
    out.Field("message", failed.message);
    out.EndObject();
  }
  out.EndArray();
  out.Field("moreFailedLines", uint64_t{more_failed_lines});
  out.FieldOmitEmpty("error", error);
  out.Field("message", Message());
  out.EndObject();
}

}  // namespace kelvra::api
