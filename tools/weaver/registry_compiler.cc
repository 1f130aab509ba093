/*
 * Compiles the YAML convention model into the registry text that Registry::Parse reads.
 * AddModelDirectory gathers the .yaml files in sorted path order and passes each to AddFile, which
 * parses the YAML and hands the tree to AddTree. AddTree reads attribute and metric entries of
 * both formats through ReadType and ReadDeprecation. It stores them through AddAttribute and
 * AddMetric in name-keyed maps that refuse a second definition of a name. Finish runs after all
 * files: it checks each renamed_to, writes the records in name order and parses the result once
 * more as a check. schema_url_ is shared state that each file with a non-empty schema_url
 * overwrites.
 */
#include "weaver/registry_compiler.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/strings.h"

namespace kelvra::weaver {
namespace {

namespace fs = std::filesystem;

// Model files are a few tens of KiB; anything far larger is not a model file.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

// "file:line" of a node (lines counted from 1).
std::string Where(const std::string& label, const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.line < 0) return label;
  return label + ":" + std::to_string(mark.line + 1);
}

// The text of a scalar member, or empty when absent or not a scalar.
std::string Text(const YAML::Node& map, const char* key) {
  const YAML::Node node = map[key];
  // A missing key, a null, a list or a map all read as empty, so callers cannot tell them apart
  // from an empty string.
  if (!node || !node.IsScalar()) return {};
  return node.Scalar();
}

bool IsPlainInteger(const YAML::Node& node) {
  // Only an untagged plain scalar can be an integer. yaml-cpp tags quoted scalars "!", so a quoted
  // "200" stays text while a plain 200 counts as an integer.
  if (!node.IsScalar() || node.Tag() != "?") return false;
  std::string_view s = node.Scalar();
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // Allows one optional sign, then at least one digit and nothing else: "-12" passes, while "+"
  // and "1.5" do not.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A `deprecated:` entry: a block with reason, renamed_to and note, or (in
// older files) a plain text that explains it.
Status ReadDeprecation(const std::string& label, const YAML::Node& owner, const std::string& name, Deprecation& out) {
  const YAML::Node node = owner["deprecated"];
  // No entry, or an explicit null, leaves `out` unchanged, which for a fresh spec is the empty,
  // not-deprecated state.
  if (!node || node.IsNull()) return Status::Ok();
  if (node.IsScalar()) {
    // A text entry has no reason or target. It becomes uncategorized with the trimmed text as its
    // note, unless the text starts with "Moved to ".
    out = Deprecation{"uncategorized", "", std::string(TrimSpace(node.Scalar()))};
    if (StartsWith(out.note, "Moved to ")) out.reason = "moved";
    return Status::Ok();
  }
  if (!node.IsMap()) return Status::Error(Where(label, node) + ": deprecation of " + name + " is not a block");
  out.reason = Text(node, "reason");
  out.renamed_to = Text(node, "renamed_to");
  out.note = std::string(TrimSpace(Text(node, "note")));
  // A missing reason is inferred: "renamed" when there is a renamed_to, otherwise "uncategorized".
  if (out.reason.empty()) out.reason = out.renamed_to.empty() ? "uncategorized" : "renamed";
  // Whole convention families (GenAI, MCP) left this registry for one of
  // their own; their notes say "Moved to ...".
  if (out.renamed_to.empty() && StartsWith(out.note, "Moved to ")) out.reason = "moved";
  // This check runs after the moved override. A block with reason renamed, no target and a "Moved
  // to" note has therefore become moved and passes. Any other renamed without a target fails.
  if (out.reason == "renamed" && out.renamed_to.empty()) {
    return Status::Error(Where(label, node) + ": " + name + " is deprecated as renamed but names no renamed_to");
  }
  return Status::Ok();
}

Status ReadType(const std::string& label, const YAML::Node& attribute, AttributeSpec& spec) {
  const YAML::Node type = attribute["type"];
  if (!type || type.IsNull())
    return Status::Error(Where(label, attribute) + ": attribute " + spec.name + " has no type");
  if (type.IsScalar()) {
    std::string_view text = type.Scalar();
    // A scalar type is a name, optionally wrapped in template[...]. The wrapper is cut the same
    // way Registry::Parse cuts it.
    if (StartsWith(text, "template[") && EndsWith(text, "]")) {
      spec.is_template = true;
      text = text.substr(9, text.size() - 10);
    }
    static constexpr ValueKind kAll[] = {ValueKind::kString,      ValueKind::kInt,          ValueKind::kDouble,
                                         ValueKind::kBoolean,     ValueKind::kStringArray,  ValueKind::kIntArray,
                                         ValueKind::kDoubleArray, ValueKind::kBooleanArray, ValueKind::kAny};
    // Comparing against ValueKindName makes the accepted spellings exactly those that
    // Registry::Parse knows.
    for (ValueKind kind : kAll) {
      if (ValueKindName(kind) == text) {
        spec.kind = kind;
        return Status::Ok();
      }
    }
    return Status::Error(Where(label, type) + ": attribute " + spec.name + " has the unknown type " +
                         Quote(type.Scalar()));
  }
  // Any non-scalar type must be a map with a non-empty members list. A map such as {other: 1}, or
  // a sequence, fails here.
  const YAML::Node members = type.IsMap() ? type["members"] : YAML::Node();
  if (!members || !members.IsSequence() || members.size() == 0) {
    return Status::Error(Where(label, type) + ": attribute " + spec.name +
                         " has a type that is neither a name nor an enum with members");
  }
  spec.is_enum = true;
  bool any_int = false, any_text = false;
  for (const YAML::Node& member : members) {
    const YAML::Node value = member.IsMap() ? member["value"] : YAML::Node();
    if (!value || !value.IsScalar()) {
      return Status::Error(Where(label, member) + ": a member of enum " + spec.name + " has no value");
    }
    (IsPlainInteger(value) ? any_int : any_text) = true;
    EnumMember m{value.Scalar(), Text(member, "stability"), false};
    const YAML::Node deprecated = member["deprecated"];
    // Any non-null deprecated entry on a member, whether a block or a text, marks it deprecated.
    // Its contents are not kept.
    m.deprecated = deprecated && !deprecated.IsNull();
    spec.members.push_back(std::move(m));
  }
  if (any_int && any_text) {
    return Status::Error(Where(label, type) + ": enum " + spec.name + " mixes integer and text values");
  }
  // Plain integers only, such as 200 and 404, give an int enum. Any quoted or non-numeric value
  // gives a string enum; a mix of both was refused above.
  spec.kind = any_int ? ValueKind::kInt : ValueKind::kString;
  return Status::Ok();
}

std::string TypeText(const AttributeSpec& spec) {
  // The inverse of the type decoding in Registry::Parse, so the kind, the enum flag and the
  // template flag read back unchanged.
  std::string type = spec.is_enum ? (spec.kind == ValueKind::kInt ? "enum[int]" : "enum[string]")
                                  : std::string(ValueKindName(spec.kind));
  return spec.is_template ? "template[" + type + "]" : type;
}

// Each field is escaped on its own and the fields are joined with tabs, so a tab or newline inside
// a note cannot split the record. Every line ends with a newline, the last one included.
void AppendLine(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out += '\t';
    first = false;
    out += EscapeRegistryField(field);
  }
  out += '\n';
}

}  // namespace

