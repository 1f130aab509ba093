/*
 * Builds spans of trace "t1" for the GenAI tests. MakeSpan fills in ids, parent, name and
 * attributes, with a start offset from a fixed base and a 10 ms length. ModelCall, ToolCall and
 * AgentSpan wrap it with the gen_ai operation attributes that classify each kind.
 */
#pragma once
// Small span builders for the GenAI tests.

#include <initializer_list>
#include <string>
#include <utility>

#include "json/value.h"
#include "records/records.h"

namespace kelvra::genai::testing {

// Each pair is set on a fresh object in order, then wrapped as an attribute map.
inline json::AttributeMap Attrs(std::initializer_list<std::pair<const char*, json::Value>> entries) {
  json::Object o;
  for (const auto& [key, value] : entries) o.Set(key, value);
  return json::MakeAttributes(std::move(o));
}

// A span of trace "t1" starting `start_ms` after a fixed base, lasting 10 ms.
inline records::Span MakeSpan(std::string id, std::string parent, std::string name,
                              json::AttributeMap attributes = nullptr, int start_ms = 0) {
  records::Span s;
  s.trace_id = "t1";
  s.span_id = std::move(id);
  s.parent_span_id = std::move(parent);
  s.name = std::move(name);
  s.kind = records::SpanKind::kInternal;
  // The base is in nanoseconds. start_ms is widened to int64_t before scaling so the
  // multiplication cannot overflow int; for example, start_ms 5 gives base + 5'000'000 ns. The end
  // is 10'000'000 ns later, which matches duration_ms 10.
  constexpr int64_t kBase = 1'700'000'000'000'000'000;
  s.start_time = Timestamp::FromUnixNanos(kBase + int64_t{start_ms} * 1'000'000);
  s.end_time = Timestamp::FromUnixNanos(s.start_time.UnixNanos() + 10'000'000);
  s.duration_ms = 10;
  s.status.code = records::SpanStatusCode::kUnset;
  s.attributes = std::move(attributes);
  return s;
}

// The model string appears both in the span name and in gen_ai.request.model; unlike AgentSpan,
// start_ms has no default.
inline records::Span ModelCall(std::string id, std::string parent, int start_ms, std::string model = "gpt-4o") {
  return MakeSpan(std::move(id), std::move(parent), "chat " + model,
                  Attrs({{"gen_ai.operation.name", "chat"}, {"gen_ai.request.model", model}}), start_ms);
}

inline records::Span ToolCall(std::string id, std::string parent, int start_ms, std::string tool = "search") {
  return MakeSpan(std::move(id), std::move(parent), "execute_tool " + tool,
                  Attrs({{"gen_ai.operation.name", "execute_tool"}, {"gen_ai.tool.name", tool}}), start_ms);
}

// The parent defaults to empty, so the span is a root unless one is given; the agent name is
// always "planner".
inline records::Span AgentSpan(std::string id, std::string parent = "", int start_ms = 0) {
  return MakeSpan(std::move(id), std::move(parent), "invoke_agent planner",
                  Attrs({{"gen_ai.operation.name", "invoke_agent"}, {"gen_ai.agent.name", "planner"}}), start_ms);
}

}  // namespace kelvra::genai::testing
