#pragma once
// Build-time compiler of the semantic-convention YAML model into the
// registry text that Registry::Parse reads (format in registry.h).
//
// It reads both file formats of the model: the older one (a top-level
// `groups:` list; attributes defined under a group's `attributes:` with
// `id:`; metrics as groups of `type: metric` with `metric_name`) and
// `file_format: definition/2` (top-level `attributes:` with `key:` and
// `metrics:` with `name:`). References (`ref:`, `ref_group:`), attribute
// groups, spans, events, entities and refinements define nothing new and
// are skipped; so are briefs, notes and examples, except the note of a
// deprecation.
//
// Errors name the file and, where known, the line: "http/registry.yaml:12:
// attribute http.foo has no type".

#include <map>
#include <string>

#include "base/status.h"
#include "weaver/registry.h"

namespace YAML {
class Node;
}

namespace kelvra::weaver {

class RegistryCompiler {
 public:
  // One YAML file; `label` names it in errors (its path inside the model).
  Status AddFile(const std::string& label, const std::string& yaml_text);
  // Every "*.yaml" file below `model_dir`, in path order.
  Status AddModelDirectory(const std::string& model_dir);

  // Checks that every rename points at a defined attribute or metric and
  // returns the registry text (attributes and metrics sorted by name). The
  // text is parsed back once as a self-check.
  StatusOr<std::string> Finish() const;

 private:
  struct Defined {
    std::string label;  // "file:line" of the definition
    AttributeSpec attribute;
    MetricSpec metric;
  };

  Status AddTree(const std::string& label, const YAML::Node& root);
  Status AddAttribute(const std::string& where, AttributeSpec spec);
  Status AddMetric(const std::string& where, MetricSpec spec);

  std::string schema_url_;
  std::map<std::string, Defined> attributes_;
  std::map<std::string, Defined> metrics_;
};

}  // namespace kelvra::weaver
