// libFuzzer target for the six decoders. The first input byte picks the
// decoder; the rest is the request. Whatever decodes must encode and decode
// again to the same number of records. Protobuf traces are also decoded into
// the spans left from earlier inputs, which must change nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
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

std::string SpansText(const std::vector<kelvra::store::Span>& spans) {
  std::string out;
  kelvra::json::Writer w(out);
  w.BeginArray();
  for (const kelvra::store::Span& span : spans) kelvra::store::WriteJson(w, span);
  w.EndArray();
  return out;
}

template <typename Result>
void CheckReuse(std::string_view input, const Result& fresh) {
  static std::vector<kelvra::store::Span> leftovers;
  auto reused = kelvra::otlp::DecodeTracesProto(input, &leftovers);
  if (reused.ok() != fresh.ok()) std::abort();
  if (!reused.ok()) return;
  if (SpansText(*reused) != SpansText(*fresh)) std::abort();
  for (auto& span : *reused) leftovers.push_back(std::move(span));
  if (leftovers.size() > 64) leftovers.resize(64);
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
      CheckReuse(input, spans);
      break;
    }
    case 1: CheckRoundTrip(DecodeMetricsProto(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 2: CheckRoundTrip(DecodeLogsProto(input), EncodeLogsProto, DecodeLogsProto); break;
    case 3:
      CheckRoundTrip(DecodeTracesJson(input), EncodeTracesProto, [](std::string_view r) { return DecodeTracesProto(r); });
      break;
    case 4: CheckRoundTrip(DecodeMetricsJson(input), EncodeMetricsProto, DecodeMetricsProto); break;
    case 5: CheckRoundTrip(DecodeLogsJson(input), EncodeLogsProto, DecodeLogsProto); break;
  }
  return 0;
}
