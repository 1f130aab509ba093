#include "query/compact_trace_json.h"

#include <cstdint>
#include <vector>

#include "genai/json.h"
#include "query/json.h"
#include "records/records_json.h"

namespace kelvra::query {
namespace {

bool SameAttributes(const records::AttributeMap& a, const records::AttributeMap& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

bool SameResource(const records::Resource& a, const records::Resource& b) {
  return a.service_name == b.service_name && a.schema_url == b.schema_url && SameAttributes(a.attributes, b.attributes);
}

bool SameScope(const records::Scope& a, const records::Scope& b) {
  return a.name == b.name && a.version == b.version && a.schema_url == b.schema_url;
}

// Values looked among for a match; a trace comes from a few processes and
// libraries, and the search must stay cheap for one that does not.
constexpr size_t kSearchedValues = 256;

// The values of one kind, in order of first use, and the position of each
// span's own. A span's value is mostly the one before it, else one of the
// newest kSearchedValues; otherwise it is added (again).
template <typename T, typename Same>
std::vector<int64_t> IndexDistinct(const std::vector<records::Span>& spans, T records::Span::*member, Same same,
                                   std::vector<const T*>& distinct) {
  std::vector<int64_t> index;
  index.reserve(spans.size());
  int64_t last = -1;
  for (const records::Span& span : spans) {
    const T& value = span.*member;
    if (last < 0 || !same(*distinct[static_cast<size_t>(last)], value)) {
      last = -1;
      const size_t first = distinct.size() > kSearchedValues ? distinct.size() - kSearchedValues : 0;
      for (size_t i = first; i < distinct.size(); ++i) {
        if (same(*distinct[i], value)) {
          last = static_cast<int64_t>(i);
          break;
        }
      }
      if (last < 0) {
        last = static_cast<int64_t>(distinct.size());
        distinct.push_back(&value);
      }
    }
    index.push_back(last);
  }
  return index;
}

template <typename T>
void WriteAll(json::Writer& w, const std::vector<const T*>& values) {
  w.BeginArray();
  for (const T* value : values) records::WriteJson(w, *value);
  w.EndArray();
}

}  // namespace

void WriteCompactJson(json::Writer& w, const TraceDetail& detail) {
  std::vector<const records::Resource*> resources;
  std::vector<const records::Scope*> scopes;
  const std::vector<int64_t> resource_index =
      IndexDistinct(detail.spans, &records::Span::resource, SameResource, resources);
  const std::vector<int64_t> scope_index = IndexDistinct(detail.spans, &records::Span::scope, SameScope, scopes);

  w.BeginObject();
  WriteHeadMembers(w, detail);
  w.Key("resources");
  WriteAll(w, resources);
  w.Key("scopes");
  WriteAll(w, scopes);
  w.Key("spans");
  w.BeginArray();
  for (size_t i = 0; i < detail.spans.size(); ++i) {
    w.BeginObject();
    records::WriteOwnMembers(w, detail.spans[i]);
    w.Field("resourceIndex", resource_index[i]);
    w.Field("scopeIndex", scope_index[i]);
    w.EndObject();
  }
  w.EndArray();
  if (detail.genai) {
    w.Key("genAI");
    genai::WriteJson(w, *detail.genai);
  }
  w.EndObject();
}

}  // namespace kelvra::query
