#pragma once
// Representative spans (representative_spans.h) as an OTLP/JSON exporter
// sends them: one resource and scope entry, hex ids, 64-bit integers as
// strings, enums as numbers.

#include <string>
#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

// Writes the attribute kinds the representative records use.
std::string RepresentativeSpansJson(const std::vector<records::Span>& spans);

}  // namespace kelvra::otlp
