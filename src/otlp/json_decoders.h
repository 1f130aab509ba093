#pragma once
// The two OTLP/JSON readers behind the Decode*Json functions of decode.h.
// The single-pass reader (json_stream.h) decodes ordinary requests without
// building a tree; it returns false on anything else, leaving `out` with
// whatever it had read, and the tree reader (json_common.h), which handles
// every request and words every error, decodes them. Exposed so that tests
// can hold the two to the same results.

#include <string_view>
#include <vector>

#include "base/status.h"
#include "records/records.h"

namespace kelvra::otlp {

bool DecodeTracesJsonStream(std::string_view request, std::vector<records::Span>* reuse,
                            std::vector<records::Span>& out);
bool DecodeLogsJsonStream(std::string_view request, std::vector<records::LogRecord>* reuse,
                          std::vector<records::LogRecord>& out);

StatusOr<std::vector<records::Span>> DecodeTracesJsonTree(std::string_view request, std::vector<records::Span>* reuse);
StatusOr<std::vector<records::LogRecord>> DecodeLogsJsonTree(std::string_view request,
                                                             std::vector<records::LogRecord>* reuse);

}  // namespace kelvra::otlp
