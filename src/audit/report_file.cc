/*
 * Decodes the audit report's JSON text into a ReportFile and then checks that it is a report this
 * code supports. DecodeReportFile parses with a depth limit and reads each known member through
 * Reader, which leaves a field alone when the member is null or absent and fails on a wrong type
 * with the member's path, such as "findings[2].severity"; the first failure ends the decode.
 * ValidateReport then judges the decoded values and returns a message, or an empty string when the
 * report is acceptable.
 */
#include "audit/report_file.h"

#include "base/strings.h"
#include "json/parse.h"

namespace kelvra::audit {
namespace {

// The report is small and written by a tool; deeper nesting is refused.
constexpr size_t kMaxDepth = 64;

// Typed reads of one member; every failure names the member's path.
class Reader {
 public:
  // Null or absent: nothing is read and `out` keeps its value.
  static Status String(const json::Object& o, std::string_view key, const std::string& path, std::string* out) {
    const json::Value* v = o.Find(key);
    if (v == nullptr || v->IsNull()) return Status::Ok();
    if (!v->IsString()) return Expected(path, "a string");
    *out = v->AsString();
    return Status::Ok();
  }

  // A null pointer, not an error, means the list is absent or null, so callers can tell "no list"
  // from a wrong type; the cast gives the null the pointer type the StatusOr holds.
  static StatusOr<const json::Array*> List(const json::Object& o, std::string_view key, const std::string& path) {
    const json::Value* v = o.Find(key);
    if (v == nullptr || v->IsNull()) return static_cast<const json::Array*>(nullptr);
    if (!v->IsArray()) return Expected(path, "a list");
    return &v->AsArray();
  }

  static StatusOr<const json::Object*> Object(const json::Object& o, std::string_view key, const std::string& path) {
    const json::Value* v = o.Find(key);
    if (v == nullptr || v->IsNull()) return static_cast<const json::Object*>(nullptr);
    if (!v->IsObject()) return Expected(path, "an object");
    return &v->AsObject();
  }

  static Status Expected(const std::string& path, const char* what) {
    return Status::Error(path + ": expected " + what);
  }
};

// For example, path "findings" and i = 2 give "findings[2]".
std::string Item(const std::string& path, size_t i) { return StrFormat("%s[%zu]", path.c_str(), i); }

// Each element must be an object (or null); `read` fills one record from it.
template <typename T, typename Fn>
Status ReadObjectList(const json::Object& o, std::string_view key, const std::string& path, std::vector<T>* out,
                      Fn read) {
  StatusOr<const json::Array*> list = Reader::List(o, key, path);
  if (!list.ok()) return list.status();
  if (*list == nullptr) return Status::Ok();
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const json::Value& v = (**list)[i];
    T record;
    if (v.IsObject()) {
      RETURN_IF_ERROR(read(v.AsObject(), Item(path, i), &record));
    } else if (!v.IsNull()) {
      return Reader::Expected(Item(path, i), "an object");
    }
    // A null element still appends a default record, so output positions match the JSON list:
    // [null, {...}] yields two records, the first empty.
    out->push_back(std::move(record));
  }
  return Status::Ok();
}

Status ReadStringList(const json::Object& o, std::string_view key, const std::string& path,
                      std::vector<std::string>* out) {
  StatusOr<const json::Array*> list = Reader::List(o, key, path);
  if (!list.ok()) return list.status();
  if (*list == nullptr) return Status::Ok();
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const json::Value& v = (**list)[i];
    if (v.IsString()) {
      out->push_back(v.AsString());
    } else if (v.IsNull()) {
      // A null entry becomes an empty string, again keeping positions.
      out->emplace_back();
    } else {
      return Reader::Expected(Item(path, i), "a string");
    }
  }
  return Status::Ok();
}

// Lists whose entries may be anything: only whether they are non-empty counts.
StatusOr<bool> NonEmptyList(const json::Object& o, std::string_view key, const std::string& path) {
  StatusOr<const json::Array*> list = Reader::List(o, key, path);
  if (!list.ok()) return list.status();
  // "spans": [] gives false, a list with one entry of any type gives true, and an absent or null
  // list gives false.
  return *list != nullptr && !(*list)->empty();
}

Status ReadMeta(const json::Object& meta, ReportFile* r) {
  struct Field {
    const char* key;
    std::string* out;
  } fields[] = {{"audit_id", &r->audit_id}, {"service_name", &r->service_name}, {"commit", &r->commit},
                {"language", &r->language}, {"framework", &r->framework},       {"date", &r->date},
                {"status", &r->status}};
  for (const Field& f : fields) {
    RETURN_IF_ERROR(Reader::String(meta, f.key, std::string("meta.") + f.key, f.out));
  }
  return Status::Ok();
}

Status ReadInstrumentation(const json::Object& current, ReportFile* r) {
  const std::string base = "current_instrumentation.";
  struct Flag {
    const char* key;
    bool* out;
  } flags[] = {{"spans", &r->has_spans}, {"metrics", &r->has_metrics}, {"logs", &r->has_logs}};
  for (const Flag& f : flags) {
    // A wrong type for spans, metrics or logs returns before incident_readiness is read.
    StatusOr<bool> non_empty = NonEmptyList(current, f.key, base + f.key);
    if (!non_empty.ok()) return non_empty.status();
    *f.out = *non_empty;
  }
  return ReadObjectList(current, "incident_readiness", base + "incident_readiness", &r->readiness,
                        [](const json::Object& o, const std::string& path, ReadinessRow* row) -> Status {
                          RETURN_IF_ERROR(Reader::String(o, "area", path + ".area", &row->area));
                          return Reader::String(o, "status", path + ".status", &row->status);
                        });
}

