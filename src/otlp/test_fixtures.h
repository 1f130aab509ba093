#pragma once
// One representative request per signal, in protobuf and in OTLP/JSON with
// the same content, so both decoders can be held to the same records.

#include <string>

namespace kelvra::otlp::testing {

inline constexpr uint64_t kT0 = 1700000000000000000;  // 2023-11-14T22:13:20Z
inline constexpr uint64_t kT1 = 1700000001000000000;
inline constexpr uint64_t kT2 = 1700000002000000000;

// Resource {service.name "checkout", host.name "h1"}; span "GET /cart" with
// every field set (mixed attributes incl. bytes, nested values, an empty
// value and a repeated key; two events; one link; status ERROR "boom"); span
// "child" with an all-zero parent id, no attributes and no status.
std::string TraceRequestProto();
std::string TraceRequestJson();

// Resource {service.name "svc"}; metrics g (gauge: int 7 and double 2.5),
// s (delta monotonic sum), s2 (sum without temporality), h (cumulative
// histogram, two points), e (delta exponential histogram), q (summary) and
// none (no data).
std::string MetricsRequestProto();
std::string MetricsRequestJson();

// Resource {service.name 7 (an integer)}; six log records: a full one; one
// without time (observed time set) and a double body; bytes, key-value list
// and integer bodies; an empty record.
std::string LogsRequestProto();
std::string LogsRequestJson();

}  // namespace kelvra::otlp::testing
