#pragma once
// The compact JSON form of a trace detail, for readers of large traces: the
// resources and scopes are written once each, in "resources" and "scopes",
// and every span names its own by position ("resourceIndex", "scopeIndex")
// instead of repeating them, and leaves out the trace id (the trace's own).
// (A trace with hundreds of distinct resources may list one twice.)
// A span of this form with its trace id, resource and scope put back is the
// span of the full form (query/json.h), key for key.

#include "json/writer.h"
#include "query/types.h"

namespace kelvra::query {

void WriteCompactJson(json::Writer& w, const TraceDetail& detail);

}  // namespace kelvra::query