Status ReadFinding(const json::Object& o, const std::string& path, Finding* f) {
  struct Field {
    const char* key;
    std::string* out;
  } fields[] = {{"id", &f->id},         {"title", &f->title}, {"severity", &f->severity},
                {"status", &f->status}, {"area", &f->area},   {"gap", &f->gap}};
  for (const Field& field : fields) {
    RETURN_IF_ERROR(Reader::String(o, field.key, path + "." + field.key, field.out));
  }
  return Status::Ok();
}

// Read to check their types; their contents are not used.
Status CheckUnusedMembers(const json::Object& top) {
  std::vector<std::string> summary;
  RETURN_IF_ERROR(ReadStringList(top, "summary", "summary", &summary));
  std::vector<int> routes;
  // The routes go into a vector of int only so that each element's method and path are
  // type-checked; the lambda never writes the record.
  return ReadObjectList(top, "routes", "routes", &routes, [](const json::Object& o, const std::string& path, int*) {
    std::string ignored;
    RETURN_IF_ERROR(Reader::String(o, "method", path + ".method", &ignored));
    return Reader::String(o, "path", path + ".path", &ignored);
  });
}

}  // namespace

StatusOr<ReportFile> DecodeReportFile(std::string_view text) {
  StatusOr<json::Value> parsed = json::ParseJson(text, kMaxDepth);
  if (!parsed.ok()) return parsed.status();
  if (!parsed->IsObject()) return Status::Error("the report is not a JSON object");
  const json::Object& top = parsed->AsObject();
  ReportFile r;

  // A present, non-null schema_version must be an integer; when absent, r.schema_version keeps its
  // initial value for ValidateReport to judge.
  if (const json::Value* v = top.Find("schema_version"); v != nullptr && !v->IsNull()) {
    if (!v->IsInt()) return Reader::Expected("schema_version", "an integer");
    r.schema_version = v->AsInt();
  }
  RETURN_IF_ERROR(Reader::String(top, "kind", "kind", &r.kind));

  StatusOr<const json::Object*> meta = Reader::Object(top, "meta", "meta");
  if (!meta.ok()) return meta.status();
  if (*meta != nullptr) {
    RETURN_IF_ERROR(ReadMeta(**meta, &r));
  }
  // Although summary and routes are not used, a wrong type in either fails the whole decode.
  RETURN_IF_ERROR(CheckUnusedMembers(top));

  StatusOr<const json::Object*> current = Reader::Object(top, "current_instrumentation", "current_instrumentation");
  if (!current.ok()) return current.status();
  if (*current != nullptr) {
    RETURN_IF_ERROR(ReadInstrumentation(**current, &r));
  }
  RETURN_IF_ERROR(ReadObjectList(top, "findings", "findings", &r.findings, ReadFinding));

  StatusOr<const json::Array*> anti = Reader::List(top, "anti_patterns", "anti_patterns");
  if (!anti.ok()) return anti.status();
  // anti_patterns is kept as the raw JSON array, so its entries may be of any type.
  if (*anti != nullptr) r.anti_patterns = **anti;
  // The JSON key is the singular "recommendation"; it fills the recommendations list.
  RETURN_IF_ERROR(ReadStringList(top, "recommendation", "recommendation", &r.recommendations));

  // Presence is taken from the object itself because the reads above treat null and absent alike;
  // ValidateReport requires both keys.
  r.has_current_instrumentation_key = top.Contains("current_instrumentation");
  r.has_findings_key = top.Contains("findings");
  return r;
}

std::string ValidateReport(const ReportFile& r) {
  // The checks run in a fixed order and only the first failure is reported; for example kind "x"
  // yields a message naming the quoted kind and "otel-audit".
  if (r.kind.empty()) return "missing kind";
  if (r.kind != "otel-audit") return StrFormat("kind is %s, not \"otel-audit\"", Quote(r.kind).c_str());
  if (r.schema_version <= 0) return "missing schema_version";
  if (r.schema_version > kMaxSchemaVersion) {
    return StrFormat("unsupported schema_version %lld (expected %lld or lower)",
                     static_cast<long long>(r.schema_version), static_cast<long long>(kMaxSchemaVersion));
  }
  // Trimming makes a whitespace-only service name count as missing and lets " Pass " pass the
  // status check.
  if (TrimSpace(r.service_name).empty()) return "missing meta.service_name";
  const std::string_view status = TrimSpace(r.status);
  if (status != "Pass" && status != "Partial" && status != "Blocked") {
    return StrFormat("meta.status is %s, expected Pass, Partial, or Blocked", Quote(r.status).c_str());
  }
  if (!r.has_current_instrumentation_key) return "missing current_instrumentation";
  if (!r.has_findings_key) return "missing findings";
  // An empty string is the only result meaning the report is valid.
  return "";
}

}  // namespace kelvra::audit
