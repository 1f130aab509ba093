/*
 * Reads the tab-separated registry text back into attribute and metric specs, then indexes them
 * for lookups by exact name, by template prefix and by dotted namespace. Parse walks the text line
 * by line and unescapes each line with SplitFields. It turns each record into a spec and attaches
 * member records to the enum attribute just before them. Only after the last line does
 * BuildIndexes fill the maps and sets, whose pointers and views refer into the finished vectors.
 * The const lookups read nothing else, and EscapeRegistryField writes the escapes that SplitFields
 * undoes.
 */
#include "weaver/registry.h"

#include <array>
#include <utility>

#include "base/strings.h"

namespace kelvra::weaver {
namespace {

// The one table of type names, read in both directions: KindFromName searches by text and
// ValueKindName by kind. Each of the nine kinds appears once, so either lookup finds at most one
// entry. The enum and template forms are not listed and are decoded in Parse.
constexpr std::array<std::pair<std::string_view, ValueKind>, 9> kKinds = {{
    {"string", ValueKind::kString},
    {"int", ValueKind::kInt},
    {"double", ValueKind::kDouble},
    {"boolean", ValueKind::kBoolean},
    {"string[]", ValueKind::kStringArray},
    {"int[]", ValueKind::kIntArray},
    {"double[]", ValueKind::kDoubleArray},
    {"boolean[]", ValueKind::kBooleanArray},
    {"any", ValueKind::kAny},
}};

// A linear search. On an unknown name such as "strin" or "enum[string]" it returns false and
// leaves `kind` untouched.
bool KindFromName(std::string_view name, ValueKind& kind) {
  for (const auto& [text, k] : kKinds) {
    if (text == name) {
      kind = k;
      return true;
    }
  }
  return false;
}

// Splits one line into its unescaped fields.
bool SplitFields(std::string_view line, std::vector<std::string>& fields) {
  // Starts with one empty field, so an empty line yields one empty field and "a\t\tb" yields three
  // with an empty middle one. Every tab opens a new field.
  fields.clear();
  fields.emplace_back();
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\') {
      // A backslash as the last character has nothing to escape and fails the line. So does any
      // escape other than \\, \t and \n, for example "x\q".
      if (++i == line.size()) return false;
      switch (line[i]) {
        case '\\': fields.back() += '\\'; break;
        case 't': fields.back() += '\t'; break;
        case 'n': fields.back() += '\n'; break;
        default: return false;
      }
    } else {
      fields.back() += c;
    }
  }
  return true;
}

Deprecation DeprecationFrom(const std::string& reason, const std::string& renamed_to, const std::string& note) {
  return Deprecation{reason, renamed_to, note};
}

}  // namespace

std::string_view ValueKindName(ValueKind kind) {
  for (const auto& [text, k] : kKinds) {
    if (k == kind) return text;
  }
  // Not reached for any kind: all nine enumerators are listed in kKinds.
  return "any";
}

std::string EscapeRegistryField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      // Carriage returns are dropped, not escaped, so no field carries one into the text, and
      // SplitFields needs no escape for it.
      case '\r': break;
      default: out += c;
    }
  }
  return out;
}

StatusOr<std::unique_ptr<Registry>> Registry::Parse(std::string_view text) {
  auto registry = std::make_unique<Registry>();
  std::vector<std::string> f;
  size_t line_number = 0;
  AttributeSpec* last_enum = nullptr;
  // Empty lines still count toward line_number, so errors name the physical line. A final newline
  // leaves `text` empty and ends the loop without an extra record.
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const auto fail = [&](const std::string& why) {
      return Status::Error(StrFormat("registry line %zu: %s", line_number, why.c_str()));
    };
    if (!SplitFields(line, f)) return fail("bad escape");
    // f[0] always exists because SplitFields starts with one field. A known record name with the
    // wrong field count falls through to the unknown-record error; "attribute\tx\tstring" reports
    // 3 fields.
    const std::string& record = f[0];
    if (record == "registry" && f.size() == 2) {
      registry->schema_url_ = f[1];
      last_enum = nullptr;
    } else if (record == "attribute" && f.size() == 7) {
      AttributeSpec spec;
      spec.name = f[1];
      std::string_view type = f[2];
      if (StartsWith(type, "template[") && EndsWith(type, "]")) {
        spec.is_template = true;
        // Cuts the 9-character "template[" and the closing bracket, so "template[string[]]"
        // becomes "string[]" and is then decoded like any other type.
        type = type.substr(9, type.size() - 10);
      }
      if (type == "enum[string]" || type == "enum[int]") {
        spec.is_enum = true;
        // An enum type carries only its value type. Its members come from the member records that
        // follow.
        spec.kind = type == "enum[int]" ? ValueKind::kInt : ValueKind::kString;
      } else if (!KindFromName(type, spec.kind)) {
        return fail("unknown type " + Quote(f[2]) + " of attribute " + Quote(spec.name));
      }
      if (spec.name.empty()) return fail("attribute without a name");
      spec.stability = f[3];
      spec.deprecation = DeprecationFrom(f[4], f[5], f[6]);
      registry->attributes_.push_back(std::move(spec));
      // Reset after every push_back, because a push may reallocate attributes_ and move the enum
      // that members append to. A non-enum attribute, a metric or a registry record clears it, so
      // member records must follow their enum directly.
      last_enum = registry->attributes_.back().is_enum ? &registry->attributes_.back() : nullptr;
    } else if (record == "member" && f.size() == 4) {
      if (last_enum == nullptr) return fail("enum member outside an enum attribute");
      // Only the exact text "1" marks a member deprecated. Any other third field reads as not
      // deprecated.
      last_enum->members.push_back(EnumMember{f[1], f[2], f[3] == "1"});
    } else if (record == "metric" && f.size() == 8) {
      if (f[1].empty()) return fail("metric without a name");
      registry->metrics_.push_back(MetricSpec{f[1], f[2], f[3], f[4], DeprecationFrom(f[5], f[6], f[7])});
      last_enum = nullptr;
    } else {
      return fail("unknown record " + Quote(record) + " with " + std::to_string(f.size()) + " fields");
    }
  }
  // Must run after the last push_back, because the indexes hold pointers into attributes_ and
  // metrics_.
  registry->BuildIndexes();
  return registry;
}

