/*
 * Implements the Rules checks plus the helpers that quote values and build advice messages.
 * Resolve finds the registry definition of a name. CheckAttribute passes it to CheckValue (type,
 * then enum membership) and then to CheckName (deprecation, stability, unknown or badly formed
 * names), and afterwards stamps the value pointer on every piece of advice that call added.
 * CheckResource and CheckMetric are separate entry points. Every method is const, reads only the
 * Registry held by reference, and only appends to the caller's vector.
 */
#include "weaver/rules.h"

#include <algorithm>

#include "base/strings.h"

namespace kelvra::weaver {
namespace {

// These limits bound every quoted text, list, map and nesting level in Quoted, WriteQuoted and Q;
// the header promises 1 KiB, 64 entries and 4 levels, so change both together.
constexpr size_t kMaxQuotedText = 1024;
constexpr size_t kMaxQuotedItems = 64;
constexpr int kMaxQuotedDepth = 4;
// Enum members named in a message; the rest are summarised.
constexpr size_t kMaxListedMembers = 12;

using Type = json::Value::Type;

// depth counts container levels from 0. A container reached at depth 4 comes back empty but keeps
// its kind, so four levels keep their contents and a fifth nested array shows as []. Strings are
// cut and other scalars are copied as they are.
json::Value Quoted(const json::Value& v, int depth) {
  switch (v.type()) {
    case Type::kString: return json::Value(CutText(v.AsString(), kMaxQuotedText));
    case Type::kArray: {
      json::Array out;
      // The empty json::Array converts to a json::Value, so the element is still present, as an
      // empty list.
      if (depth >= kMaxQuotedDepth) return out;
      const size_t n = std::min(v.AsArray().size(), kMaxQuotedItems);
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) out.push_back(Quoted(v.AsArray()[i], depth + 1));
      return out;
    }
    case Type::kObject: {
      json::Object out;
      if (depth >= kMaxQuotedDepth) return out;
      size_t n = 0;
      for (const auto& [key, value] : v.AsObject()) {
        // The post-increment lets entries 1 to 64 through and breaks on the 65th. Keys are cut
        // like string values.
        if (n++ == kMaxQuotedItems) break;
        out.Set(std::string(CutText(key, kMaxQuotedText)), Quoted(value, depth + 1));
      }
      return out;
    }
    default: return v;
  }
}

// Streams exactly the shape Quoted builds. Keep the two switches in step, or written samples and
// built advice will quote the same value differently.
void WriteQuoted(json::Writer& w, const json::Value& v, int depth) {
  switch (v.type()) {
    case Type::kString: w.String(CutText(v.AsString(), kMaxQuotedText)); return;
    case Type::kArray: {
      w.BeginArray();
      if (depth < kMaxQuotedDepth) {
        const size_t n = std::min(v.AsArray().size(), kMaxQuotedItems);
        for (size_t i = 0; i < n; ++i) WriteQuoted(w, v.AsArray()[i], depth + 1);
      }
      w.EndArray();
      return;
    }
    case Type::kObject: {
      w.BeginObject();
      if (depth < kMaxQuotedDepth) {
        size_t n = 0;
        for (const auto& [key, value] : v.AsObject()) {
          if (n++ == kMaxQuotedItems) break;
          w.Key(CutText(key, kMaxQuotedText));
          WriteQuoted(w, value, depth + 1);
        }
      }
      w.EndObject();
      return;
    }
    default: w.Write(v);
  }
}

// kDouble accepts any number, integers included, as the header allows. Kinds without a case (kAny,
// array kinds) accept anything.
bool ScalarMatches(ValueKind kind, const json::Value& v) {
  switch (kind) {
    case ValueKind::kString: return v.IsString();
    case ValueKind::kInt: return v.IsInt();
    case ValueKind::kDouble: return v.IsNumber();
    case ValueKind::kBoolean: return v.IsBool();
    default: return true;
  }
}

// Any non-array kind maps to kAny, which ScalarMatches accepts unconditionally.
ValueKind ElementKind(ValueKind array_kind) {
  switch (array_kind) {
    case ValueKind::kStringArray: return ValueKind::kString;
    case ValueKind::kIntArray: return ValueKind::kInt;
    case ValueKind::kDoubleArray: return ValueKind::kDouble;
    case ValueKind::kBooleanArray: return ValueKind::kBoolean;
    default: return ValueKind::kAny;
  }
}

bool IsArrayKind(ValueKind kind) {
  return kind == ValueKind::kStringArray || kind == ValueKind::kIntArray || kind == ValueKind::kDoubleArray ||
         kind == ValueKind::kBooleanArray;
}

// Null and kAny always pass. An array kind needs an actual array whose every element matches.
// std::all_of is true on an empty range, so [] passes as any array kind.
bool TypeMatches(ValueKind kind, const json::Value& v) {
  if (kind == ValueKind::kAny || v.IsNull()) return true;
  if (!IsArrayKind(kind)) return ScalarMatches(kind, v);
  if (!v.IsArray()) return false;
  const ValueKind element = ElementKind(kind);
  return std::all_of(v.AsArray().begin(), v.AsArray().end(),
                     [element](const json::Value& e) { return ScalarMatches(element, e); });
}

// Used only to name a sent value in messages. Null and any type without a case read as "empty".
std::string_view ScalarTypeName(const json::Value& v) {
  switch (v.type()) {
    case Type::kString: return "string";
    case Type::kInt: return "int";
    case Type::kDouble: return "double";
    case Type::kBool: return "boolean";
    case Type::kObject: return "map";
    case Type::kArray: return "array";
    default: return "empty";
  }
}

// "string", "int[]", "array of mixed types", ...
std::string TypeNameOf(const json::Value& v) {
  // Examples: [1,2] gives "int[]", [1,"a"] gives "array of mixed types", and [[1]] gives
  // "array[]", since nested arrays are named only as "array".
  if (!v.IsArray()) return std::string(ScalarTypeName(v));
  const json::Array& items = v.AsArray();
  if (items.empty()) return "empty array";
  const std::string_view first = ScalarTypeName(items.front());
  for (const json::Value& item : items) {
    if (ScalarTypeName(item) != first) return "array of mixed types";
  }
  return std::string(first) + "[]";
}

// The text that enum members are compared with; empty optional-like flag
// when the value has the wrong kind for the enum.
bool EnumText(const AttributeSpec& spec, const json::Value& v, std::string& text) {
  // Int enums compare the decimal text of the value, so 7 is matched against the member "7". A
  // double such as 7.0 is the wrong kind and returns false, leaving text untouched.
  if (spec.kind == ValueKind::kInt) {
    if (!v.IsInt()) return false;
    text = std::to_string(v.AsInt());
    return true;
  }
  if (!v.IsString()) return false;
  text = v.AsString();
  return true;
}

// An enum whose members are only placeholders ("_OTHER") lists no real
// values: any value is expected.
bool IsOpenEnum(const AttributeSpec& spec) {
  // std::all_of on an empty member list is true, so an enum without members is also treated as
  // open.
  return std::all_of(spec.members.begin(), spec.members.end(),
                     [](const EnumMember& m) { return StartsWith(m.value, "_"); });
}

// Exact, case-sensitive comparison. Any other stability text, including unrecognised ones, counts
// as stable.
bool IsUnstable(std::string_view stability) {
  return stability == "development" || stability == "experimental" || stability == "alpha";
}

// A unit that is only an annotation ("{request}") counts the same as "1",
// and "1" the same as no unit.
bool UnitsAgree(std::string_view expected, std::string_view sent) {
  // Examples: "{request}" and "1" agree, "" and "{packet}" agree, "ms" and "s" do not. A lone "{"
  // is not an annotation because it is shorter than two characters.
  if (expected == sent) return true;
  const auto annotation = [](std::string_view u) { return u.size() >= 2 && u.front() == '{' && u.back() == '}'; };
  const auto dimensionless = [&](std::string_view u) { return u.empty() || u == "1" || annotation(u); };
  return dimensionless(expected) && dimensionless(sent);
}

// Cuts to 1024 bytes before adding the quotes. Quote characters inside the text are left as they
// are.
std::string Q(std::string_view s) { return "'" + std::string(CutText(s, kMaxQuotedText)) + "'"; }

// A suggestion for a name that breaks the naming rules; empty when none.
std::string SuggestName(std::string_view name) {
  // Only lower-cases ASCII letters and maps space and '-' to '_'; every other character is kept.
  // "HTTP Method" becomes "http_method", while "a..b" stays malformed and yields no suggestion.
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ' || c == '-') {
      out += '_';
    } else {
      out += c;
    }
  }
  return IsWellFormedAttributeName(out) ? out : std::string();
}

