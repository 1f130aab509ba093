#pragma once
// The semantic-convention registry the checker compares telemetry with:
// every attribute (type, stability, deprecation, enum members, templates)
// and every metric (instrument, unit, stability, deprecation).
//
// The registry comes as a compact line-oriented text, written at build time
// by the registry compiler from the YAML model and embedded in the
// executable; Parse reads it back. One record per line, fields separated by
// a tab; inside a field a backslash escapes "\\", "\t" (tab) and "\n":
//
//   registry   <schema url>
//   attribute  <name> <type> <stability> <deprecation> <renamed to> <note>
//   member     <value> <stability> <deprecated: 0|1>     (follows its enum)
//   metric     <name> <instrument> <unit> <stability> <deprecation> <renamed to> <note>
//
// <type> is one of string, int, double, boolean, string[], int[], double[],
// boolean[], any, template[<scalar or array type>], enum[string], enum[int].
// <deprecation> is empty, or the reason: renamed, obsoleted, uncategorized,
// or moved: the definition now lives in another registry (the GenAI
// conventions, for one), which is no reason to stop sending it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/status.h"

namespace kelvra::weaver {

enum class ValueKind { kString, kInt, kDouble, kBoolean, kStringArray, kIntArray, kDoubleArray, kBooleanArray, kAny };

// "string", "int[]", "any", ...
std::string_view ValueKindName(ValueKind kind);

struct Deprecation {
  std::string reason;      // empty when not deprecated
  std::string renamed_to;  // the replacement, for reason "renamed"
  std::string note;
  // Deprecated in earnest: the user should stop sending it.
  bool deprecated() const { return !reason.empty() && !moved(); }
  bool moved() const { return reason == "moved"; }
};

struct EnumMember {
  std::string value;  // the text, or the decimal integer for int enums
  std::string stability;
  bool deprecated = false;
};

struct AttributeSpec {
  std::string name;
  ValueKind kind = ValueKind::kString;
  bool is_template = false;  // the name is a prefix: "<name>.<key>"
  bool is_enum = false;      // members below; kind is kString or kInt
  std::string stability;     // "stable", "development", "release_candidate", ...
  Deprecation deprecation;
  std::vector<EnumMember> members;
};

struct MetricSpec {
  std::string name;
  std::string instrument;  // "counter", "updowncounter", "gauge", "histogram"
  std::string unit;
  std::string stability;
  Deprecation deprecation;
};

class Registry {
 public:
  // Errors name the line: "registry line 12: ...".
  static StatusOr<std::unique_ptr<Registry>> Parse(std::string_view text);

  const std::string& schema_url() const { return schema_url_; }
  size_t attribute_count() const { return attributes_.size(); }
  size_t metric_count() const { return metrics_.size(); }

  // The attribute of exactly this name (templates excluded); null if none.
  const AttributeSpec* FindAttribute(std::string_view name) const;
  // The template whose "<prefix>.<key>" form `name` has, longest prefix
  // first; null if none.
  const AttributeSpec* FindTemplate(std::string_view name) const;
  // The longest registry attribute namespace that `name` lies inside ("http"
  // for "http.foo", "http.request" for "http.request.foo"); empty when none.
  // A namespace is any proper dotted prefix of a registry attribute name.
  std::string_view AttributeNamespaceOf(std::string_view name) const;
  // True for a namespace whose every attribute has moved to another
  // registry: this copy does not know its newer attributes.
  bool IsMovedAttributeNamespace(std::string_view ns) const { return moved_attribute_namespaces_.contains(ns); }

  const MetricSpec* FindMetric(std::string_view name) const;
  // The same as AttributeNamespaceOf, over metric names.
  std::string_view MetricNamespaceOf(std::string_view name) const;
  bool IsMovedMetricNamespace(std::string_view ns) const { return moved_metric_namespaces_.contains(ns); }

  // Every attribute and metric, in registry order (for tests and tools).
  const std::vector<AttributeSpec>& attributes() const { return attributes_; }
  const std::vector<MetricSpec>& metrics() const { return metrics_; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename T>
  using Index = std::unordered_map<std::string, const T*, Hash, std::equal_to<>>;
  using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  void BuildIndexes();
  static std::string_view LongestPrefixIn(const NameSet& set, std::string_view name);

  std::string schema_url_;
  std::vector<AttributeSpec> attributes_;
  std::vector<MetricSpec> metrics_;
  Index<AttributeSpec> by_name_;
  Index<AttributeSpec> templates_;
  Index<MetricSpec> metrics_by_name_;
  NameSet attribute_namespaces_;
  NameSet metric_namespaces_;
  NameSet moved_attribute_namespaces_;
  NameSet moved_metric_namespaces_;
};

// Field escaping of the registry text (see above).
std::string EscapeRegistryField(std::string_view field);

}  // namespace kelvra::weaver
