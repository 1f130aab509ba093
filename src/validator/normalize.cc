/*
 * Turns one line of checker output into a stats record, an entity with findings, or nothing.
 * NormalizeLine trims and parses object lines only, tries DecodeStats, then takes the first sample
 * key that holds an object. SignalRefFromEntity fills the signal and EntityKey names the entity.
 * CollectAdvice then walks the whole sample, passing each live_check_result.all_advice list to
 * AddFindings, which refines each finding's signal with MergeSignal. Lines that are empty, not
 * objects or without advice give an empty NormalizedLine, and only parse failures return an error.
 */
#include "validator/normalize.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "base/case_fold.h"
#include "base/strings.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kelvra::validator {
namespace {

// The keys of an OTLP value object, in the order they are looked for.
constexpr std::string_view kTypedValueKeys[] = {
    "stringValue", "string_value", "intValue", "int_value", "doubleValue", "double_value", "boolValue", "bool_value",
};

// The first key of a line that holds a sample object names its type.
constexpr std::string_view kSampleTypes[] = {"span", "metric", "log", "resource"};

// CollectAdvice reads all_advice from the object under this key and does not descend into that
// object itself.
constexpr std::string_view kAdviceResultKey = "live_check_result";

// A shared null that Member returns for absent keys, so callers always get a reference and never
// check for nullptr.
const json::Value& Null() {
  static const json::Value kNull;
  return kNull;
}

const json::Value& Member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v != nullptr ? *v : Null();
}

// The first key present in kTypedValueKeys order wins, so a camelCase key beats its snake_case
// twin and a string beats an int.
const json::Value* FirstTypedValue(const json::Object& o) {
  for (std::string_view key : kTypedValueKeys) {
    if (const json::Value* v = o.Find(key)) return v;
  }
  return nullptr;
}

// An OTLP value object ({"stringValue": "GET"}) gives the value inside it; an
// object of one entry gives that entry's value ({"arrayValue": ...}); any
// other value stays as it is.
const json::Value& Unwrap(const json::Value& v) {
  if (!v.IsObject()) return v;
  const json::Object& o = v.AsObject();
  if (const json::Value* typed = FirstTypedValue(o)) return *typed;
  // A single entry of any name is unwrapped, so {"arrayValue": [...]} gives the array; two or more
  // entries without a typed key stay whole.
  if (o.size() == 1) return o.begin()->second;
  return v;
}

// Texts as they are, booleans and numbers written out (floats in their
// shortest form that reads back the same: 2.5 stays "2.5"); null, lists and
// objects give the empty text.
std::string Text(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::kString: return v.AsString();
    case json::Value::Type::kBool: return v.AsBool() ? "true" : "false";
    case json::Value::Type::kInt: return std::to_string(v.AsInt());
    case json::Value::Type::kDouble: return json::FormatDouble(v.AsDouble());
    default: return "";
  }
}

std::string TextOf(const json::Object& o, std::string_view key) { return Text(Member(o, key)); }