Status RegistryCompiler::AddAttribute(const std::string& where, AttributeSpec spec) {
  // try_emplace adds an empty entry only for a new name. On a duplicate, the entry keeps its first
  // label, which the error quotes. Templates share this map with plain attributes, so one name
  // cannot be both.
  auto [it, added] = attributes_.try_emplace(spec.name);
  if (!added) {
    return Status::Error(where + ": attribute " + spec.name + " is already defined at " + it->second.label);
  }
  it->second.label = where;
  it->second.attribute = std::move(spec);
  return Status::Ok();
}

Status RegistryCompiler::AddMetric(const std::string& where, MetricSpec spec) {
  auto [it, added] = metrics_.try_emplace(spec.name);
  if (!added) return Status::Error(where + ": metric " + spec.name + " is already defined at " + it->second.label);
  it->second.label = where;
  it->second.metric = std::move(spec);
  return Status::Ok();
}

Status RegistryCompiler::AddFile(const std::string& label, const std::string& yaml_text) {
  try {
    // YAML::Load throws on malformed input. The exception becomes an error naming the label and,
    // when it carries a position, the 1-based line.
    return AddTree(label, YAML::Load(yaml_text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Status::Error(label + ": " + e.msg);
    return Status::Error(StrFormat("%s:%d: %s", label.c_str(), e.mark.line + 1, e.msg.c_str()));
  }
}

Status RegistryCompiler::AddTree(const std::string& label, const YAML::Node& root) {
  // An empty file loads as null and adds nothing.
  if (!root || root.IsNull()) return Status::Ok();
  if (!root.IsMap()) return Status::Error(label + ": the file is not a YAML mapping");

  const std::string format = Text(root, "file_format");
  // A missing file_format is accepted, which the older group files rely on. Any value other than
  // definition/2 is refused.
  if (!format.empty() && format != "definition/2") {
    return Status::Error(label + ": unsupported file_format " + Quote(format));
  }
  // The last non-empty value wins; with sorted files, that is the last path that holds a
  // schema_url.
  if (const std::string url = Text(root, "schema_url"); !url.empty()) schema_url_ = url;

  // Shared by both formats, which name the attribute under a different key (id or key). The type
  // is read before the deprecation, so a type error is reported first, and the spec is stored only
  // when both succeed.
  const auto read_attribute = [&](const YAML::Node& node, const char* name_key) -> Status {
    AttributeSpec spec;
    spec.name = Text(node, name_key);
    if (spec.name.empty()) return Status::Error(Where(label, node) + ": attribute without " + name_key);
    spec.stability = Text(node, "stability");
    RETURN_IF_ERROR(ReadType(label, node, spec));
    RETURN_IF_ERROR(ReadDeprecation(label, node, spec.name, spec.deprecation));
    return AddAttribute(Where(label, node), std::move(spec));
  };
  const auto read_metric = [&](const YAML::Node& node, const char* name_key) -> Status {
    MetricSpec spec;
    spec.name = Text(node, name_key);
    if (spec.name.empty()) return Status::Error(Where(label, node) + ": metric without " + name_key);
    spec.instrument = Text(node, "instrument");
    spec.unit = Text(node, "unit");
    spec.stability = Text(node, "stability");
    if (spec.instrument.empty())
      return Status::Error(Where(label, node) + ": metric " + spec.name + " has no instrument");
    RETURN_IF_ERROR(ReadDeprecation(label, node, spec.name, spec.deprecation));
    return AddMetric(Where(label, node), std::move(spec));
  };
  // A list member, checked to be a list when present. (yaml-cpp's nodes for
  // absent keys may be tested and copied, never assigned.)
  const auto check_sequence = [&](const YAML::Node& list, const char* key) -> Status {
    // Absent and null both pass as an empty list. Only a present value that is not a list fails.
    if (list && !list.IsNull() && !list.IsSequence())
      return Status::Error(Where(label, list) + ": " + key + " is not a list");
    return Status::Ok();
  };

  // The older format: groups, each with attribute definitions (by id) or
  // references (by ref); metric groups carry the metric itself.
  const YAML::Node groups = root["groups"];
  RETURN_IF_ERROR(check_sequence(groups, "groups"));
  if (groups && groups.IsSequence()) {
    for (const YAML::Node& group : groups) {
      if (!group.IsMap()) return Status::Error(Where(label, group) + ": a group is not a mapping");
      const YAML::Node attributes = group["attributes"];
      RETURN_IF_ERROR(check_sequence(attributes, "attributes"));
      if (attributes && attributes.IsSequence()) {
        for (const YAML::Node& attribute : attributes) {
          // Entries without an id refer to attributes defined elsewhere and define nothing. A
          // non-map entry is skipped the same way rather than refused.
          if (!attribute.IsMap() || !attribute["id"]) continue;  // a reference
          RETURN_IF_ERROR(read_attribute(attribute, "id"));
        }
      }
      // Only metric groups carry a metric, named under metric_name. Their id-bearing attributes
      // were already read above like those of any group.
      if (Text(group, "type") == "metric") {
        RETURN_IF_ERROR(read_metric(group, "metric_name"));
      }
    }
  }

  // definition/2: attributes by key and metrics by name at the top level.
  const YAML::Node attributes = root["attributes"];
  RETURN_IF_ERROR(check_sequence(attributes, "attributes"));
  // Both sections are read whatever file_format says, so one file may hold groups and top-level
  // lists together. Entries without a key are skipped like references.
  if (attributes && attributes.IsSequence()) {
    for (const YAML::Node& attribute : attributes) {
      if (!attribute.IsMap() || !attribute["key"]) continue;
      RETURN_IF_ERROR(read_attribute(attribute, "key"));
    }
  }
  const YAML::Node metrics = root["metrics"];
  RETURN_IF_ERROR(check_sequence(metrics, "metrics"));
  if (metrics && metrics.IsSequence()) {
    for (const YAML::Node& metric : metrics) {
      // Unlike an attributes entry, a metrics entry that is not a map is an error.
      if (!metric.IsMap()) return Status::Error(Where(label, metric) + ": a metric is not a mapping");
      RETURN_IF_ERROR(read_metric(metric, "name"));
    }
  }
  return Status::Ok();
}

Status RegistryCompiler::AddModelDirectory(const std::string& model_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // A failure during the walk stops the loop through `ec` and is reported just after. Only regular
  // files with the .yaml extension are kept.
  for (fs::recursive_directory_iterator it(model_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".yaml") files.push_back(it->path());
  }
  if (ec) return Status::Error("read model directory " + model_dir + ": " + ec.message());
  if (files.empty()) return Status::Error("model directory " + model_dir + " holds no .yaml file");
  // Sorting fixes the order, so the directory walk does not decide which duplicate counts as
  // first, which error comes first or which schema_url wins.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    // Labels are paths relative to the model directory with forward slashes, such as
    // "http/registry.yaml", and are used as they are in errors.
    const std::string label = fs::relative(path, model_dir).generic_string();
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return Status::Error(label + ": " + ec.message());
    // kMaxFileBytes is 16 << 20 bytes, the 16 MiB of the message.
    if (size > kMaxFileBytes) return Status::Error(label + ": file larger than 16 MiB");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Reaching end of file is the normal outcome. A stream that fails without reaching the end
    // counts as a read error.
    if (!in && !in.eof()) return Status::Error(label + ": cannot be read");
    RETURN_IF_ERROR(AddFile(label, text.str()));
  }
  return Status::Ok();
}

StatusOr<std::string> RegistryCompiler::Finish() const {
  // Renames are checked only here, after every file has been added, because the target may be
  // defined in a later file.
  for (const auto& [name, defined] : attributes_) {
    const std::string& target = defined.attribute.deprecation.renamed_to;
    if (!target.empty() && !attributes_.contains(target)) {
      return Status::Error(defined.label + ": attribute " + name + " is renamed to " + target +
                           ", which is not defined");
    }
  }
  for (const auto& [name, defined] : metrics_) {
    const std::string& target = defined.metric.deprecation.renamed_to;
    if (!target.empty() && !metrics_.contains(target)) {
      return Status::Error(defined.label + ": metric " + name + " is renamed to " + target + ", which is not defined");
    }
  }

  std::string out;
  // The registry record always comes first. Its URL is empty when no file gave one.
  AppendLine(out, {"registry", schema_url_});
  for (const auto& [name, defined] : attributes_) {
    const AttributeSpec& a = defined.attribute;
    AppendLine(out, {"attribute", a.name, TypeText(a), a.stability, a.deprecation.reason, a.deprecation.renamed_to,
                     a.deprecation.note});
    // Members are written directly after their attribute, which Registry::Parse needs to attach
    // them to the right enum.
    for (const EnumMember& m : a.members) AppendLine(out, {"member", m.value, m.stability, m.deprecated ? "1" : "0"});
  }
  for (const auto& [name, defined] : metrics_) {
    const MetricSpec& m = defined.metric;
    AppendLine(out, {"metric", m.name, m.instrument, m.unit, m.stability, m.deprecation.reason,
                     m.deprecation.renamed_to, m.deprecation.note});
  }
  // The parsed registry is discarded. Only its status matters, and Parse's line-numbered message
  // is kept in the error.
  if (auto parsed = Registry::Parse(out); !parsed.ok()) {
    return Status::Error("compiled registry does not read back: " + parsed.status().message());
  }
  return out;
}

}  // namespace kelvra::weaver
