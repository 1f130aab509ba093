#pragma once
// The checks the live check applies to telemetry, each giving advice with a
// fixed id, a level and a message that tells the user what to do.
//
//   id                       level        when
//   deprecated_attribute     violation    the registry deprecates the attribute (names the replacement of a rename)
//   type_mismatch            violation    the value's type contradicts the registry type
//   missing_service_name     violation    a resource without a (non-empty) service.name
//   unknown_attribute        improvement  not in the registry, but inside a registry namespace (a typo?);
//                            information  when that namespace moved to a registry of its own
//   invalid_attribute_name   improvement  a name that is not lower case, dot-separated snake_case
//   custom_attribute         information  not in the registry and outside every registry namespace
//   unstable_attribute       information  a development or experimental attribute (not on resources,
//                                         whose attributes the SDK's detectors choose)
//   unknown_enum_value       information  not a member of the attribute's enum (enums whose only
//                                         members are placeholders such as "_OTHER" are open)
//   deprecated_metric        violation    the registry deprecates the metric
//   unknown_metric           improvement  not in the registry, but inside a registry metric namespace;
//                            information  when that namespace moved to a registry of its own
//   custom_metric            information  not in the registry and outside every metric namespace
//   instrument_mismatch      improvement  a registry metric sent with another instrument
//   unit_mismatch            improvement  a registry metric sent with another unit
//
// Attributes and metrics whose definition moved to another registry (see
// Deprecation::moved) are not deprecated: only their type, instrument and
// unit are checked.
//
// Values of the double type accept integers (SDKs of dynamically typed
// languages send whole numbers as integers). A null (empty) value is not
// type-checked. Template attributes ("http.request.header.<key>") are
// checked against their template; the key part is free-form.

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "records/records.h"
#include "weaver/registry.h"

namespace kelvra::weaver {

enum class AdviceLevel { kInformation = 1, kImprovement = 2, kViolation = 3 };

// "information", "improvement", "violation".
std::string_view AdviceLevelName(AdviceLevel level);

struct Advice {
  std::string_view id;  // one of the ids above (static text)
  AdviceLevel level = AdviceLevel::kInformation;
  std::string message;
  // The attribute the advice is about (empty for none) and its value, quoted
  // in the context as "attribute_name" and "attribute_value"; the value
  // belongs to the checked record and is null when not quoted.
  std::string attribute_name;
  const json::Value* attribute_value = nullptr;
  // Further context entries (replacement, namespace, metric_name, ...); their
  // keys sort after "attribute_value".
  json::Object context;
};

// Where an attribute was found.
enum class AttributeSite { kResource, kSpan, kSpanEvent, kSpanLink, kLog, kMetricPoint };

class Rules {
 public:
  explicit Rules(const Registry& registry) : registry_(registry) {}

  const Registry& registry() const { return registry_; }

  // Appends the advice about one attribute (CheckValue's, then CheckName's,
  // with the value quoted); a clean attribute adds nothing and allocates
  // nothing.
  void CheckAttribute(std::string_view name, const json::Value& value, AttributeSite site,
                      std::vector<Advice>& out) const;

  // The two halves, for callers that reuse the advice about a name. Resolve
  // finds the registry attribute of a name, or the template it is an
  // instance of (null for neither).
  const AttributeSpec* Resolve(std::string_view name) const;
  // Advice that depends on the value: its type, and enum membership.
  void CheckValue(const AttributeSpec* spec, std::string_view name, const json::Value& value,
                  std::vector<Advice>& out) const;
  // Advice that depends on the name and the site alone (deprecation,
  // stability, unknown and badly formed names); attribute_value stays null.
  void CheckName(const AttributeSpec* spec, std::string_view name, AttributeSite site, std::vector<Advice>& out) const;

  // Advice about a resource as a whole (its attributes are checked one by one
  // with CheckAttribute).
  void CheckResource(const json::AttributeMap& attributes, std::vector<Advice>& out) const;
  // Advice about a metric's name, instrument ("counter", "updowncounter",
  // "gauge", "histogram", "summary") and unit.
  void CheckMetric(std::string_view name, std::string_view instrument, std::string_view unit,
                   std::vector<Advice>& out) const;

 private:
  const Registry& registry_;
};

// The instrument a data point was recorded with: a sum is a "counter" when
// monotonic and an "updowncounter" otherwise; both histogram kinds are
// "histogram"; "gauge" and "summary" as they are.
std::string_view InstrumentOf(const records::MetricDataPoint& point);

// True for names made of lower-case letters, digits and "_", in dot-separated
// segments, starting with a letter ("http.request.method", "k8s.pod.name").
bool IsWellFormedAttributeName(std::string_view name);

// A copy of a value for quoting in advice and samples: texts cut to 1 KiB
// (at a character boundary), lists and maps to their first 64 entries,
// nesting to 4 levels.
json::Value QuotedValue(const json::Value& value);
// Writes the same without making the copy.
void WriteQuotedValue(json::Writer& w, const json::Value& value);
// A text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutText(std::string_view s, size_t limit);

}  // namespace kelvra::weaver