// Integers as they are, floats truncated toward zero (saturating at the ends
// of the 64-bit range), anything else 0.
int64_t Integer(const json::Value& v) {
  if (v.IsInt()) return v.AsInt();
  if (!v.IsDouble()) return 0;
  const double d = v.AsDouble();
  // 2^63 is exactly representable as a double while INT64_MAX is not, so these bounds keep the
  // cast below in range; -2^63 itself maps to INT64_MIN.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(d)) return 0;
  if (d >= kLimit) return INT64_MAX;
  if (d <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(d);
}

CountMap Counts(const json::Value& v) {
  CountMap out;
  if (!v.IsObject()) return out;
  // Every member is kept; non-numeric values count 0 rather than being dropped.
  for (const auto& [key, value] : v.AsObject()) out[key] = Integer(value);
  return out;
}

// Attributes as a name → value map, from any of the shapes the checker
// writes: an object holding "attributes", a plain object of name → value, or
// a list of {"name"|"key": ..., "value": ...} elements.
json::Object FlattenAttributes(const json::Value& v) {
  json::Object out;
  if (v.IsObject()) {
    const json::Object& o = v.AsObject();
    // An "attributes" member takes over entirely through recursion, and the object's other members
    // are ignored.
    if (const json::Value* inner = o.Find("attributes")) return FlattenAttributes(*inner);
    for (const auto& [key, value] : o) out.Set(key, Unwrap(value));
    return out;
  }
  if (!v.IsArray()) return out;
  for (const json::Value& element : v.AsArray()) {
    if (!element.IsObject()) continue;
    const json::Object& e = element.AsObject();
    const json::Value* name = e.Find("name");
    // "name" is used whenever present, even when its text is empty, in which case the element is
    // skipped without trying "key".
    std::string text = Text(name != nullptr ? *name : Member(e, "key"));
    if (text.empty()) continue;
    out.Set(std::move(text), Unwrap(Member(e, "value")));
  }
  return out;
}

// The dotted "service.name" is tried before "service_name".
std::string ServiceNameFromAttributes(const json::Value& v) {
  const json::Object attributes = FlattenAttributes(v);
  std::string name = TextOf(attributes, "service.name");
  if (name.empty()) name = TextOf(attributes, "service_name");
  return name;
}

// A log body: an OTLP value object or a single-entry object gives the text of
// its value; other objects give nothing; everything else its text.
std::string BodyText(const json::Value& v) {
  if (!v.IsObject()) return Text(v);
  const json::Object& o = v.AsObject();
  if (const json::Value* typed = FirstTypedValue(o)) return Text(*typed);
  if (o.size() == 1) return Text(o.begin()->second);
  return "";
}

// Lookup order: resource.service_name, then resource.attributes, then the sample's
// resource_attributes, then, for resource samples only, the sample's own attributes; the first
// non-empty name wins.
std::string ServiceNameOf(std::string_view type, const json::Object& sample) {
  std::string name;
  if (const json::Value* resource = sample.Find("resource"); resource != nullptr && resource->IsObject()) {
    name = TextOf(resource->AsObject(), "service_name");
    if (name.empty()) name = ServiceNameFromAttributes(Member(resource->AsObject(), "attributes"));
  }
  if (name.empty()) name = ServiceNameFromAttributes(Member(sample, "resource_attributes"));
  // A resource sample is the resource itself: its own attributes name the
  // service. Without this every resource of a run would share one key.
  if (name.empty() && type == "resource") name = ServiceNameFromAttributes(Member(sample, "attributes"));
  return name;
}

// A present span_id with empty or non-scalar text falls through to "spanId", not to "id"; "id" is
// read only when span_id is absent.
std::string SpanIdOf(const json::Object& sample) {
  const json::Value* id = sample.Find("span_id");
  if (id == nullptr) id = sample.Find("id");
  std::string text = id != nullptr ? Text(*id) : "";
  if (text.empty()) text = TextOf(sample, "spanId");
  return text;
}

// A scope object with a non-empty name wins; otherwise the flat scope_name is used.
std::string ScopeNameOf(const json::Object& sample) {
  if (const json::Value* scope = sample.Find("scope"); scope != nullptr && scope->IsObject()) {
    std::string name = TextOf(scope->AsObject(), "name");
    if (!name.empty()) return name;
  }
  return TextOf(sample, "scope_name");
}

// Each context value is unwrapped one level, so {"stringValue": "x"} is stored as "x" and reads as
// plain text in variant keys and labels.
json::Object UnwrappedContext(const json::Object& context) {
  json::Object out;
  out.reserve(context.size());
  for (const auto& [key, value] : context) out.Set(key, Unwrap(value));
  return out;
}

void AddFindings(const json::Array& advice_list, Timestamp read_at, Entity& entity, const SignalRef& signal) {
  for (const json::Value& element : advice_list) {
    if (!element.IsObject()) continue;
    const json::Object& advice = element.AsObject();
    Finding finding;
    finding.rule_id = TextOf(advice, "id");
    // Level is lower-cased so severities compare as lowercase names.
    finding.severity = ToLowerText(TextOf(advice, "level"));
    finding.message = TextOf(advice, "message");
    // Advice missing any of id, level or message is dropped.
    if (finding.rule_id.empty() || finding.severity.empty() || finding.message.empty()) continue;
    finding.entity_key = entity.key;
    finding.source = "weaver";
    if (const json::Value* context = advice.Find("context"); context != nullptr && context->IsObject()) {
      finding.context = UnwrappedContext(context->AsObject());
    }
    // Each advice may override type and name on its own copy; the entity's signal passed in stays
    // unchanged.
    finding.signal = MergeSignal(signal, advice);
    // All findings from one line share the read time.
    finding.updated_at = read_at;
    entity.findings.push_back(std::move(finding));
  }
}

std::string HighestSeverity(const std::vector<Finding>& findings) {
  std::string highest;
  for (const Finding& f : findings) {
    // Only a strictly higher rank replaces the current value, so ties keep the earlier finding.
    if (SeverityRank(f.severity) > SeverityRank(highest)) highest = f.severity;
  }
  return highest;
}

}  // namespace

StatusOr<NormalizedLine> NormalizeLine(std::string_view line, Timestamp read_at) {
  line = TrimSpace(line);
  // Lines that are empty or do not start with "{", such as plain log text, are ignored without
  // error.
  if (line.empty() || line.front() != '{') return NormalizedLine{};
  // Nesting is capped at kMaxOutputLineDepth, and a parse failure comes back as the error status.
  StatusOr<json::Value> parsed = json::ParseJson(line, kMaxOutputLineDepth);
  if (!parsed.ok()) return parsed.status();
  // A text that starts with "{" and parses is an object.
  const json::Object& object = parsed->AsObject();
  // An empty object "{}" is ignored.
  if (object.empty()) return NormalizedLine{};
  // Stats are tried before samples, so a line with total_entities is stats even if it also holds a
  // span key.
  if (std::optional<WeaverStats> stats = DecodeStats(object)) return NormalizedLine{std::move(*stats)};

  // Only the first key in kSampleTypes order that holds an object is used; a line with both span
  // and log is read as a span.
  for (std::string_view type : kSampleTypes) {
    const json::Value* sample = object.Find(type);
    if (sample == nullptr || !sample->IsObject()) continue;
    Entity entity;
    entity.signal = SignalRefFromEntity(type, sample->AsObject());
    entity.key = EntityKey(entity.signal);
    entity.updated_at = read_at;
    CollectAdvice(*sample, read_at, entity, entity.signal);
    // A sample without any advice yields nothing.
    if (entity.findings.empty()) return NormalizedLine{};
    entity.highest_severity = HighestSeverity(entity.findings);
    return NormalizedLine{std::move(entity)};
  }
  return NormalizedLine{};
}

