/*
 * Checks that each record swap exchanges every field. Two records that differ in all fields are
 * described in full, swapped, and must trade descriptions exactly; a swap of a record with itself
 * must leave it unchanged. Describe builds on the JSON writer and then appends what JSON leaves
 * out: the owning connection and, for spans, the GenAI flag. A field left out of a swap therefore
 * shows up as a description that stays with its original record.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "records/records.h"
#include "records/records_json.h"

namespace kelvra::records {
namespace {

// Everything a record holds, the fields JSON leaves out included.
template <typename Record>
std::string Describe(const Record& r) {
  std::string out;
  json::Writer w(out);
  WriteJson(w, r);
  // The owner is never written to JSON, so without this suffix a swap that skipped it would pass
  // unnoticed.
  return out + " owner=" + r.owner_conn_id;
}
std::string Describe(const Span& span) {
  // Known() is empty until the flag has been computed; the three outcomes print differently, so a
  // flag that stayed behind changes the text.
  const std::optional<bool> genai = span.genai.Known();
  return Describe<Span>(span) + " genai=" + (genai ? (*genai ? "yes" : "no") : "unknown");
}

AttributeMap Attrs(const std::string& value) {
  json::Object o;
  o.Set("k", value);
  return json::MakeAttributes(std::move(o));
}

// Two records of each kind that differ in every field, long texts (kept on
// the heap) in one and short ones in the other.
Span MakeSpan(const std::string& v, int n) {
  Span s;
  s.trace_id = v + "trace";
  s.span_id = v + "span";
  s.parent_span_id = v + "parent";
  s.name = v + "name";
  // Every field depends on n or v. With n of 1 or 2, the kinds, status codes, times and list
  // lengths all differ between the two records.
  s.kind = n == 1 ? SpanKind::kServer : SpanKind::kClient;
  s.start_time = Timestamp::FromUnixNanos(n * 1000);
  s.end_time = Timestamp::FromUnixNanos(n * 3000);
  s.duration_ms = n * 0.002;
  s.status = SpanStatus{n == 1 ? SpanStatusCode::kOk : SpanStatusCode::kError, v + "message"};
  s.attributes = Attrs(v + "attr");
  // n copies of one event: one event for the first record, two for the second, so list lengths
  // differ as well as contents.
  s.events.assign(n, SpanEvent{v + "event", Timestamp::FromUnixNanos(n), Attrs(v + "event attr")});
  s.links.assign(n, SpanLink{v + "link trace", v + "link span", Attrs(v + "link attr")});
  s.resource = Resource{v + "service", Attrs(v + "resource"), v + "resource schema"};
  s.scope = Scope{v + "scope", v + "version", v + "scope schema"};
  s.owner_conn_id = v + "conn";
  // Only the first span computes its flag, to true; the second stays unknown, so the two describe
  // as "yes" and "unknown".
  if (n == 1) s.genai.Get([] { return true; });
  return s;
}

MetricDataPoint MakePoint(const std::string& v, int n) {
  MetricDataPoint p;
  p.name = v + "name";
  p.description = v + "description";
  p.unit = v + "unit";
  // One point is a histogram and the other a summary, and every numeric field scales with n, so no
  // field matches across the pair.
  p.type = n == 1 ? "histogram" : "summary";
  p.timestamp = Timestamp::FromUnixNanos(n * 1000);
  p.start_time = Timestamp::FromUnixNanos(n * 500);
  p.attributes = Attrs(v + "attr");
  p.resource = Resource{v + "service", Attrs(v + "resource"), v + "resource schema"};
  p.scope = Scope{v + "scope", v + "version", v + "scope schema"};
  p.flags = n;
  p.value = n * 1.5;
  p.is_monotonic = n == 1;
  p.temporality = n == 1 ? "delta" : "cumulative";
  p.count = n * 10;
  p.sum = n * 2.5;
  p.min = -n;
  p.max = n * 9.0;
  // n + 1 buckets of count n: two buckets of 1 for the first point and three of 2 for the second.
  p.bucket_counts.assign(n + 1, n);
  p.explicit_bounds.assign(n, n * 0.5);
  p.quantiles.assign(n, QuantileValue{0.5 * n, n * 4.0});
  p.owner_conn_id = v + "conn";
  return p;
}

LogRecord MakeLog(const std::string& v, int n) {
  LogRecord l;
  l.id = v + "id";
  l.timestamp = Timestamp::FromUnixNanos(n * 1000);
  l.severity_number = n;
  l.severity_text = v + "severity";
  l.body = v + "body";
  l.attributes = Attrs(v + "attr");
  l.trace_id = v + "trace";
  l.span_id = v + "span";
  l.resource = Resource{v + "service", Attrs(v + "resource"), v + "resource schema"};
  l.scope = Scope{v + "scope", v + "version", v + "scope schema"};
  l.owner_conn_id = v + "conn";
  return l;
}

// Takes both records by value, so the swaps work on copies that the test owns.
template <typename Record>
void ExpectSwapExchangesEverything(Record a, Record b) {
  const std::string was_a = Describe(a), was_b = Describe(b);
  // Guards the test itself: identical records would make every later check pass trivially.
  ASSERT_NE(was_a, was_b);
  swap(a, b);
  EXPECT_EQ(Describe(a), was_b);
  EXPECT_EQ(Describe(b), was_a);
  // Self-swap: each member's swap must cope with the same object on both sides.
  swap(a, a);  // with itself: unchanged
  EXPECT_EQ(Describe(a), was_b);
}

// Longer than any short-string buffer, so one record of each pair keeps its texts on the heap and
// the other keeps them inline; both storage modes get exchanged.
const std::string kLong = "a text far too long to live inside the string object: ";

TEST(RecordSwapTest, ExchangesEveryField) {
  // Long texts with n = 1 against short texts with n = 2, for each of the three record kinds.
  ExpectSwapExchangesEverything(MakeSpan(kLong, 1), MakeSpan("s", 2));
  ExpectSwapExchangesEverything(MakePoint(kLong, 1), MakePoint("s", 2));
  ExpectSwapExchangesEverything(MakeLog(kLong, 1), MakeLog("s", 2));
}

}  // namespace
}  // namespace kelvra::records
