#pragma once
// Reading the checker's standard output. The checker writes one JSON object
// per line: a checked sample under "span", "metric", "log" or "resource"
// (with advice nested at any depth inside it), or its closing statistics.
// Each line becomes an Entity with its findings, the statistics, or nothing.
// Values may come in either OTLP JSON spelling: camelCase ("traceId",
// "stringValue") or snake_case ("trace_id", "string_value").
//
// Malformed parts (wrong value kinds, missing keys) read as empty texts or
// zeros; only a line that cannot be decoded at all is an error.
//
// Every function here is pure and may be called from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/status.h"
#include "base/timestamp.h"
#include "json/value.h"
#include "validator/types.h"

namespace kelvra::validator {

// Deepest nesting of arrays and objects accepted in one line. The advice walk
// recurses once per level, so this also bounds its stack use.
inline constexpr size_t kMaxOutputLineDepth = 64;

// What one line gives: nothing (progress text, an empty object, a sample
// without complete advice, an object of no known kind), one sample with its
// findings, or the closing statistics.
using NormalizedLine = std::variant<std::monostate, Entity, WeaverStats>;

// Reads one output line; `read_at` becomes the time of the entity and of each
// of its findings. Only a line that starts with "{" (after white space) and
// fails to decode is an error, "invalid JSON: <reason>": the caller logs it
// and goes on with the next line.
StatusOr<NormalizedLine> NormalizeLine(std::string_view line, Timestamp read_at);

// The statistics in a line object, when it has "total_entities" or
// "advice_level_counts"; nullopt otherwise.
std::optional<WeaverStats> DecodeStats(const json::Object& line);

// What the sample under the key `type` ("span", "metric", "log" or
// "resource") points at: service, ids, names, scope and log body, with the
// fields that do not belong to that type cleared.
SignalRef SignalRefFromEntity(std::string_view type, const json::Object& sample);

// Walks `value` and appends to `entity` one finding per advice listed under a
// "live_check_result" at any depth that has an id, a level and a message.
// Each finding's signal is `signal` merged with its advice (MergeSignal).
// Leaves entity.highest_severity alone. `value` must be bounded in depth, as
// ParseJson makes it.
void CollectAdvice(const json::Value& value, Timestamp read_at, Entity& entity, const SignalRef& signal);

// `signal` with the advice's "signal_type" (when not empty) as its type and
// its "signal_name" placed by that type: span name for "span" and
// "span_event", metric name for "metric", log body for "log" (only when the
// body is empty); other types ignore the name.
SignalRef MergeSignal(SignalRef signal, const json::Object& advice);

// The key that identifies a checked sample within one run, by signal type:
//   "log:<service>:<trace id>:<span id>:<body>"
//   "span:<trace id>:<span id>" ("span_event" alike), or
//   "span:<service>:<span name>" when both ids are empty
//   "metric:<service>:<scope>:<metric name>"
//   "resource:<service>"
//   "<type>:<service>:<span name>" for any other type.
std::string EntityKey(const SignalRef& signal);

}  // namespace kelvra::validator
