#include "ingest/ingest_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "otlp/decode.h"
#include "otlp/encode.h"
#include "otlp/encode_json.h"
#include "records/records_json.h"
#include "store/store.h"

namespace kelvra::ingest {
namespace {

// Three spans with attributes and events whose texts and value kinds change
// from round to round, as one export request in the given encoding.
std::string RoundRequest(int round, OtlpEncoding encoding = OtlpEncoding::kProtobuf) {
  std::vector<records::Span> spans(3);
  for (int i = 0; i < 3; ++i) {
    records::Span& s = spans[i];
    s.trace_id = StrFormat("%032x", round + 1);
    s.span_id = StrFormat("%016x", round * 10 + i + 1);
    if (i > 0) s.parent_span_id = StrFormat("%016x", round * 10 + 1);
    s.name = StrFormat("round %d span %d with a name that needs the heap", round, i);
    s.kind = records::SpanKind::kClient;
    s.status.code = round % 2 ? records::SpanStatusCode::kError : records::SpanStatusCode::kUnset;
    json::Object attributes;
    attributes.Set("round", int64_t{round});
    if (round % 2) attributes.Set("text", std::string(40 + round, 'x'));
    else attributes.Set("text", json::Array{"a", int64_t{round}});
    s.attributes = json::MakeAttributes(std::move(attributes));
    for (int e = 0; e < round % 3; ++e) {
      json::Object event_attributes;
      event_attributes.Set("step", int64_t{e});
      s.events.push_back(
          {StrFormat("event %d", e), Timestamp::FromUnixNanos(1), json::MakeAttributes(event_attributes)});
    }
    json::Object resource;
    resource.Set("service.name", "svc");
    s.resource = {"svc", json::MakeAttributes(resource), ""};
  }
  if (encoding == OtlpEncoding::kProtobuf) return otlp::EncodeTracesProto(spans);
  std::string request;
  otlp::AppendTracesJson(spans, request);
  return request;
}

StatusOr<std::vector<records::Span>> Decode(std::string_view request, OtlpEncoding encoding) {
  return encoding == OtlpEncoding::kProtobuf ? otlp::DecodeTracesProto(request) : otlp::DecodeTracesJson(request);
}

// Both encodings decode into the spans the store overwrote.
class ReuseTest : public testing::TestWithParam<OtlpEncoding> {};
INSTANTIATE_TEST_SUITE_P(Encodings, ReuseTest, testing::Values(OtlpEncoding::kProtobuf, OtlpEncoding::kJson),
                         [](const testing::TestParamInfo<OtlpEncoding>& info) {
                           return info.param == OtlpEncoding::kProtobuf ? std::string("Protobuf") : std::string("Json");
                         });

// Once the buffer is full, each request is decoded into spans the store
// overwrote earlier. The store must hold exactly what was sent, and spans
// readers copied out (and still hold) must read as they did.
TEST_P(ReuseTest, FullBuffersHoldTheNewSpansAndLeaveReadersCopiesAlone) {
  const OtlpEncoding encoding = GetParam();
  store::Store store(3, std::chrono::nanoseconds(0));
  struct ReaderCopy {
    std::vector<records::Span> spans;
    std::string text;
  };
  std::vector<ReaderCopy> readers;
  for (int round = 0; round < 8; ++round) {
    const std::string request = RoundRequest(round, encoding);
    ASSERT_TRUE(IngestExportRequest(store, Exporters{}, OtlpSignal::kTraces, encoding, request, "").ok());

    auto expected = Decode(request, encoding);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(records::RecordsJson(store.SnapshotSpans()), records::RecordsJson(*expected)) << "round " << round;
    for (const ReaderCopy& reader : readers)
      EXPECT_EQ(records::RecordsJson(reader.spans), reader.text) << "round " << round;
    // Every other round a reader copies the spans and keeps them.
    if (round % 2 == 0) {
      std::vector<records::Span> copy = store.SnapshotSpans();
      std::string text = records::RecordsJson(copy);
      readers.push_back({std::move(copy), std::move(text)});
    }
  }
}

// A writer ingests into a full buffer, so every request reuses overwritten
// spans, while readers copy the spans out and check them at leisure. A
// reader's copy must never change under it: each span's attributes and
// events must still match its name.
TEST_P(ReuseTest, ConcurrencyReadersCopiesStayIntactWhileSpansAreReused) {
  const OtlpEncoding encoding = GetParam();
  store::Store store(6, std::chrono::nanoseconds(0));
  std::vector<std::string> requests;
  for (int round = 0; round < 6; ++round) requests.push_back(RoundRequest(round, encoding));
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> checked{0};

  auto read = [&] {
    while (!stop.load()) {
      const std::vector<records::Span> spans = store.SnapshotSpans();
      for (const records::Span& span : spans) {
        int round = -1;
        int index = -1;
        if (std::sscanf(span.name.c_str(), "round %d span %d", &round, &index) != 2) {
          ++mismatches;
          continue;
        }
        const json::Value* kept = span.attributes ? span.attributes->Find("round") : nullptr;
        const json::Value* text = span.attributes ? span.attributes->Find("text") : nullptr;
        const bool attributes_match = kept != nullptr && kept->IsInt() && kept->AsInt() == round && text != nullptr &&
                                      (round % 2 ? text->IsString() && text->AsString().size() == size_t(40 + round)
                                                 : text->IsArray() && text->AsArray().size() == 2);
        const bool events_match = span.events.size() == size_t(round % 3);
        if (!attributes_match || !events_match) ++mismatches;
        ++checked;
      }
    }
  };
  std::thread reader_a(read);
  std::thread reader_b(read);
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(
        IngestExportRequest(store, Exporters{}, OtlpSignal::kTraces, encoding, requests[i % requests.size()], "").ok());
  }
  stop = true;
  reader_a.join();
  reader_b.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(checked.load(), 0);
}

}  // namespace
}  // namespace kelvra::ingest