// A rename names the target. Otherwise the trimmed note loses all trailing dots and spaces and
// gets exactly one period, so "Use x instead.." becomes "Use x instead.".
std::string DeprecationText(const Deprecation& d) {
  if (d.reason == "renamed") return "send " + Q(d.renamed_to) + " instead.";
  std::string note(TrimSpace(d.note));
  while (!note.empty() && (note.back() == '.' || note.back() == ' ')) note.pop_back();
  if (note.empty()) return "stop sending it; it has no replacement.";
  return note + ".";
}

}  // namespace

// Reached only for a value outside the three enumerators, for example one made by a cast.
std::string_view AdviceLevelName(AdviceLevel level) {
  switch (level) {
    case AdviceLevel::kViolation: return "violation";
    case AdviceLevel::kImprovement: return "improvement";
    case AdviceLevel::kInformation: return "information";
  }
  return "information";
}

// Backs up from byte `limit` while that byte is a UTF-8 continuation byte (10xxxxxx), so the cut
// lands before a lead byte. For "a", C3 A9, "b" with limit 2, byte 2 is A9, end drops to 1 and the
// result is "a". The result views s, so s must outlive it.
std::string_view CutText(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

json::Value QuotedValue(const json::Value& value) { return Quoted(value, 0); }
void WriteQuotedValue(json::Writer& w, const json::Value& value) { WriteQuoted(w, value, 0); }

// segment_start is true right after a dot. A second dot ("a..b"), a '_' opening a segment ("a._b")
// and a trailing dot ("a.") are all rejected. Inner runs such as "a__b", and segments starting
// with a digit ("a.1b"), pass.
bool IsWellFormedAttributeName(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  bool segment_start = false;
  for (char c : name) {
    const bool lower_or_digit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '.') {
      if (segment_start) return false;  // an empty segment
      segment_start = true;
    } else if (lower_or_digit) {
      segment_start = false;
    } else if (c == '_') {
      if (segment_start) return false;  // a segment starts with a letter or digit
    } else {
      return false;
    }
  }
  return !segment_start;
}

