#include "otlp/record_refill.h"

#include <atomic>

#include "base/reuse.h"
#include "otlp/body_text.h"
#include "otlp/convert.h"

namespace kelvra::otlp {

void AssignContext(const records::Resource& resource, const records::Scope& scope, records::Resource& resource_out,
                   records::Scope& scope_out) {
  AssignReusing(resource_out.service_name, resource.service_name);
  resource_out.attributes = resource.attributes;
  AssignReusing(resource_out.schema_url, resource.schema_url);
  AssignReusing(scope_out.name, scope.name);
  AssignReusing(scope_out.version, scope.version);
  AssignReusing(scope_out.schema_url, scope.schema_url);
}

namespace {

// ThreadSanitizer does not model std::atomic_thread_fence, so it would report
// every refill below as a race with the last reader's copy. Under it, maps
// are rebuilt instead, and the race checks cover everything else.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRefillMapsInPlace = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRefillMapsInPlace = false;
#else
constexpr bool kRefillMapsInPlace = true;
#endif
#else
constexpr bool kRefillMapsInPlace = true;
#endif

}  // namespace

void BuildAttributesInto(json::ObjectBuilder& builder, json::AttributeMap& slot) {
  if (builder.empty()) {
    json::Object none = builder.Build();  // leaves the builder ready for the next map
    slot = ShareAttributes(std::move(none));
    return;
  }
  // A use count of one means this record is the map's only owner, and no
  // other thread can gain a reference through it. The fence pairs with the
  // release of the last other owner's reference, so its reads are over.
  if (kRefillMapsInPlace && slot && slot.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    // Maps are made non-const (see MakeAttributes), so refilling is sound.
    builder.BuildInto(const_cast<json::Object&>(*slot));
    return;
  }
  slot = json::MakeAttributes(builder.Build());
}

void ClearForReuse(records::Span& span) {
  span.trace_id.clear();
  span.span_id.clear();
  span.parent_span_id.clear();
  span.name.clear();
  span.status.message.clear();
  span.owner_conn_id.clear();
  span.genai = records::LazyFlag();
}

void ClearForReuse(records::LogRecord& record) {
  record.id.clear();
  record.severity_number = 0;
  record.severity_text.clear();
  record.trace_id.clear();
  record.span_id.clear();
  record.owner_conn_id.clear();
}

void AssignLogBody(json::Value& body, bool set, std::string& out) {
  if (!set) body = nullptr;
  if (body.IsString()) {
    AssignReusing(out, body.AsString());  // the common case, without a temporary
  } else {
    out = ValueString(body);
  }
}

}  // namespace kelvra::otlp
