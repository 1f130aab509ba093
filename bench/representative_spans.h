#pragma once
// The representative span of our benchmarks and load runs: 10 attributes of
// mixed types, 2 events, a resource of 6 attributes shared by the batch.

#include <vector>

#include "records/records.h"

namespace kelvra::otlp {

std::vector<records::Span> RepresentativeSpans(int count);
// The resource and scope of the representative records of every signal.
records::Resource RepresentativeResource();
records::Scope RepresentativeScope();

}  // namespace kelvra::otlp