// Any other type is returned unchanged as a view into point.type.
std::string_view InstrumentOf(const records::MetricDataPoint& point) {
  if (point.type == "sum") return point.is_monotonic ? "counter" : "updowncounter";
  if (point.type == "histogram" || point.type == "exponential_histogram") return "histogram";
  return point.type;
}

// An exact registry attribute takes precedence over a template with the same prefix.
const AttributeSpec* Rules::Resolve(std::string_view name) const {
  if (const AttributeSpec* spec = registry_.FindAttribute(name)) return spec;
  return registry_.FindTemplate(name);
}

void Rules::CheckValue(const AttributeSpec* spec, std::string_view name, const json::Value& value,
                       std::vector<Advice>& out) const {
  // A null spec yields no value advice, because an unknown name has no type to compare. A
  // deprecated spec also yields none, because CheckName reports the deprecation instead.
  if (spec == nullptr || spec->deprecation.deprecated()) return;
  // Returning after a type mismatch keeps the enum check from running on a value of the wrong
  // type.
  if (!TypeMatches(spec->kind, value)) {
    const std::string expected(ValueKindName(spec->kind));
    Advice& a = out.emplace_back();
    a.id = "type_mismatch";
    a.level = AdviceLevel::kViolation;
    a.message = "Attribute " + Q(name) + " has a " + TypeNameOf(value) + " value, but the registry defines it as " +
                expected + "; send it as " + expected + ".";
    a.attribute_name = name;
    a.context.Set("expected_type", expected);
    return;
  }
  // A definition kept in another registry now may have evolved there: only
  // its type is held against the value.
  if (spec->deprecation.moved() || !spec->is_enum || value.IsNull() || IsOpenEnum(*spec)) return;
  // listed requires both a value of the enum's kind and an exact, case-sensitive match with a
  // member.
  std::string text;
  const bool listed = EnumText(*spec, value, text) && std::any_of(spec->members.begin(), spec->members.end(),
                                                                  [&](const EnumMember& m) { return m.value == text; });
  if (listed) return;
  std::string members;
  bool has_other = false;
  const EnumMember* same_but_case = nullptr;
  size_t named = 0;
  // _OTHER and deprecated members are left out of the list but still count for the
  // case-insensitive match, where the first match wins. named counts every listable member, so 15
  // of them give 12 names followed by " and 3 more".
  for (const EnumMember& m : spec->members) {
    if (m.value == "_OTHER") has_other = true;
    if (!same_but_case && EqualFoldAscii(m.value, text)) same_but_case = &m;
    if (m.deprecated || m.value == "_OTHER") continue;
    if (named++ < kMaxListedMembers) members += (members.empty() ? "" : ", ") + m.value;
  }
  if (named > kMaxListedMembers) members += StrFormat(" and %zu more", named - kMaxListedMembers);
  Advice& a = out.emplace_back();
  a.id = "unknown_enum_value";
  a.level = AdviceLevel::kInformation;
  // A case-only difference is reported in place of the member list.
  if (same_but_case) {
    a.message = "Value " + Q(text) + " of attribute " + Q(name) + " differs from the registry value " +
                Q(same_but_case->value) + " only in letter case; send " + Q(same_but_case->value) + ".";
  } else {
    a.message = "Value " + Q(text) + " of attribute " + Q(name) + " is not one of its registry values (" + members +
                "); " +
                (has_other ? "send a listed value, or '_OTHER' when none fits." : "use a listed value when one fits.");
  }
  a.attribute_name = name;
}

