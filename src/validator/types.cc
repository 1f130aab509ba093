/*
 * Orders severity texts for comparison: any unknown text, including the empty one, ranks below all
 * three.
 */
#include "validator/types.h"

namespace kelvra::validator {

int SeverityRank(std::string_view severity) {
  if (severity == kSeverityViolation) return 3;
  if (severity == kSeverityImprovement) return 2;
  if (severity == kSeverityInformation) return 1;
  return 0;
}

}  // namespace kelvra::validator