std::optional<WeaverStats> DecodeStats(const json::Object& line) {
  // Either key marks a stats line; absent counters read as 0 and absent maps stay empty.
  if (!line.Contains("total_entities") && !line.Contains("advice_level_counts")) return std::nullopt;
  WeaverStats stats;
  stats.total_entities = Integer(Member(line, "total_entities"));
  stats.total_advisories = Integer(Member(line, "total_advisories"));
  stats.no_advice_count = Integer(Member(line, "no_advice_count"));
  stats.advice_level_counts = Counts(Member(line, "advice_level_counts"));
  stats.highest_advice_level_counts = Counts(Member(line, "highest_advice_level_counts"));
  stats.total_entities_by_type = Counts(Member(line, "total_entities_by_type"));
  return stats;
}

SignalRef SignalRefFromEntity(std::string_view type, const json::Object& sample) {
  SignalRef s;
  s.type = std::string(type);
  s.service_name = ServiceNameOf(type, sample);
  s.trace_id = TextOf(sample, "trace_id");
  if (s.trace_id.empty()) s.trace_id = TextOf(sample, "traceId");
  s.span_id = SpanIdOf(sample);
  // "name" fills both the span and the metric name; the per-type block below clears fields that do
  // not apply.
  s.span_name = TextOf(sample, "name");
  s.metric_name = s.span_name;
  s.scope_name = ScopeNameOf(sample);
  s.log_body = BodyText(Member(sample, "body"));

  // Metrics keep their trace and span ids, logs keep ids and body, and resources keep only service
  // and scope.
  if (type == "metric") {
    s.span_name.clear();
    s.log_body.clear();
  } else if (type == "log") {
    s.metric_name.clear();
    s.span_name.clear();
  } else if (type == "resource") {
    s.trace_id.clear();
    s.span_id.clear();
    s.span_name.clear();
    s.metric_name.clear();
    s.log_body.clear();
  }
  // A span keeps its metric name here; enrichment clears it.
  return s;
}

void CollectAdvice(const json::Value& value, Timestamp read_at, Entity& entity, const SignalRef& signal) {
  // Arrays and objects are searched at any depth, so every live_check_result anywhere in the
  // sample adds findings to the same entity.
  if (value.IsArray()) {
    for (const json::Value& element : value.AsArray()) CollectAdvice(element, read_at, entity, signal);
    return;
  }
  if (!value.IsObject()) return;
  const json::Object& object = value.AsObject();
  if (const json::Value* result = object.Find(kAdviceResultKey); result != nullptr && result->IsObject()) {
    if (const json::Value* list = result->AsObject().Find("all_advice"); list != nullptr && list->IsArray()) {
      AddFindings(list->AsArray(), read_at, entity, signal);
    }
  }
  for (const auto& [key, member] : object) {
    if (key != kAdviceResultKey) CollectAdvice(member, read_at, entity, signal);
  }
}

// Because signal is taken by value, each advice changes its own copy.
SignalRef MergeSignal(SignalRef signal, const json::Object& advice) {
  if (std::string type = TextOf(advice, "signal_type"); !type.empty()) signal.type = std::move(type);
  std::string name = TextOf(advice, "signal_name");
  if (name.empty()) return signal;
  // Type checks are exact, so "Span" sets nothing; a name for a log fills only an empty body, and
  // other types ignore it.
  if (signal.type == "span" || signal.type == "span_event") {
    signal.span_name = std::move(name);
  } else if (signal.type == "metric") {
    signal.metric_name = std::move(name);
  } else if (signal.type == "log" && signal.log_body.empty()) {
    signal.log_body = std::move(name);
  }
  return signal;
}

std::string EntityKey(const SignalRef& s) {
  // Log keys include trace, span id and body, so the same body in two traces gives two entities.
  if (s.type == "log") return "log:" + s.service_name + ":" + s.trace_id + ":" + s.span_id + ":" + s.log_body;
  if (s.type == "span" || s.type == "span_event") {
    // Spans with either id key on trace and span id: trace "t" and no span id gives "span:t:".
    // Otherwise they key on service and name.
    if (!s.trace_id.empty() || !s.span_id.empty()) return "span:" + s.trace_id + ":" + s.span_id;
    return "span:" + s.service_name + ":" + s.span_name;
  }
  if (s.type == "metric") return "metric:" + s.service_name + ":" + s.scope_name + ":" + s.metric_name;
  if (s.type == "resource") return "resource:" + s.service_name;
  return s.type + ":" + s.service_name + ":" + s.span_name;
}

}  // namespace kelvra::validator