void Rules::CheckName(const AttributeSpec* spec, std::string_view name, AttributeSite site,
                      std::vector<Advice>& out) const {
  // With a definition, only deprecation or instability is reported, and name form is never
  // checked. Resources skip the stability note, and moved definitions skip it as well.
  if (spec != nullptr) {
    if (spec->deprecation.deprecated()) {
      Advice& a = out.emplace_back();
      a.id = "deprecated_attribute";
      a.level = AdviceLevel::kViolation;
      a.message = "Attribute " + Q(name) + " is deprecated: " + DeprecationText(spec->deprecation);
      a.attribute_name = name;
      a.context.Set("deprecation_reason", spec->deprecation.reason);
      if (!spec->deprecation.renamed_to.empty()) a.context.Set("replacement", spec->deprecation.renamed_to);
    } else if (!spec->deprecation.moved() && site != AttributeSite::kResource && IsUnstable(spec->stability)) {
      Advice& a = out.emplace_back();
      a.id = "unstable_attribute";
      a.level = AdviceLevel::kInformation;
      a.message = "Attribute " + Q(name) + " is at stability '" + spec->stability +
                  "' in the registry; its name or meaning may still change, so expect to follow renames when you "
                  "upgrade.";
      a.attribute_name = name;
      a.context.Set("stability", spec->stability);
    }
    return;
  }
  // Unknown names are checked for form first, so a malformed name never reaches the namespace
  // classification.
  if (!IsWellFormedAttributeName(name)) {
    const std::string suggestion = SuggestName(name);
    Advice& a = out.emplace_back();
    a.id = "invalid_attribute_name";
    a.level = AdviceLevel::kImprovement;
    a.message = "Attribute name " + Q(name) +
                " breaks the naming rules (lower case, namespaces separated by dots, words joined by '_', no "
                "spaces); rename it" +
                (suggestion.empty() ? std::string(".") : ", for example to " + Q(suggestion) + ".");
    a.attribute_name = name;
    return;
  }
  // An empty namespace falls through to custom_attribute.
  const std::string_view ns = registry_.AttributeNamespaceOf(name);
  Advice& a = out.emplace_back();
  a.attribute_name = name;
  if (!ns.empty() && registry_.IsMovedAttributeNamespace(ns)) {
    a.id = "unknown_attribute";
    a.level = AdviceLevel::kInformation;
    a.message = "Attribute " + Q(name) + " is not in this registry; the " + Q(ns) +
                " conventions are now kept in a registry of their own, so check the name against that one.";
    a.context.Set("namespace", std::string(ns));
  } else if (!ns.empty()) {
    a.id = "unknown_attribute";
    a.level = AdviceLevel::kImprovement;
    a.message = "Attribute " + Q(name) + " is not in the registry, although " + Q(ns) +
                " is a registry namespace; check the name for a typo, or put your own attributes under a namespace "
                "of your own.";
    a.context.Set("namespace", std::string(ns));
  } else {
    a.id = "custom_attribute";
    a.level = AdviceLevel::kInformation;
    a.message = "Attribute " + Q(name) +
                " is not in the registry and outside its namespaces: fine for your own data, but use a registry "
                "attribute where one fits.";
  }
}

void Rules::CheckAttribute(std::string_view name, const json::Value& value, AttributeSite site,
                           std::vector<Advice>& out) const {
  // first marks where this call's advice begins, so earlier entries keep their own value pointers.
  // The stored pointer refers to the caller's value, which must outlive the advice.
  const size_t first = out.size();
  const AttributeSpec* spec = Resolve(name);
  CheckValue(spec, name, value, out);
  CheckName(spec, name, site, out);
  for (size_t i = first; i < out.size(); ++i) out[i].attribute_value = &value;
}

