#pragma once
// The tool catalogue that "tools/list" returns: names, titles, descriptions,
// input schemas and behaviour hints. Ten tools over telemetry and validation,
// and four more over the metrics cloud export when that is available.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace kelvra::mcp {

// A JSON Schema fragment. Everything but `type` is left out of the JSON when
// empty or absent; a minimum of 0 is still written.
struct JsonSchema {
  std::string type;
  std::optional<bool> additional_properties;
  std::vector<std::string> required;
  std::vector<std::pair<std::string, JsonSchema>> properties;  // written in key order
  std::string description;
  std::vector<std::string> enum_values;
  std::optional<int64_t> minimum;
  std::optional<int64_t> maximum;
  std::optional<json::Value> default_value;
};

struct ToolAnnotations {
  std::string title;
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

struct ToolDef {
  std::string name;
  std::string description;
  JsonSchema input_schema;
  ToolAnnotations annotations;
};

// The ten base tools in catalogue order, followed by the four cloud-export
// tools when `include_cloud_export` is set.
std::vector<ToolDef> BuildToolDefs(bool include_cloud_export);

void WriteToolDef(json::Writer& out, const ToolDef& tool);

}  // namespace kelvra::mcp
