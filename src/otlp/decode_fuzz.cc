// libFuzzer target for the six decoders. The first input byte picks the
// decoder; the rest is the request. Whatever decodes must encode and decode
// again to the same number of records. Every decoder also decodes into
// records that held other data, which must change nothing, and the JSON
// decoders' two readers must agree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "otlp/decode.h"
#include "otlp/encode.h"
#include "otlp/json_decoders.h"
#include "records/records_json.h"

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
  if (!reused.ok() || kelvra::records::RecordsJson(*reused) != kelvra::records::RecordsJson(*fresh)) std::abort();
}

// Decodes `input` fresh, checks the round trip through protobuf (decoded
// by `proto`) and the reuse of records.
template <typename Decode, typename Encode, typename ProtoDecode>
void Check(std::string_view input, Decode decode, Encode encode, ProtoDecode proto) {
  auto fresh = decode(input, nullptr);
  CheckRoundTrip(fresh, encode, [&proto](std::string_view r) { return proto(r, nullptr); });
  CheckReuse(input, fresh, decode);
}

// The single-pass JSON reader gives up on what it does not handle; what it
// takes it must decode as the tree reader does.
template <typename Record, typename SinglePass, typename Tree>
void CheckSinglePass(std::string_view input, SinglePass single_pass, Tree tree) {
  std::vector<Record> records;
  if (!single_pass(input, nullptr, records)) return;
  auto expected = tree(input, nullptr);
  if (!expected.ok() || kelvra::records::RecordsJson(records) != kelvra::records::RecordsJson(*expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvra::otlp;
  using kelvra::records::LogRecord;
  using kelvra::records::MetricDataPoint;
  using kelvra::records::Span;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // The decoders, as functions of (request, records to reuse).
  const auto traces_proto = [](std::string_view r, std::vector<Span>* reuse) { return DecodeTracesProto(r, reuse); };
  const auto metrics_proto = [](std::string_view r, std::vector<MetricDataPoint>* reuse) {
    return DecodeMetricsProto(r, reuse);
  };
  const auto logs_proto = [](std::string_view r, std::vector<LogRecord>* reuse) { return DecodeLogsProto(r, reuse); };
  switch (data[0] % 6) {
    case 0: Check(input, traces_proto, EncodeTracesProto, traces_proto); break;
    case 1: Check(input, metrics_proto, EncodeMetricsProto, metrics_proto); break;
    case 2: Check(input, logs_proto, EncodeLogsProto, logs_proto); break;
    case 3:
      Check(
          input, [](std::string_view r, std::vector<Span>* reuse) { return DecodeTracesJson(r, reuse); },
          EncodeTracesProto, traces_proto);
      CheckSinglePass<Span>(input, DecodeTracesJsonStream, DecodeTracesJsonTree);
      break;
    case 4:
      Check(
          input, [](std::string_view r, std::vector<MetricDataPoint>* reuse) { return DecodeMetricsJson(r, reuse); },
          EncodeMetricsProto, metrics_proto);
      break;
    case 5:
      Check(
          input, [](std::string_view r, std::vector<LogRecord>* reuse) { return DecodeLogsJson(r, reuse); },
          EncodeLogsProto, logs_proto);
      CheckSinglePass<LogRecord>(input, DecodeLogsJsonStream, DecodeLogsJsonTree);
      break;
  }
  return 0;
}
