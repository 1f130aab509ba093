// libFuzzer target for the six decoders. The first input byte picks the
// decoder; the rest is the request. Whatever decodes must encode and decode
// again to the same number of records.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "otlp/decode.h"
#include "otlp/encode.h"

namespace {

template <typename Result, typename Encode, typename Decode>
void CheckRoundTrip(const Result& first, Encode encode, Decode decode) {
  if (!first.ok()) return;
  auto again = decode(encode(*first));
  if (!again.ok() || again->size() != first->size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvra::otlp;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: CheckRoundTrip(DecodeTracesProto(input), EncodeTracesProto, DecodeTracesProto); break;
    case 1: CheckRoundTrip(DecodeMetricsProto(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 2: CheckRoundTrip(DecodeLogsProto(input), EncodeLogsProto, DecodeLogsProto); break;
    case 3: CheckRoundTrip(DecodeTracesJson(input), EncodeTracesProto, DecodeTracesProto); break;
    case 4: CheckRoundTrip(DecodeMetricsJson(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 5: CheckRoundTrip(DecodeLogsJson(input), EncodeLogsProto, DecodeLogsProto); break;
  }
  return 0;
}
