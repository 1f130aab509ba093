/*
 * Decodes the preview spec from JSON text into a SpecFile by hand, checking the type of each
 * member. DecodeSpecFile parses with a nesting limit, reads schemaVersion and generatedAt, then
 * walks groups, dashboards and charts through ForEachObject. ForEachObject passes each reader a
 * path such as groups[0].dashboards[1], so any type error names the exact member. The first error
 * ends the walk and is returned, and the partly filled SpecFile is dropped with it. Members that
 * are absent or null leave their field at its default.
 */
#include "dashboards/spec_file.h"

#include "base/strings.h"
#include "json/parse.h"

namespace kelvra::dashboards {
namespace {

// Caps the nesting depth the parser accepts, so input nested deeper than this fails as a parse
// error instead of being walked.
constexpr size_t kMaxDepth = 64;

Status Expected(const std::string& path, const char* what) { return Status::Error(path + ": expected " + what); }

// Null counts as absent: for example, "label": null leaves the default in place.
const json::Value* Member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.Find(key);
  return v == nullptr || v->IsNull() ? nullptr : v;
}

// Leaves *out untouched when the key is absent or null; the error path is path.key.
Status ReadString(const json::Object& o, std::string_view key, const std::string& path, std::string* out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return Status::Ok();
  if (!v->IsString()) return Expected(path + "." + std::string(key), "a string");
  *out = v->AsString();
  return Status::Ok();
}

// Reads into an optional, so a chart can tell an absent programText or text from an empty one.
Status ReadOptionalString(const json::Object& o, std::string_view key, const std::string& path,
                          std::optional<std::string>* out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return Status::Ok();
  if (!v->IsString()) return Expected(path + "." + std::string(key), "a string");
  *out = v->AsString();
  return Status::Ok();
}

// An empty path means top level, so the error names only the key, as in "schemaVersion: expected
// an integer".
Status ReadInt(const json::Object& o, std::string_view key, const std::string& path, int64_t* out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr) return Status::Ok();
  if (!v->IsInt()) return Expected(path.empty() ? std::string(key) : path + "." + std::string(key), "an integer");
  *out = v->AsInt();
  return Status::Ok();
}

// Calls read(object, path) for each element of the list under `key`.
template <typename Fn>
Status ForEachObject(const json::Object& o, std::string_view key, const std::string& path, Fn read) {
  const std::string list_path = path.empty() ? std::string(key) : path + "." + std::string(key);
  const json::Value* v = Member(o, key);
  if (v == nullptr) return Status::Ok();
  if (!v->IsArray()) return Expected(list_path, "a list");
  // A null element reads as an empty object, so it still adds an entry with all fields at their
  // defaults.
  static const json::Object kEmpty;
  for (size_t i = 0; i < v->AsArray().size(); ++i) {
    const json::Value& item = v->AsArray()[i];
    // Element path, such as groups[0].dashboards[1].charts[2].
    const std::string item_path = StrFormat("%s[%zu]", list_path.c_str(), i);
    if (!item.IsObject() && !item.IsNull()) return Expected(item_path, "an object");
    RETURN_IF_ERROR(read(item.IsObject() ? item.AsObject() : kEmpty, item_path));
  }
  return Status::Ok();
}

// The layout is optional. When it is present, each of its four integers is optional too, and any
// missing one stays 0.
Status ReadChart(const json::Object& o, const std::string& path, SpecChart* c) {
  RETURN_IF_ERROR(ReadString(o, "label", path, &c->label));
  RETURN_IF_ERROR(ReadString(o, "title", path, &c->title));
  RETURN_IF_ERROR(ReadString(o, "chartType", path, &c->chart_type));
  RETURN_IF_ERROR(ReadOptionalString(o, "programText", path, &c->program_text));
  RETURN_IF_ERROR(ReadOptionalString(o, "text", path, &c->text));
  const json::Value* layout = Member(o, "layout");
  if (layout == nullptr) return Status::Ok();
  if (!layout->IsObject()) return Expected(path + ".layout", "an object");
  const std::string lp = path + ".layout";
  const json::Object& l = layout->AsObject();
  RETURN_IF_ERROR(ReadInt(l, "column", lp, &c->layout.column));
  RETURN_IF_ERROR(ReadInt(l, "row", lp, &c->layout.row));
  RETURN_IF_ERROR(ReadInt(l, "width", lp, &c->layout.width));
  return ReadInt(l, "height", lp, &c->layout.height);
}

Status ReadDashboard(const json::Object& o, const std::string& path, SpecDashboard* d) {
  RETURN_IF_ERROR(ReadString(o, "name", path, &d->name));
  RETURN_IF_ERROR(ReadString(o, "description", path, &d->description));
  // Each element appends a chart before reading into it. A failed read stops the walk, and the
  // caller drops the whole spec.
  return ForEachObject(o, "charts", path, [&](const json::Object& c, const std::string& p) {
    d->charts.emplace_back();
    return ReadChart(c, p, &d->charts.back());
  });
}

Status ReadGroup(const json::Object& o, const std::string& path, SpecGroup* g) {
  RETURN_IF_ERROR(ReadString(o, "name", path, &g->name));
  RETURN_IF_ERROR(ReadString(o, "description", path, &g->description));
  return ForEachObject(o, "dashboards", path, [&](const json::Object& d, const std::string& p) {
    g->dashboards.emplace_back();
    return ReadDashboard(d, p, &g->dashboards.back());
  });
}

}  // namespace

// Top-level JSON other than an object is refused before any member is read. schemaVersion is only
// read here, so any integer decodes.
StatusOr<SpecFile> DecodeSpecFile(std::string_view text) {
  StatusOr<json::Value> parsed = json::ParseJson(text, kMaxDepth);
  if (!parsed.ok()) return parsed.status();
  if (!parsed->IsObject()) return Status::Error("the spec is not a JSON object");
  const json::Object& top = parsed->AsObject();
  SpecFile spec;
  RETURN_IF_ERROR(ReadInt(top, "schemaVersion", "", &spec.schema_version));
  if (const json::Value* v = Member(top, "generatedAt")) {
    if (!v->IsString()) return Expected("generatedAt", "a string");
    spec.generated_at = v->AsString();
  }
  Status s = ForEachObject(top, "groups", "", [&](const json::Object& g, const std::string& p) {
    spec.groups.emplace_back();
    return ReadGroup(g, p, &spec.groups.back());
  });
  if (!s.ok()) return s;
  return spec;
}

}  // namespace kelvra::dashboards