void Registry::BuildIndexes() {
  // The vectors are complete: pointers into them stay valid from here on.
  // A namespace is "moved" when every name under it has moved.
  NameSet kept_attribute_namespaces, kept_metric_namespaces;
  // Adds every proper dotted prefix of `name` to `all`, and to `moved` or `kept`. For example,
  // "http.request.method" adds "http" and "http.request". For a template, include_self also adds
  // the name itself, so "shop.request.header" becomes the namespace of its instances.
  const auto add_namespaces = [](NameSet& all, NameSet& moved, NameSet& kept, std::string_view name, bool include_self,
                                 bool is_moved) {
    const auto add = [&](std::string_view ns) {
      all.emplace(ns);
      (is_moved ? moved : kept).emplace(ns);
    };
    for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
      add(name.substr(0, dot));
    }
    if (include_self) add(name);
  };
  for (const AttributeSpec& spec : attributes_) {
    (spec.is_template ? templates_ : by_name_).emplace(spec.name, &spec);
    add_namespaces(attribute_namespaces_, moved_attribute_namespaces_, kept_attribute_namespaces, spec.name,
                   spec.is_template, spec.deprecation.moved());
  }
  for (const MetricSpec& spec : metrics_) {
    metrics_by_name_.emplace(spec.name, &spec);
    add_namespaces(metric_namespaces_, moved_metric_namespaces_, kept_metric_namespaces, spec.name, false,
                   spec.deprecation.moved());
  }
  // A namespace that holds any name not moved leaves the moved set. What remains are the
  // namespaces whose names all moved.
  for (const std::string& ns : kept_attribute_namespaces) moved_attribute_namespaces_.erase(ns);
  for (const std::string& ns : kept_metric_namespaces) moved_metric_namespaces_.erase(ns);
}

const AttributeSpec* Registry::FindAttribute(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

const AttributeSpec* Registry::FindTemplate(std::string_view name) const {
  if (templates_.empty()) return nullptr;
  // The key after the prefix must not be empty: "http.request.header." is no instance.
  for (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
    // A dot at the very end would leave an empty key, so it is skipped and the search goes on. For
    // "shop.request.header." only "shop.request" and "shop" are tried.
    if (dot + 1 == name.size()) continue;
    auto it = templates_.find(name.substr(0, dot));
    if (it != templates_.end()) return it->second;
  }
  return nullptr;
}

std::string_view Registry::LongestPrefixIn(const NameSet& set, std::string_view name) {
  // Tries prefixes from the longest down, cutting at each dot from the right: "shop.cart.size"
  // tries "shop.cart", then "shop". A name without a dot, or whose only dot is at position 0,
  // yields empty. The returned view points into the set, which does not change after BuildIndexes.
  for (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0; dot = name.rfind('.', dot - 1)) {
    auto it = set.find(name.substr(0, dot));
    if (it != set.end()) return *it;
  }
  return {};
}

std::string_view Registry::AttributeNamespaceOf(std::string_view name) const {
  return LongestPrefixIn(attribute_namespaces_, name);
}

const MetricSpec* Registry::FindMetric(std::string_view name) const {
  auto it = metrics_by_name_.find(name);
  return it == metrics_by_name_.end() ? nullptr : it->second;
}

std::string_view Registry::MetricNamespaceOf(std::string_view name) const {
  return LongestPrefixIn(metric_namespaces_, name);
}

}  // namespace kelvra::weaver
