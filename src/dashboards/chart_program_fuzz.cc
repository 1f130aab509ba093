// libFuzzer target for the chart program parser: the input is one program
// text. Whatever it holds, parsing must not fail, must find a metric exactly
// when it reports no error, and every filter value it keeps must be a usable
// value that the text itself contains.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dashboards/chart_program.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kelvra::dashboards::ParsedQuery q = kelvra::dashboards::ParseProgramText(text);
  if (q.parse_error.empty() == q.metric_name.empty()) {
    // A metric without an error, or an error with no metric, except the
    // limits, which keep the metric they found.
    if (!(q.parse_error == kelvra::dashboards::kTooManyConditions && !q.metric_name.empty())) std::abort();
  }
  for (const auto* map : {&q.filters, &q.negated_filters}) {
    for (const auto& [key, values] : *map) {
      if (key.empty() || text.find(key) == std::string_view::npos) std::abort();
      for (const std::string& v : values) {
        if (v.empty() || v.find("${") != std::string::npos || text.find(v) == std::string_view::npos) std::abort();
      }
    }
  }
  std::string out;
  kelvra::json::Writer w(out);
  kelvra::dashboards::WriteJson(w, q);
  return 0;
}
