/*
 * Tests the protobuf decoders for OTLP traces, metrics and logs, and the AnyValue decoder under
 * them, on requests built field by field with Msg and the fixture helpers. Cases check how each
 * field and value kind is converted, and how repeated keys, deep nesting and malformed wire data
 * are handled. Decoding into records from an earlier decode, passed as the reuse vector, must give
 * exactly what a fresh decode gives. It must keep no earlier data and no oversized memory, and
 * must leave unchanged any map a reader still shares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "json/writer.h"
#include "otlp/decode.h"
#include "otlp/proto_common.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"
#include "records/records_json.h"

namespace kelvra::otlp {
namespace {

using namespace testing;

// Builds an object value by calling Set for each pair in order, so expected maps are built the way
// decoded maps are, with a later duplicate key replacing an earlier one.
json::Value Obj(std::initializer_list<std::pair<const char*, json::Value>> entries) {
  json::Object o;
  for (const auto& [k, v] : entries) o.Set(k, v);
  return json::Value(std::move(o));
}

// Each Msg is one encoded AnyValue, decoded with BytesText::kHex. The last value field set wins
// even when the kinds differ. Unknown field numbers, and fields sent with a wire type their number
// does not have, are skipped. A message with no value field becomes null.
TEST(DecodeAnyValueProtoTest, AttributeValueMapping) {
  struct Case {
    const char* name;
    Msg value;
    json::Value want;
  } cases[] = {
      {"string", AnyString("hi"), "hi"},
      {"empty string is still text", AnyString(""), ""},
      {"negative int", AnyInt(-42), int64_t{-42}},
      {"double", AnyDouble(1.5), 1.5},
      {"bool", AnyBool(true), true},
      {"bytes become lowercase hex", AnyBytes("\x01\xab"), "01ab"},
      {"no value is null", Msg(), nullptr},
      {"array keeps order and nests", AnyArray({AnyInt(1), AnyString("a"), Msg(), AnyArray({AnyBool(false)})}),
       json::Array{1, "a", nullptr, json::Array{false}}},
      {"empty array", AnyArray({}), json::Array{}},
      {"kvlist nests; a later duplicate key wins",
       AnyKvlist(
           {KV("b", AnyInt(1)), KV("a", AnyKvlist({KV("x", AnyBytes("\xff"))})), KV("b", AnyInt(2)), KVNoValue("n")}),
       Obj({{"a", Obj({{"x", "ff"}})}, {"b", 2}, {"n", nullptr}})},
      {"the last value set wins", Msg().Str(1, "first").Varint(3, 5), 5},
      {"unknown fields are skipped", Msg().Varint(99, 1).Str(1, "x").Fixed64(100, 0), "x"},
      {"a wire type the field does not have is skipped", Msg().Str(1, "x").Str(3, "not a varint"), "x"},
  };
  for (const auto& c : cases) {
    json::Value got;
    Status status = DecodeAnyValueProto(c.value.bytes(), BytesText::kHex, 0, got);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.message();
    EXPECT_EQ(got, c.want) << c.name;
  }
  // With BytesText::kBase64 the same two bytes come out as "Aas=" instead of "01ab", the form the
  // log body test below also expects.
  json::Value body;
  ASSERT_TRUE(DecodeAnyValueProto(AnyBytes("\x01\xab").bytes(), BytesText::kBase64, 0, body).ok());
  EXPECT_EQ(body, json::Value("Aas="));
}

// Wraps a string leaf in `levels` single-element arrays, so NestedArrays(n) has n array levels
// above the leaf.
Msg NestedArrays(int levels) {
  Msg value = AnyString("leaf");
  for (int i = 0; i < levels; ++i) value = AnyArray({value});
  return value;
}

// Decoding over a value of any kind gives what decoding into a fresh value
// gives: every pair of earlier value and new message.
TEST(DecodeAnyValueProtoTest, InPlaceOverAnyEarlierValue) {
  // Eleven values of every kind, long and short strings and arrays of several lengths, so the
  // ordered pairs below turn each kind and size into each other.
  const Msg messages[] = {AnyString("text"),
                          AnyString("a longer text that does not fit in a small string"),
                          AnyInt(3),
                          AnyDouble(0.5),
                          AnyBool(true),
                          AnyBytes("\x01\xab"),
                          AnyArray({AnyString("a"), AnyInt(1), AnyArray({AnyBool(true)})}),
                          AnyArray({Msg(), AnyInt(2)}),
                          AnyArray({}),
                          AnyKvlist({KV("k", AnyString("v"))}),
                          Msg()};
  // For each ordered pair, `value` is first filled from `earlier` and then overwritten by
  // `message`. The flag and, when set, the value must equal a decode of `message` into a default
  // value.
  for (const Msg& earlier : messages) {
    for (const Msg& message : messages) {
      json::Value fresh;
      bool fresh_set = false;
      ASSERT_TRUE(DecodeAnyValueInPlace(message.bytes(), BytesText::kHex, 0, fresh, fresh_set).ok());
      json::Value value;
      bool set = false;
      ASSERT_TRUE(DecodeAnyValueInPlace(earlier.bytes(), BytesText::kHex, 0, value, set).ok());
      // Clearing the flag between the two decodes leaves it showing only what the second decode
      // reports, as in the fresh decode.
      set = false;
      ASSERT_TRUE(DecodeAnyValueInPlace(message.bytes(), BytesText::kHex, 0, value, set).ok());
      EXPECT_EQ(set, fresh_set);
      if (set) EXPECT_EQ(value, fresh) << json::ToJson(value) << " instead of " << json::ToJson(fresh);
    }
  }
}

// Exactly kMaxValueDepth nested arrays decode and one more fails. Inside a logs request, 1000
// levels given as a record's body fail the whole request with a message mentioning nesting.
TEST(DecodeAnyValueProtoTest, NestingIsBounded) {
  json::Value got;
  EXPECT_TRUE(DecodeAnyValueProto(NestedArrays(kMaxValueDepth).bytes(), BytesText::kHex, 0, got).ok());
  Status status = DecodeAnyValueProto(NestedArrays(kMaxValueDepth + 1).bytes(), BytesText::kHex, 0, got);
  EXPECT_FALSE(status.ok());
  // The limit holds inside a whole request too.
  auto deep = DecodeLogsProto(Request({}, {Msg().Sub(5, NestedArrays(1000))}));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.status().message().find("nested"), std::string::npos) << deep.status().message();
}

TEST(DecodeTracesProtoTest, ManyRepeatedKeysCollapseIntoOneEntry) {
  // 10,000 empty attributes all carry the key "".
  Msg span;
  // A 16-byte trace id and an 8-byte span id, the lengths the malformed cases below show are
  // required, plus a name, so only the attributes are under test.
  span.Str(1, std::string(16, '\x01')).Str(2, std::string(8, '\x02')).Str(5, "s");
  for (int i = 0; i < 10000; ++i) span.Sub(9, Msg());
  auto spans = DecodeTracesProto(Request({}, {span}));
  ASSERT_TRUE(spans.ok()) << spans.status().message();
  ASSERT_EQ(spans->size(), 1u);
  // One entry rather than 10,000: a repeated key replaces the earlier entry, so the map cannot
  // grow with repeats.
  EXPECT_EQ((*spans)[0].attributes->size(), 1u);
}

// Checks every converted field of the first fixture span: ids as lowercase hex, times as
// Timestamps, duration in milliseconds, kind and status, the attribute map, events, links,
// resource and scope.
TEST(DecodeTracesProtoTest, ConvertsEveryField) {
  auto spans = DecodeTracesProto(TraceRequestProto());
  ASSERT_TRUE(spans.ok()) << spans.status().message();
  ASSERT_EQ(spans->size(), 2u);
  const records::Span& s = (*spans)[0];
  EXPECT_EQ(s.trace_id, "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(s.span_id, "a1a2a3a4a5a6a7a8");
  EXPECT_EQ(s.parent_span_id, "b1b2b3b4b5b6b7b8");
  EXPECT_EQ(s.name, "GET /cart");
  EXPECT_EQ(s.kind, records::SpanKind::kServer);
  EXPECT_EQ(s.start_time, Timestamp::FromUnixNanos(kT0));
  EXPECT_EQ(s.end_time, Timestamp::FromUnixNanos(kT0 + 1234567));
  // 1,234,567 ns is cut to 1234 whole microseconds and then expressed as 1.234 ms; the remaining
  // 567 ns are dropped.
  EXPECT_EQ(s.duration_ms, 1.234);
  EXPECT_EQ(s.status.code, records::SpanStatusCode::kError);
  EXPECT_EQ(s.status.message, "boom");
  ASSERT_NE(s.attributes, nullptr);
  EXPECT_EQ(json::Value(*s.attributes), Obj({{"http.method", "GET"},
                                             {"http.status_code", 200},
                                             {"ratio", 0.25},
                                             {"ok", true},
                                             {"raw", "01ab"},
                                             {"tags", json::Array{"a", 1}},
                                             {"nested", Obj({{"k", "v"}})},
                                             {"none", nullptr},
                                             {"n", 2}}));
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[0].name, "exception");
  EXPECT_EQ(s.events[0].timestamp, Timestamp::FromUnixNanos(kT0 + 500000));
  EXPECT_EQ(json::Value(*s.events[0].attributes), Obj({{"exception.type", "E"}}));
  EXPECT_EQ(s.events[1].name, "retry");
  ASSERT_NE(s.events[1].attributes, nullptr);
  EXPECT_TRUE(s.events[1].attributes->empty());
  ASSERT_EQ(s.links.size(), 1u);
  EXPECT_EQ(s.links[0].trace_id, "1112131415161718191a1b1c1d1e1f20");
  EXPECT_EQ(s.links[0].span_id, "c1c2c3c4c5c6c7c8");
  EXPECT_EQ(json::Value(*s.links[0].attributes), Obj({{"l", true}}));

  EXPECT_EQ(s.resource.service_name, "checkout");
  EXPECT_EQ(json::Value(*s.resource.attributes), Obj({{"service.name", "checkout"}, {"host.name", "h1"}}));
  EXPECT_EQ(s.resource.schema_url, "https://resource.schema");
  EXPECT_EQ(s.scope.name, "scope-name");
  EXPECT_EQ(s.scope.version, "1.0");
  EXPECT_EQ(s.scope.schema_url, "https://scope.schema");
  // A fresh decode leaves owner_conn_id empty, which the reuse tests use to spot owners left
  // behind by earlier use.
  EXPECT_TRUE(s.owner_conn_id.empty());

  const records::Span& child = (*spans)[1];
  EXPECT_EQ(child.parent_span_id, "");  // all-zero parent
  EXPECT_EQ(child.kind, records::SpanKind::kUnspecified);
  EXPECT_EQ(child.duration_ms, 0);  // 999 ns
  EXPECT_EQ(child.status.code, records::SpanStatusCode::kUnset);
  ASSERT_NE(child.attributes, nullptr);  // empty, never null
  EXPECT_TRUE(child.attributes->empty());
  EXPECT_TRUE(child.events.empty());
  EXPECT_TRUE(child.links.empty());
  // One converted resource map per resource entry, shared by its records.
  EXPECT_EQ(child.resource.attributes.get(), s.resource.attributes.get());
}

// Builds a span with only its start and end times, its kind and a status holding `status_code`,
// all raw wire values.
Msg TimedSpan(uint64_t start, uint64_t end, uint64_t kind, uint64_t status_code) {
  return Msg().Fixed64(7, start).Fixed64(8, end).Varint(6, kind).Sub(15, Msg().Varint(3, status_code));
}

// Spans handed in for reuse held other data (events, links, a parent, a
// status message, an owner, a GenAI verdict, values of other kinds, longer
// lists): none of it may survive. Each request below is decoded into what
// the requests before it left, and must come out as a fresh decode does.
// A map that a reader still shares must stay as it was.
TEST(DecodeTracesProtoTest, ReusedSpansComeOutLikeFreshOnes) {
  const std::string rich = TraceRequestProto();
  // Two spans with names and at most one attribute, so spans reused from the rich fixture must
  // drop their ids, events, links and status.
  const std::string bare = Request({}, {Msg().Str(5, "bare"), Msg().Str(5, "also bare").Sub(9, KV("k", AnyInt(1)))});
  // Many values of every kind, in an order that puts each kind where other
  // kinds stood before: lists shrink and grow, values turn null.
  const Msg values[] = {AnyInt(7),
                        AnyArray({AnyBool(false)}),
                        AnyArray({}),
                        AnyString("now set"),
                        Msg(),
                        AnyDouble(1.5),
                        AnyBytes("\x02"),
                        AnyArray({AnyString("one")}),
                        AnyKvlist({}),
                        AnyString("a longer text that does not fit in a small string"),
                        AnyArray({Msg(), AnyInt(2)})};
  // Builds a span whose attributes k0 to k10 take `values` rotated by `shift`: ki holds values[(i
  // + shift) % 11]. With shift 3, for example, k0 holds "now set" where shift 0 put AnyInt(7).
  auto shuffled_span = [&](int shift) {
    Msg span = Msg().Str(5, "shuffled");
    for (int i = 0; i < 11; ++i) span.Sub(9, KV("k" + std::to_string(i), values[(i + shift) % 11]));
    return span;
  };
  // After rich, rich and bare come three shuffled spans for each shift. A rich request follows
  // shift 3 and a bare one shift 7, so small and large requests alternate.
  std::vector<std::string> requests = {rich, rich, bare};
  for (int shift = 0; shift < 11; ++shift) {
    requests.push_back(Request({}, {shuffled_span(shift), shuffled_span(shift + 3), shuffled_span(shift + 7)}));
    if (shift % 4 == 3) requests.push_back(shift % 8 == 3 ? rich : bare);
  }

  // The pool carries spans from one request to the next: each decode draws from it, and the loop
  // end pushes the decoded spans back.
  std::vector<records::Span> reusable;
  for (const std::string& text : requests) {
    const std::string* request = &text;
    auto fresh = DecodeTracesProto(*request);
    ASSERT_TRUE(fresh.ok()) << fresh.status().message();
    // Each decoded span draws one span from the pool while any remain, so the pool shrinks by the
    // smaller of its size and the decoded count; 5 available and 3 decoded leave 2.
    const size_t available = reusable.size();
    // A second handle on the last pooled span's map and a snapshot of its contents are taken
    // before the decode. Afterwards the map must still equal the snapshot, so refilling that span
    // must not write into a map another holder shares.
    json::AttributeMap shared;  // as a reader's copy holds it
    json::Object shared_before;
    if (!reusable.empty() && reusable.back().attributes) {
      shared = reusable.back().attributes;
      shared_before = *shared;
    }

    auto reused = DecodeTracesProto(*request, &reusable);
    ASSERT_TRUE(reused.ok()) << reused.status().message();
    EXPECT_EQ(reusable.size(), available - std::min(available, reused->size()));
    // RecordsJson output is compared, so everything it writes for a reused span must match a fresh
    // decode.
    EXPECT_EQ(records::RecordsJson(*reused), records::RecordsJson(*fresh));
    // Owner and GenAI verdict never come from the request, so only a reused span could carry them.
    // A Get whose callback returns false must yield false, showing that the true verdict stored at
    // the end of the loop was cleared.
    for (const records::Span& span : *reused) {
      EXPECT_EQ(span.owner_conn_id, "");
      EXPECT_FALSE(span.genai.Get([] { return false; })) << "a kept GenAI verdict survived";
    }
    if (shared) EXPECT_EQ(*shared, shared_before);

    // Marks every decoded span with an owner and a true GenAI verdict before pooling it, so the
    // next request's reuse has stale state to clear.
    for (records::Span& span : *reused) {
      span.owner_conn_id = "http-1";
      span.genai.Get([] { return true; });
      reusable.push_back(std::move(span));
    }
  }
}

// A reused span must not keep the memory of a far larger span it held
// before, or reused memory would ratchet up to the largest span ever seen.
TEST(DecodeTracesProtoTest, ReusedSpansGiveBackMemoryFarLargerThanNeeded) {
  // A span with a 10,000-byte name and a parent id. It has 1000 attributes, each an array holding
  // one 500-byte string, and 1000 events with 300-byte names.
  Msg big = Msg().Str(5, std::string(10000, 'n')).Str(4, "\x01\x02\x03\x04\x05\x06\x07\x08");
  for (int i = 0; i < 1000; ++i) big.Sub(9, KV("k" + std::to_string(i), AnyArray({AnyString(std::string(500, 'v'))})));
  for (int i = 0; i < 1000; ++i) big.Sub(11, Msg().Str(2, std::string(300, 'e')));
  auto old = DecodeTracesProto(Request({}, {big}));
  ASSERT_TRUE(old.ok()) << old.status().message();
  std::vector<records::Span> reusable = std::move(*old);

  // A small span decoded over the big one must keep every capacity under 100, so buffers that held
  // the big data are released or shrunk rather than kept at their old size.
  auto small = DecodeTracesProto(
      Request({}, {Msg().Str(5, "small").Sub(9, KV("k0", AnyArray({AnyString("v")}))).Sub(11, Msg().Str(2, "e"))}),
      &reusable);
  ASSERT_TRUE(small.ok()) << small.status().message();
  const records::Span& span = small->front();
  EXPECT_LT(span.name.capacity(), 100u);
  EXPECT_LT(span.events.capacity(), 100u);
  EXPECT_LT(span.events.front().name.capacity(), 100u);
  // The string inside the attribute's array is checked too, so memory nested within map values is
  // given back as well.
  const json::Value* list = span.attributes->Find("k0");
  ASSERT_NE(list, nullptr);
  EXPECT_LT(list->AsArray().front().AsString().capacity(), 100u);
}

// The same for log records: each request decoded into what the ones before
// left (with ids and owners the store gave them) comes out as a fresh decode.
TEST(DecodeLogsProtoTest, ReusedRecordsComeOutLikeFreshOnes) {
  const std::string rich = LogsRequestProto();
  // Five records with bodies of int, kvlist, bytes (with field 2 set), none and a long string. The
  // empty Msg() fourth checks that a body from an earlier record does not carry over on reuse.
  const std::string varied = Request({}, {Msg().Sub(5, AnyInt(42)), Msg().Sub(5, AnyKvlist({KV("k", AnyBool(true))})),
                                          Msg().Varint(2, 9).Sub(5, AnyBytes("\x01\xab")), Msg(),
                                          Msg().Sub(5, AnyString("a body long enough for the heap, twice over"))});
  // A record without a body after ones with bodies has none.
  auto bodies = DecodeLogsProto(varied);
  ASSERT_TRUE(bodies.ok());
  // Bodies are text: an int as its digits, a kvlist as compact JSON, bytes as base64, and no body
  // as the empty string.
  const std::vector<std::string> want = {"42", R"({"k":true})", "Aas=", "",
                                         "a body long enough for the heap, twice over"};
  ASSERT_EQ(bodies->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ((*bodies)[i].body, want[i]) << "record " << i;

  std::vector<records::LogRecord> reusable;
  // Alternating the two requests refills records of one shape with the other. Each round compares
  // reused against fresh, then gives every record an id and an owner before pooling it.
  for (const std::string* request : {&rich, &varied, &rich, &varied, &varied, &rich}) {
    auto fresh = DecodeLogsProto(*request);
    ASSERT_TRUE(fresh.ok()) << fresh.status().message();
    auto reused = DecodeLogsProto(*request, &reusable);
    ASSERT_TRUE(reused.ok()) << reused.status().message();
    EXPECT_EQ(records::RecordsJson(*reused), records::RecordsJson(*fresh));
    for (records::LogRecord& log : *reused) {
      // The owner set in the previous round must be gone after the decode.
      EXPECT_EQ(log.owner_conn_id, "");
      log.id = "log-7";
      log.owner_conn_id = "http-1";
      reusable.push_back(std::move(log));
    }
  }
}

// Rows give raw start, end, kind and code and the expected results. Duration is end minus start
// truncated to whole microseconds, in ms, so 1999 ns backwards gives -0.001. Kinds 1 to 5 map to
// Internal through Consumer; 0, 6 and -1 (sent as the largest varint) give Unspecified. Codes 1
// and 2 give Ok and Error, every other row Unset.
TEST(DecodeTracesProtoTest, DurationsKindsAndStatusCodes) {
  using Kind = records::SpanKind;
  using Code = records::SpanStatusCode;
  struct Case {
    uint64_t start, end;
    int64_t kind, code;
    double duration_ms;
    Kind want_kind;
    Code want_code;
  } cases[] = {
      {kT0, kT0 + 999, 0, 0, 0, Kind::kUnspecified, Code::kUnset},
      {kT0, kT0 + 1500000, 1, 1, 1.5, Kind::kInternal, Code::kOk},
      {kT0, kT0 + 1234567, 2, 2, 1.234, Kind::kServer, Code::kError},
      {kT0 + 1500000, kT0, 3, 3, -1.5, Kind::kClient, Code::kUnset},    // end before start
      {kT0 + 1999, kT0, 4, -1, -0.001, Kind::kProducer, Code::kUnset},  // truncated toward zero
      {kT0, kT0, 5, 0, 0, Kind::kConsumer, Code::kUnset},
      {0, 0, 6, 0, 0, Kind::kUnspecified, Code::kUnset},
      {0, 0, -1, 0, 0, Kind::kUnspecified, Code::kUnset},
  };
  for (const auto& c : cases) {
    auto spans = DecodeTracesProto(
        Request({}, {TimedSpan(c.start, c.end, static_cast<uint64_t>(c.kind), static_cast<uint64_t>(c.code))}));
    ASSERT_TRUE(spans.ok()) << spans.status().message();
    ASSERT_EQ(spans->size(), 1u);
    const records::Span& s = spans->front();
    EXPECT_EQ(s.duration_ms, c.duration_ms) << c.start << ".." << c.end;
    EXPECT_EQ(s.kind, c.want_kind) << c.kind;
    EXPECT_EQ(s.status.code, c.want_code) << c.code;
  }
  // Time zero is the epoch itself, not the never-set time.
  auto spans = DecodeTracesProto(Request({}, {Msg().Str(5, "untimed")}));
  ASSERT_TRUE(spans.ok());
  EXPECT_EQ(spans->front().start_time, Timestamp::FromUnixNanos(0));
  EXPECT_FALSE(spans->front().start_time.IsZero());
}

// A non-string service.name leaves service_name empty while the map keeps the integer 3.
TEST(DecodeTracesProtoTest, NonTextServiceNameStaysOnlyInTheMap) {
  auto spans = DecodeTracesProto(Request({KV("service.name", AnyInt(3))}, {Msg().Str(5, "a")}));
  ASSERT_TRUE(spans.ok());
  EXPECT_EQ(spans->front().resource.service_name, "");
  EXPECT_EQ(json::Value(*spans->front().resource.attributes), Obj({{"service.name", 3}}));
}

// One point per data point of the metrics fixture. Gauges and summaries leave temporality empty
// and is_monotonic false. Sums and histograms carry the metric's temporality, and s2 shows a sum
// with neither set.
TEST(DecodeMetricsProtoTest, EveryMetricKind) {
  auto points = DecodeMetricsProto(MetricsRequestProto());
  ASSERT_TRUE(points.ok()) << points.status().message();
  ASSERT_EQ(points->size(), 8u);  // "none" has no points
  const auto& p = *points;

  EXPECT_EQ(p[0].name, "g");
  EXPECT_EQ(p[0].description, "a gauge");
  EXPECT_EQ(p[0].unit, "1");
  EXPECT_EQ(p[0].type, "gauge");
  EXPECT_EQ(p[0].value, 7.0);  // integer value stored as a float
  EXPECT_EQ(p[0].timestamp, Timestamp::FromUnixNanos(kT1));
  EXPECT_EQ(p[0].start_time, Timestamp::FromUnixNanos(kT0));
  EXPECT_EQ(p[0].flags, 1);
  EXPECT_EQ(json::Value(*p[0].attributes), Obj({{"k", "v"}}));
  EXPECT_EQ(p[0].temporality, "");
  EXPECT_FALSE(p[0].is_monotonic);
  EXPECT_EQ(p[1].value, 2.5);
  EXPECT_TRUE(p[1].attributes->empty());

  EXPECT_EQ(p[2].name, "s");  // name written after the data
  EXPECT_EQ(p[2].unit, "By");
  EXPECT_EQ(p[2].type, "sum");
  EXPECT_EQ(p[2].value, 10);
  EXPECT_EQ(p[2].temporality, "delta");
  EXPECT_TRUE(p[2].is_monotonic);

  EXPECT_EQ(p[3].name, "s2");
  EXPECT_EQ(p[3].temporality, "");
  EXPECT_FALSE(p[3].is_monotonic);
  EXPECT_EQ(p[3].value, 3);

  EXPECT_EQ(p[4].type, "histogram");
  EXPECT_EQ(p[4].temporality, "cumulative");
  EXPECT_EQ(p[4].count, 10u);
  EXPECT_EQ(p[4].sum, 55.5);
  EXPECT_EQ(p[4].min, 0.5);
  EXPECT_EQ(p[4].max, 20);
  EXPECT_EQ(p[4].bucket_counts, (std::vector<uint64_t>{1, 2, 7}));
  EXPECT_EQ(p[4].explicit_bounds, (std::vector<double>{1, 5}));
  EXPECT_EQ(p[5].bucket_counts, (std::vector<uint64_t>{4, 5}));  // unpacked on the wire
  EXPECT_EQ(p[5].explicit_bounds, (std::vector<double>{2}));
  EXPECT_EQ(p[5].sum, 0);  // absent sum, min and max are 0

  EXPECT_EQ(p[6].type, "exponential_histogram");
  EXPECT_EQ(p[6].temporality, "delta");
  EXPECT_EQ(p[6].count, 4u);
  EXPECT_EQ(p[6].sum, 8);
  EXPECT_EQ(p[6].min, 1);
  EXPECT_EQ(p[6].max, 4);
  // An exponential histogram fills count, sum, min and max, but leaves explicit bucket counts
  // empty.
  EXPECT_TRUE(p[6].bucket_counts.empty());

  const auto& q = p[7];
  EXPECT_EQ(q.name, "q");
  EXPECT_EQ(q.type, "summary");
  EXPECT_EQ(q.count, 100u);
  EXPECT_EQ(q.sum, 2000);
  ASSERT_EQ(q.quantiles.size(), 2u);
  EXPECT_EQ(q.quantiles[1].quantile, 0.99);
  EXPECT_EQ(q.quantiles[1].value, 50);
  EXPECT_EQ(q.temporality, "");
  EXPECT_EQ(json::Value(*q.attributes), Obj({{"route", "/a"}}));
  EXPECT_EQ(q.resource.service_name, "svc");
}

// Metrics with only text fields and no data produce no points and no error.
TEST(DecodeMetricsProtoTest, MetricsWithoutDataGiveNoPoints) {
  auto points = DecodeMetricsProto(Request({}, {Msg().Str(1, "a"), Msg().Str(1, "b").Str(2, "no data")}));
  ASSERT_TRUE(points.ok());
  EXPECT_TRUE(points->empty());
}

// Converts each field of the log fixture. Attribute bytes come out as hex but body bytes as
// base64, and record ids stay empty.
TEST(DecodeLogsProtoTest, ConvertsEveryField) {
  auto logs = DecodeLogsProto(LogsRequestProto());
  ASSERT_TRUE(logs.ok()) << logs.status().message();
  ASSERT_EQ(logs->size(), 6u);
  const auto& l = *logs;
  EXPECT_EQ(l[0].id, "");
  EXPECT_EQ(l[0].timestamp, Timestamp::FromUnixNanos(kT1));
  EXPECT_EQ(l[0].severity_number, 9);
  EXPECT_EQ(l[0].severity_text, "INFO");
  EXPECT_EQ(l[0].body, "hello");
  EXPECT_EQ(json::Value(*l[0].attributes), Obj({{"user", "u1"}, {"raw", "01ab"}}));  // attribute bytes as hex
  EXPECT_EQ(l[0].trace_id, "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(l[0].span_id, "a1a2a3a4a5a6a7a8");
  // A service.name that is not text leaves ServiceName empty.
  EXPECT_EQ(l[0].resource.service_name, "");
  EXPECT_EQ(json::Value(*l[0].resource.attributes), Obj({{"service.name", 7}}));

  EXPECT_EQ(l[1].timestamp, Timestamp::FromUnixNanos(0));  // observed time is not used
  EXPECT_EQ(l[1].body, "0.5");
  EXPECT_EQ(l[1].trace_id, "");
  EXPECT_EQ(l[1].span_id, "");
  EXPECT_EQ(l[2].body, "Aas=");  // body bytes as base64
  EXPECT_EQ(l[2].severity_number, 17);
  EXPECT_EQ(l[3].body, R"({"a":[1,2.5,null],"b":"/w=="})");
  EXPECT_EQ(l[4].body, "42");
  EXPECT_EQ(l[5].body, "");
  EXPECT_TRUE(l[5].attributes->empty());
}

// Each case must fail the whole trace request with a message containing `error`. Some break the
// wire format: a truncated varint, a length past the buffer, wire type 7 or a group. Others carry
// ids of the wrong byte length, which for span ids must be 8 and for trace ids 16.
TEST(DecodeProtoTest, MalformedRequestsFailWhole) {
  const Msg good_span = Msg().Str(5, "ok");
  struct Case {
    const char* name;
    std::string request;
    const char* error;
  } cases[] = {
      {"truncated varint at the end", Request({}, {good_span}) + "\x08\x80", "truncated varint"},
      {"length past the end", std::string("\x0a\x10\x12\x02", 4), "exceeds"},
      {"bad wire type inside a span", Request({}, {good_span, Msg().Raw("\x2f")}), "invalid wire type 7"},
      {"group inside an attribute", Request({}, {good_span, Msg().Sub(9, Msg().Raw("\x0b"))}), "groups"},
      {"truncated nested value",
       Request({KV("k", Msg().Raw("\x0a\x05"
                                  "ab"))},
               {good_span}),
       "exceeds"},
      {"trace id of the wrong length", Request({}, {good_span, Msg().Str(1, "abc")}), "trace id of 3 bytes"},
      {"span id of the wrong length", Request({}, {Msg().Str(2, std::string(16, 'x'))}), "span id of 16 bytes"},
      {"parent id of the wrong length", Request({}, {Msg().Str(4, "x")}), "parent span id"},
      {"link id of the wrong length", Request({}, {Msg().Sub(13, Msg().Str(2, "x"))}), "link span id"},
  };
  for (const auto& c : cases) {
    auto spans = DecodeTracesProto(c.request);
    ASSERT_FALSE(spans.ok()) << c.name;
    EXPECT_NE(spans.status().message().find(c.error), std::string::npos) << c.name << ": " << spans.status().message();
  }
  auto points = DecodeMetricsProto(
      Request({}, {Msg().Str(1, "h").Sub(9, Msg().Sub(1, Msg().Str(6, "1234567")))}));  // packed counts of 7 bytes
  EXPECT_FALSE(points.ok());
  // A five-byte string in field 9 of a log record fails the whole logs request.
  auto logs = DecodeLogsProto(Request({}, {Msg().Str(9, "short")}));
  EXPECT_FALSE(logs.ok());
  // An empty request is valid and empty.
  auto none = DecodeTracesProto("");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kelvra::otlp