void Rules::CheckResource(const json::AttributeMap& attributes, std::vector<Advice>& out) const {
  // A null map counts as no service.name. A present service.name passes unless it is a string that
  // is blank after trimming; values that are not strings are accepted here.
  const json::Value* service = attributes ? attributes->Find("service.name") : nullptr;
  if (service && !(service->IsString() && TrimSpace(service->AsString()).empty())) return;
  Advice& a = out.emplace_back();
  a.id = "missing_service_name";
  a.level = AdviceLevel::kViolation;
  a.message = std::string(service ? "The resource's 'service.name' is empty" : "The resource has no 'service.name'") +
              "; set it (for example with OTEL_SERVICE_NAME) so that its telemetry is attributed to your service.";
  a.attribute_name = "service.name";
}

void Rules::CheckMetric(std::string_view name, std::string_view instrument, std::string_view unit,
                        std::vector<Advice>& out) const {
  // Each piece of advice gets its own fresh context object, since an Advice owns its context and
  // may receive further keys.
  const auto context = [&] {
    json::Object c;
    c.Set("metric_name", std::string(name));
    c.Set("instrument", std::string(instrument));
    c.Set("unit", std::string(unit));
    return c;
  };
  const MetricSpec* spec = registry_.FindMetric(name);
  // An unknown metric gets the same three-way namespace split as CheckName and no further checks.
  if (!spec) {
    const std::string_view ns = registry_.MetricNamespaceOf(name);
    Advice& a = out.emplace_back();
    a.context = context();
    if (!ns.empty() && registry_.IsMovedMetricNamespace(ns)) {
      a.id = "unknown_metric";
      a.level = AdviceLevel::kInformation;
      a.message = "Metric " + Q(name) + " is not in this registry; the " + Q(ns) +
                  " conventions are now kept in a registry of their own, so check the name against that one.";
      a.context.Set("namespace", std::string(ns));
    } else if (!ns.empty()) {
      a.id = "unknown_metric";
      a.level = AdviceLevel::kImprovement;
      a.message = "Metric " + Q(name) + " is not in the registry, although " + Q(ns) +
                  " is a registry metric namespace; check the name for a typo, or name your own metrics under a "
                  "namespace of your own.";
      a.context.Set("namespace", std::string(ns));
    } else {
      a.id = "custom_metric";
      a.level = AdviceLevel::kInformation;
      a.message = "Metric " + Q(name) +
                  " is not in the registry and outside its namespaces: fine for your own data, but use a registry "
                  "metric where one fits.";
    }
    return;
  }
  // Returning here skips the instrument and unit checks. Moved metrics are not deprecated, so they
  // continue to both checks.
  if (spec->deprecation.deprecated()) {
    Advice& a = out.emplace_back();
    a.id = "deprecated_metric";
    a.level = AdviceLevel::kViolation;
    a.message = "Metric " + Q(name) + " is deprecated: " + DeprecationText(spec->deprecation);
    a.context = context();
    a.context.Set("deprecation_reason", spec->deprecation.reason);
    if (!spec->deprecation.renamed_to.empty()) a.context.Set("replacement", spec->deprecation.renamed_to);
    return;
  }
  // An empty instrument means the instrument is unknown and is not compared. Otherwise the
  // comparison is an exact string match with the registry instrument.
  if (!instrument.empty() && instrument != spec->instrument) {
    Advice& a = out.emplace_back();
    a.id = "instrument_mismatch";
    a.level = AdviceLevel::kImprovement;
    a.message = "Metric " + Q(name) + " is sent as a " + std::string(instrument) +
                ", but the registry defines it as a " + spec->instrument + "; record it with a " + spec->instrument +
                " instrument.";
    a.context = context();
    a.context.Set("expected_instrument", spec->instrument);
  }
  // Runs independently of the instrument check, so one metric can receive both mismatch advices.
  if (!UnitsAgree(spec->unit, unit)) {
    Advice& a = out.emplace_back();
    a.id = "unit_mismatch";
    a.level = AdviceLevel::kImprovement;
    a.message = "Metric " + Q(name) + " has the unit " + Q(unit) + ", but the registry unit is " + Q(spec->unit) +
                "; record it in " + Q(spec->unit) + " and set that unit.";
    a.context = context();
    a.context.Set("expected_unit", spec->unit);
  }
}

}  // namespace kelvra::weaver
