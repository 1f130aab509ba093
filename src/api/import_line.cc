#include "api/import_line.h"

#include <optional>
#include <vector>

#include "json/parse.h"
#include "otlp/decode.h"

namespace kelvra::api {
namespace {

enum class LineSignal { kTraces, kMetrics, kLogs };

std::optional<LineSignal> SignalOfKey(std::string_view key) {
  if (key == "resourceSpans" || key == "resource_spans") return LineSignal::kTraces;
  if (key == "resourceMetrics" || key == "resource_metrics") return LineSignal::kMetrics;
  if (key == "resourceLogs" || key == "resource_logs") return LineSignal::kLogs;
  return std::nullopt;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first key of the object `line` holds, read without parsing the rest
// (export requests start with their list key); empty when the line does not
// start that way or the key holds escapes.
std::string_view FirstKey(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsJsonSpace(line[i])) ++i;
  if (i == line.size() || line[i] != '{') return {};
  ++i;
  while (i < line.size() && IsJsonSpace(line[i])) ++i;
  if (i == line.size() || line[i] != '"') return {};
  const size_t start = ++i;
  while (i < line.size() && line[i] != '"' && line[i] != '\\') ++i;
  if (i == line.size() || line[i] != '"') return {};
  return line.substr(start, i - start);
}

// The signals whose lists the line holds, found by parsing it whole: for
// lines whose first key is something else. Sets `error` when the line is
// not a JSON object.
std::vector<LineSignal> SignalsOfParsedLine(std::string_view line, std::string& error) {
  // Deep enough for any request the decoders accept.
  StatusOr<json::Value> parsed = json::ParseJson(line, 1024);
  if (!parsed.ok()) {
    // The decoder's own words, as an OTLP/HTTP JSON body would get them.
    StatusOr<std::vector<records::Span>> decoded = otlp::DecodeTracesJson(line);
    error = decoded.ok() ? parsed.status().message() : decoded.status().message();
    return {};
  }
  if (!parsed->IsObject()) {
    error = "not an OTLP export request: the line is not a JSON object";
    return {};
  }
  std::vector<LineSignal> signals;
  for (const auto& [key, value] : parsed->AsObject()) {
    if (auto signal = SignalOfKey(key)) signals.push_back(*signal);
  }
  if (signals.empty()) {
    error = "not an OTLP export request: no resourceSpans, resourceMetrics or resourceLogs";
  }
  return signals;
}

// Decodes one signal's request into records taken from `reuse` and stores
// them; false with `error` when it does not decode (nothing is stored then).
template <typename Record, typename Decode, typename Add>
bool DecodeAndStore(std::string_view line, std::vector<Record>& reuse, Decode decode, Add add, size_t& count,
                    std::string& error) {
  auto records = decode(line, &reuse);
  if (!records.ok()) {
    error = records.status().message();
    return false;
  }
  count += records->size();
  reuse = add(std::move(*records));
  return true;
}

bool ImportSignal(store::Store& store, LineSignal signal, std::string_view line, ImportReuse& reuse,
                  ImportAnswer& answer, std::string& error) {
  switch (signal) {
    case LineSignal::kTraces:
      return DecodeAndStore(
          line, reuse.spans, otlp::DecodeTracesJson,
          [&store](std::vector<records::Span> r) { return store.AddSpansForConnection("", std::move(r)); },
          answer.spans, error);
    case LineSignal::kMetrics:
      return DecodeAndStore(
          line, reuse.points, otlp::DecodeMetricsJson,
          [&store](std::vector<records::MetricDataPoint> r) { return store.AddMetricsForConnection("", std::move(r)); },
          answer.metric_points, error);
    case LineSignal::kLogs:
      return DecodeAndStore(
          line, reuse.logs, otlp::DecodeLogsJson,
          [&store](std::vector<records::LogRecord> r) { return store.AddLogsForConnection("", std::move(r)); },
          answer.log_records, error);
  }
  return false;
}

}  // namespace

void ImportLine(store::Store& store, std::string_view line, size_t number, ImportReuse& reuse, ImportAnswer& answer) {
  std::vector<LineSignal> signals;
  std::string error;
  if (auto signal = SignalOfKey(FirstKey(line))) {
    signals.push_back(*signal);
  } else {
    signals = SignalsOfParsedLine(line, error);
  }
  for (LineSignal signal : signals) {
    if (!ImportSignal(store, signal, line, reuse, answer, error)) break;
  }
  if (!error.empty()) answer.AddFailure(number, std::move(error));
}

}  // namespace kelvra::api
