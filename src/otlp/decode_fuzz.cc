// libFuzzer target for the six decoders. The first input byte picks the
// decoder; the rest is the request. Whatever decodes must encode and decode
// again to the same number of records. Protobuf traces and logs are also
// decoded into records that held other data, which must change nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "otlp/decode.h"
#include "otlp/encode.h"
#include "store/records_json.h"

namespace {

template <typename Result, typename Encode, typename Decode>
void CheckRoundTrip(const Result& first, Encode encode, Decode decode) {
  if (!first.ok()) return;
  auto again = decode(encode(*first));
  if (!again.ok() || again->size() != first->size()) std::abort();
}

// Decoding into records that held other data must give what a fresh decode
// gave. The records of a first decode are handed back in reverse, so each
// is refilled from another record of the input. Nothing outlives the input:
// state kept across inputs would set off the fuzzer's leak checks.
template <typename Result, typename Decode>
void CheckReuse(std::string_view input, const Result& fresh, Decode decode) {
  if (!fresh.ok()) return;
  auto first = decode(input, nullptr);
  if (!first.ok()) std::abort();
  auto leftovers = std::move(*first);
  std::reverse(leftovers.begin(), leftovers.end());
  auto reused = decode(input, &leftovers);
  if (!reused.ok() || kelvra::store::RecordsJson(*reused) != kelvra::store::RecordsJson(*fresh)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvra::otlp;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: {
      auto spans = DecodeTracesProto(input);
      CheckRoundTrip(spans, EncodeTracesProto, [](std::string_view r) { return DecodeTracesProto(r); });
      CheckReuse(input, spans, DecodeTracesProto);
      break;
    }
    case 1: CheckRoundTrip(DecodeMetricsProto(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 2: {
      auto logs = DecodeLogsProto(input);
      CheckRoundTrip(logs, EncodeLogsProto, [](std::string_view r) { return DecodeLogsProto(r); });
      CheckReuse(input, logs, DecodeLogsProto);
      break;
    }
    case 3:
      CheckRoundTrip(DecodeTracesJson(input), EncodeTracesProto, [](std::string_view r) { return DecodeTracesProto(r); });
      break;
    case 4: CheckRoundTrip(DecodeMetricsJson(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 5:
      CheckRoundTrip(DecodeLogsJson(input), EncodeLogsProto, [](std::string_view r) { return DecodeLogsProto(r); });
      break;
  }
  return 0;
}
