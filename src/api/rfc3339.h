#pragma once
// Reads a point in time written in RFC 3339 form:
// "2006-01-02T15:04:05Z", with optional fractional seconds of one to nine
// digits and a zone that is "Z" or a numeric offset "+hh:mm" / "-hh:mm".
// A date alone, a missing zone or an impossible date or time is refused.

#include <optional>
#include <string_view>

#include "base/timestamp.h"

namespace kelvra::api {

// Times beyond the range of Timestamp (before 1677 or after 2262) are clamped
// to its first or last representable nanosecond, so comparisons against
// stored telemetry keep their sense.
std::optional<Timestamp> ParseRfc3339(std::string_view text);

}  // namespace kelvra::api
