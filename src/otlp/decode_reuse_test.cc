// Decoding into records handed in for reuse: whatever the records held
// before (other kinds of values, longer lists, ids and owners the store
// gave them), the result is what a fresh decode gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "otlp/decode.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"

namespace kelvra::otlp {
namespace {

using namespace testing;

// Decodes each request twice, fresh and into what the requests before it
// left (marked as the store marks stored records), and compares. A map that
// a reader still shares must stay as it was.
template <typename Record, typename Decode>
void ExpectReuseLikeFresh(Decode decode, const std::vector<std::string>& requests) {
  // Records are moved here after each decode, and this pool is handed to the next decode. The loop
  // itself only appends to it, so it holds what the earlier requests produced.
  std::vector<Record> reusable;
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    // A null pool gives the fresh result that the reused one must match.
    auto fresh = decode(requests[i], nullptr);
    ASSERT_TRUE(fresh.ok()) << fresh.status().message();
    // shared keeps a second handle on the last pooled record's map, and shared_before keeps a copy
    // of its contents from before the decode. A write into the shared map then shows as a
    // difference.
    json::AttributeMap shared;
    json::Object shared_before;
    // Skipped for the first request, whose pool is empty, and for a record without a map.
    if (!reusable.empty() && reusable.back().attributes) {
      shared = reusable.back().attributes;
      shared_before = *shared;
    }
    auto reused = decode(requests[i], &reusable);
    ASSERT_TRUE(reused.ok()) << reused.status().message();
    // Compared as Describe text, so anything left over from a pooled record, such as an extra
    // attribute or an old kind of value, makes the two differ.
    EXPECT_EQ(Describe(*reused), Describe(*fresh));
    if (shared) EXPECT_EQ(*shared, shared_before);
    for (Record& record : *reused) {
      // Results enter the pool only after the comparison, so request i is decoded into what
      // requests 0 to i-1 left behind.
      record.owner_conn_id = "http-1";
      reusable.push_back(std::move(record));
    }
  }
}

// Attribute values of every kind, nested key-value lists among them, so that
// shifting them puts each kind where other kinds stood before.
const char* const kJsonValues[] = {
    R"({"intValue":"7"})",
    R"({"arrayValue":{"values":[{"boolValue":false}]}})",
    R"({"kvlistValue":{"values":[{"key":"b","value":{"stringValue":"a longer text that does not fit in a small string"}},{"key":"a","value":{"kvlistValue":{"values":[{"key":"x","value":{"intValue":1}}]}}}]}})",
    R"({"stringValue":"now set"})",
    R"({})",
    R"({"kvlistValue":{}})",
    R"({"doubleValue":1.5})",
    R"({"bytesValue":"Ag=="})",
    R"({"kvlistValue":{"values":[{"key":"c","value":{"arrayValue":{"values":[{"intValue":2},{}]}}},{"key":"c","value":{"boolValue":true}}]}})",
    R"({"arrayValue":{}})",
    R"({"kvlistValue":{"values":[{"key":"only","value":{}}]}})",
};
// There are 11 values, and each attribute list below holds one attribute per value.
constexpr int kValueCount = static_cast<int>(std::size(kJsonValues));

// Key ki takes value (i + shift) % 11. With shift 3, k0 holds the string "now set" and k8 holds
// the int 7. Each step of shift moves every key on to the next kind.
std::string JsonAttributes(int shift) {
  std::string list = "[";
  for (int i = 0; i < kValueCount; ++i) {
    if (i > 0) list += ",";
    list += R"({"key":"k)" + std::to_string(i) + R"(","value":)" + kJsonValues[(i + shift) % kValueCount] + "}";
  }
  return list + "]";
}

// Builds two fixture requests, then one request per shift whose two items use shifts s and s + 3,
// with the fixture again after shifts 3 and 7: 15 requests in all. The shuffled requests carry no
// resource or scope fields.
std::vector<std::string> JsonRequests(const char* resource_entries, const char* scope_entries, const char* items,
                                      const std::string& rich, std::string (*item)(int shift)) {
  std::vector<std::string> requests = {rich, rich};
  for (int shift = 0; shift < kValueCount; ++shift) {
    requests.push_back(std::string("{\"") + resource_entries + "\":[{\"" + scope_entries + "\":[{\"" + items + "\":[" +
                       item(shift) + "," + item(shift + 3) + "]}]}]}");
    // Putting the fixture between shuffled requests means its records are decoded into what
    // shuffled ones left, and the next shuffled request into what it left.
    if (shift % 4 == 3) requests.push_back(rich);
  }
  return requests;
}

TEST(DecodeReuseTest, JsonSpans) {
  auto span = [](int shift) {
    // Odd shifts add one event with attributes shifted once more, so spans with events are decoded
    // into spans without them, and the other way round.
    std::string events = shift % 2 ? R"(,"events":[{"name":"e","attributes":)" + JsonAttributes(shift + 1) + "}]" : "";
    return R"({"name":"shuffled","attributes":)" + JsonAttributes(shift) + events + "}";
  };
  ExpectReuseLikeFresh<records::Span>(
      [](const std::string& r, std::vector<records::Span>* reuse) { return DecodeTracesJson(r, reuse); },
      JsonRequests("resourceSpans", "scopeSpans", "spans", TraceRequestJson(), +span));
}

TEST(DecodeReuseTest, JsonLogRecords) {
  // The body also takes each kind of value in turn, from an int to nested lists.
  auto record = [](int shift) {
    return R"({"body":)" + std::string(kJsonValues[shift % kValueCount]) + R"(,"attributes":)" + JsonAttributes(shift) +
           "}";
  };
  ExpectReuseLikeFresh<records::LogRecord>(
      [](const std::string& r, std::vector<records::LogRecord>* reuse) { return DecodeLogsJson(r, reuse); },
      JsonRequests("resourceLogs", "scopeLogs", "logRecords", LogsRequestJson(), +record));
}

TEST(DecodeReuseTest, JsonMetricPoints) {
  auto metric = [](int shift) {
    // Names cycle m0, m1, m2 by shift % 3. A request's items use shifts s and s + 3, so both share
    // a name; shift 1 gives two metrics named m1.
    return R"({"name":"m)" + std::to_string(shift % 3) + R"(","gauge":{"dataPoints":[{"asInt":"1","attributes":)" +
           JsonAttributes(shift) + R"(}]}})";
  };
  ExpectReuseLikeFresh<records::MetricDataPoint>(
      [](const std::string& r, std::vector<records::MetricDataPoint>* reuse) { return DecodeMetricsJson(r, reuse); },
      JsonRequests("resourceMetrics", "scopeMetrics", "metrics", MetricsRequestJson(), +metric));
}

TEST(DecodeReuseTest, ProtobufMetricPoints) {
  const Msg values[] = {AnyInt(7),
                        AnyKvlist({KV("b", AnyString("a longer text that does not fit in a small string")),
                                   KV("a", AnyKvlist({KV("x", AnyInt(1))}))}),
                        AnyArray({}),
                        Msg(),
                        AnyKvlist({}),
                        AnyString("s"),
                        AnyKvlist({KV("c", AnyArray({AnyInt(2), Msg()})), KV("c", AnyBool(true))})};
  // With 7 values, attribute ki of a point holds values[(i + shift) % 7].
  const int n = static_cast<int>(std::size(values));
  auto gauge = [&](int shift) {
    Msg point = Msg().Fixed64(3, kT0).Fixed64(6, uint64_t{1});  // time, as_int
    for (int i = 0; i < n; ++i) point.Sub(7, KV("k" + std::to_string(i), values[(i + shift) % n]));
    // Names alternate between g0 and g1 by parity. The two gauges of a request use shifts s and s
    // + 2, so they share a name.
    return Msg().Str(1, "g" + std::to_string(shift % 2)).Sub(5, Msg().Sub(1, point));
  };
  // Builds two fixture requests, one request per shift, and the fixture again after shifts 2 and
  // 5: 11 requests in all.
  std::vector<std::string> requests = {MetricsRequestProto(), MetricsRequestProto()};
  for (int shift = 0; shift < n; ++shift) {
    requests.push_back(Request({}, {gauge(shift), gauge(shift + 2)}));
    if (shift % 3 == 2) requests.push_back(MetricsRequestProto());
  }
  ExpectReuseLikeFresh<records::MetricDataPoint>(
      [](const std::string& r, std::vector<records::MetricDataPoint>* reuse) { return DecodeMetricsProto(r, reuse); },
      requests);
}

// Protobuf spans whose attribute values are key-value lists of shifting
// shapes: the lists are refilled over maps and values of other shapes.
TEST(DecodeReuseTest, ProtobufKeyValueListsRefilled) {
  const Msg values[] = {
      AnyKvlist({KV("a", AnyInt(1)), KV("b", AnyString("a longer text that does not fit in a small string"))}),
      AnyKvlist({KV("b", AnyKvlist({KV("deep", AnyBool(true))}))}), AnyKvlist({}), AnyInt(3),
      AnyKvlist({KV("z", Msg()), KV("a", AnyArray({AnyKvlist({KV("in", AnyDouble(0.5))})}))})};
  const int n = static_cast<int>(std::size(values));
  auto span = [&](int shift) {
    Msg s = Msg().Str(5, "kv");
    for (int i = 0; i < n; ++i) s.Sub(9, KV("k" + std::to_string(i), values[(i + shift) % n]));
    return s;
  };
  std::vector<std::string> requests;
  // Builds ten requests, each holding two spans one shift apart, so each key's value changes shape
  // from span to span.
  for (int shift = 0; shift < 2 * n; ++shift) requests.push_back(Request({}, {span(shift), span(shift + 1)}));
  ExpectReuseLikeFresh<records::Span>(
      [](const std::string& r, std::vector<records::Span>* reuse) { return DecodeTracesProto(r, reuse); }, requests);
}

}  // namespace
}  // namespace kelvra::otlp
