/*
 * Builds test export requests for traces, metrics and logs, each both as protobuf bytes through
 * Msg and as OTLP JSON text. The protobuf requests use the freedoms of the wire format: fields out
 * of order, unknown fields at several levels, repeated keys, unpacked repeated numbers and values
 * that set no kind. The JSON texts use the matching freedoms: snake_case beside camelCase names,
 * integers as strings or numbers, enums as names or integers, empty and null containers, and
 * unknown members. Every protobuf request has one resource entry with one scope entry, built by
 * the two helpers at the top.
 */
#include "otlp/test_fixtures.h"

#include "otlp/test_records.h"

namespace kelvra::otlp::testing {
namespace {

// Raw ids of 16 and 8 bytes, written into the protobuf requests as they are; the JSON texts spell
// ids as hex text instead.
const std::string kTraceId = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10";
const std::string kSpanId = "\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8";

// ResourceX {resource = 1, scope entries = 2, schema_url = 3} written with
// the scope entry before the resource: field order on the wire is free.
std::string RequestResourceLast(const Msg& resource, const Msg& scope_entry) {
  // The scope entry (field 2) and the schema URL (3) come before the resource (1), so decoders
  // must not expect the resource first.
  Msg entry;
  entry.Sub(2, scope_entry).Str(3, "https://resource.schema").Sub(1, resource);
  // Field 1 is ExportRequest::kResourceEntries, given once, so every request built here holds one
  // resource entry.
  return Msg().Varint(99, 1).Sub(1, entry).bytes();  // 99: unknown at the top
}

// The single scope entry of every protobuf request: an InstrumentationScope with name, version and
// one integer attribute at 3, then each item as field 2, then the schema URL after the items.
Msg ScopeEntry(std::initializer_list<Msg> items) {
  Msg entry;
  entry.Sub(1, Msg().Str(1, "scope-name").Str(2, "1.0").Sub(3, KV("scope.attr", AnyInt(1))));
  for (const Msg& item : items) entry.Sub(2, item);
  entry.Str(3, "https://scope.schema");
  return entry;
}

}  // namespace

// Two spans under one resource and scope: `full` sets every field the codec reads plus several it
// skips, and `child` sets only its ids, name and times.
std::string TraceRequestProto() {
  // Span: trace_id 1, span_id 2, trace_state 3, parent_span_id 4, name 5,
  // kind 6, start 7, end 8, attributes 9, dropped 10, events 11, links 13,
  // status 15 {message 2, code 3}, flags 16.
  Msg full;
  // Trace state (3), the dropped count (10), the link's trace state and flags, the span flags (16)
  // and field 200 are not in fields::Span, so they are skipped. Attributes cover every AnyValue
  // kind, including nested arrays and kvlists. The two "n" keys test that the later value, 2,
  // replaces the earlier one. KVNoValue gives a KeyValue whose value is unset.
  full.Str(1, kTraceId)
      .Str(2, kSpanId)
      .Str(3, "state=1")
      .Str(4, "\xb1\xb2\xb3\xb4\xb5\xb6\xb7\xb8")
      .Str(5, "GET /cart")
      .Varint(6, 2)
      .Fixed64(7, kT0)
      .Fixed64(8, kT0 + 1234567)
      .Sub(9, KV("http.method", AnyString("GET")))
      .Sub(9, KV("http.status_code", AnyInt(200)))
      .Sub(9, KV("ratio", AnyDouble(0.25)))
      .Sub(9, KV("ok", AnyBool(true)))
      .Sub(9, KV("raw", AnyBytes("\x01\xab")))
      .Sub(9, KV("tags", AnyArray({AnyString("a"), AnyInt(1)})))
      .Sub(9, KV("nested", AnyKvlist({KV("k", AnyString("v"))})))
      .Sub(9, KVNoValue("none"))
      .Sub(9, KV("n", AnyInt(1)))
      .Sub(9, KV("n", AnyInt(2)))
      .Varint(10, 3)
      // Event: time 1, name 2, attributes 3.
      .Sub(11, Msg().Fixed64(1, kT0 + 500000).Str(2, "exception").Sub(3, KV("exception.type", AnyString("E"))))
      .Sub(11, Msg().Fixed64(1, kT0 + 600000).Str(2, "retry"))
      // Link: trace_id 1, span_id 2, trace_state 3, attributes 4, flags 6.
      .Sub(13, Msg()
                   .Str(1, "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20")
                   .Str(2, "\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8")
                   .Str(3, "ts")
                   .Sub(4, KV("l", AnyBool(true)))
                   .Fixed32(6, 1))
      .Sub(15, Msg().Str(2, "boom").Varint(3, 2))
      .Fixed32(16, 257)
      .Str(200, "unknown field");
  // Sets no kind, attributes, events, links or status; its parent id is eight zero bytes, and its
  // end lies 999 after kT0.
  Msg child;
  child.Str(1, kTraceId)
      .Str(2, "\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8")
      .Str(4, std::string(8, '\0'))
      .Str(5, "child")
      .Fixed64(7, kT0)
      .Fixed64(8, kT0 + 999);
  // Varint(2, 0) is a dropped count outside fields::Resource, so it is skipped; the service name
  // reaches the resource through attributes only.
  Msg resource;
  resource.Sub(1, KV("service.name", AnyString("checkout"))).Sub(1, KV("host.name", AnyString("h1"))).Varint(2, 0);
  return RequestResourceLast(resource, ScopeEntry({full, child}));
}

// The JSON text gives ids as hex, upper case in the first span and lower case in the second. It
// mixes camelCase with snake_case names (parent_span_id, time_unix_nano, int_value), writes times
// and integers both as strings and as bare numbers, and gives kind as an enum name. The second
// span has an empty status, an empty event list and null links. somethingNew is an unknown member
// holding nested arrays, objects and null.
std::string TraceRequestJson() {
  return R"({"resourceSpans":[{
  "resource":{"attributes":[{"key":"service.name","value":{"stringValue":"checkout"}},
                            {"key":"host.name","value":{"stringValue":"h1"}}],"droppedAttributesCount":0},
  "scopeSpans":[{
    "scope":{"name":"scope-name","version":"1.0","attributes":[{"key":"scope.attr","value":{"intValue":1}}]},
    "spans":[
      {"traceId":"0102030405060708090A0B0C0D0E0F10","spanId":"a1a2a3a4a5a6a7a8","parent_span_id":"b1b2b3b4b5b6b7b8",
       "traceState":"state=1","name":"GET /cart","kind":"SPAN_KIND_SERVER",
       "startTimeUnixNano":"1700000000000000000","endTimeUnixNano":1700000000001234567,
       "attributes":[
         {"key":"http.method","value":{"stringValue":"GET"}},
         {"key":"http.status_code","value":{"intValue":"200"}},
         {"key":"ratio","value":{"doubleValue":0.25}},
         {"key":"ok","value":{"boolValue":true}},
         {"key":"raw","value":{"bytesValue":"Aas="}},
         {"key":"tags","value":{"arrayValue":{"values":[{"stringValue":"a"},{"intValue":1}]}}},
         {"key":"nested","value":{"kvlistValue":{"values":[{"key":"k","value":{"stringValue":"v"}}]}}},
         {"key":"none"},
         {"key":"n","value":{"intValue":1}},
         {"key":"n","value":{"int_value":"2"}}],
       "droppedAttributesCount":3,
       "events":[
         {"timeUnixNano":"1700000000000500000","name":"exception",
          "attributes":[{"key":"exception.type","value":{"stringValue":"E"}}]},
         {"time_unix_nano":1700000000000600000,"name":"retry"}],
       "links":[{"traceId":"1112131415161718191a1b1c1d1e1f20","spanId":"c1c2c3c4c5c6c7c8","traceState":"ts",
                 "attributes":[{"key":"l","value":{"boolValue":true}}],"flags":1}],
       "status":{"code":2,"message":"boom"},"flags":257,"somethingNew":{"a":[1,{"b":null}]}},
      {"traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"d1d2d3d4d5d6d7d8","parentSpanId":"0000000000000000",
       "name":"child","startTimeUnixNano":"1700000000000000000","endTimeUnixNano":"1700000000000000999",
       "status":{},"events":[],"links":null}
    ],
    "schemaUrl":"https://scope.schema"}],
  "schemaUrl":"https://resource.schema"}]})";
}

// Seven metrics under one scope: one for each data kind, a sum with no temporality, and one metric
// with no data at all.
std::string MetricsRequestProto() {
  // Metric: name 1, description 2, unit 3, gauge 5, sum 7, histogram 9,
  // exponential_histogram 10, summary 11. Their data: data_points 1,
  // aggregation_temporality 2, is_monotonic 3.
  // NumberDataPoint: start 2, time 3, as_double 4, as_int 6 (sfixed64),
  // attributes 7, flags 8.
  Msg gauge =
      Msg()
          .Str(1, "g")
          .Str(2, "a gauge")
          .Str(3, "1")
          .Sub(
              5,
              Msg()
                  .Sub(1,
                       Msg().Fixed64(6, 7).Fixed64(3, kT1).Fixed64(2, kT0).Sub(7, KV("k", AnyString("v"))).Varint(8, 1))
                  .Sub(1, Msg().Double(4, 2.5).Fixed64(3, kT2)));
  // The metric's name after its data.
  Msg sum = Msg()
                .Str(3, "By")
                .Sub(7, Msg().Sub(1, Msg().Double(4, 10).Fixed64(3, kT1)).Varint(2, 1).Varint(3, 1))
                .Str(1, "s");
  // Sets neither temporality nor monotonicity; its only point carries as_int 3 at field 6, with no
  // times.
  Msg sum_unspecified = Msg().Str(1, "s2").Sub(7, Msg().Sub(1, Msg().Fixed64(6, 3)));
  // HistogramDataPoint: start 2, time 3, count 4, sum 5, bucket_counts 6,
  // explicit_bounds 7, attributes 9, flags 10, min 11, max 12. The second
  // point repeats its counts and bounds unpacked.
  Msg histogram = Msg().Str(1, "h").Sub(9, Msg()
                                               .Varint(2, 2)
                                               .Sub(1, Msg()
                                                           .Fixed64(4, 10)
                                                           .Double(5, 55.5)
                                                           .PackedFixed64(6, {1, 2, 7})
                                                           .PackedDouble(7, {1, 5})
                                                           .Double(11, 0.5)
                                                           .Double(12, 20)
                                                           .Fixed64(3, kT1))
                                               .Sub(1, Msg().Fixed64(6, 4).Fixed64(6, 5).Double(7, 2)));
  // ExponentialHistogramDataPoint: attributes 1, start 2, time 3, count 4,
  // sum 5, scale 6 (sint32), zero_count 7, positive 8 {offset 1, counts 2},
  // flags 10, min 12, max 13.
  Msg exponential =
      Msg().Str(1, "e").Sub(10, Msg().Varint(2, 1).Sub(1, Msg()
                                                              .Fixed64(4, 4)
                                                              .Double(5, 8)
                                                              .Varint(6, 4)
                                                              .Fixed64(7, 1)
                                                              .Sub(8, Msg().Varint(1, 2).Str(2, "\x01\x02"))
                                                              .Double(12, 1)
                                                              .Double(13, 4)));
  // SummaryDataPoint: start 2, time 3, count 4, sum 5, quantile_values 6
  // {quantile 1, value 2}, attributes 7, flags 8.
  Msg summary = Msg().Str(1, "q").Sub(11, Msg().Sub(1, Msg()
                                                           .Fixed64(4, 100)
                                                           .Double(5, 2000)
                                                           .Sub(6, Msg().Double(1, 0.5).Double(2, 10))
                                                           .Sub(6, Msg().Double(1, 0.99).Double(2, 50))
                                                           .Sub(7, KV("route", AnyString("/a")))));
  // A metric with a name and no data field, so it holds no data points.
  Msg empty = Msg().Str(1, "none");
  // This resource has one string attribute and no dropped count.
  Msg resource = Msg().Sub(1, KV("service.name", AnyString("svc")));
  return RequestResourceLast(resource,
                             ScopeEntry({gauge, sum, sum_unspecified, histogram, exponential, summary, empty}));
}

// Temporality appears as an enum name (the sum's 1 as DELTA), as an integer (the histogram's 2)
// and not at all (s2). Bucket counts mix strings and numbers, and data_points and as_int use
// snake_case. The exponential point's scale is 2, the value that the zigzag-encoded sint32 varint
// 4 of the protobuf request decodes to. The scope here has no attributes.
std::string MetricsRequestJson() {
  return R"({"resourceMetrics":[{
  "resource":{"attributes":[{"key":"service.name","value":{"stringValue":"svc"}}]},
  "schemaUrl":"https://resource.schema",
  "scopeMetrics":[{
    "scope":{"name":"scope-name","version":"1.0"},
    "schemaUrl":"https://scope.schema",
    "metrics":[
      {"name":"g","description":"a gauge","unit":"1","gauge":{"dataPoints":[
        {"asInt":"7","timeUnixNano":"1700000001000000000","startTimeUnixNano":"1700000000000000000",
         "attributes":[{"key":"k","value":{"stringValue":"v"}}],"flags":1},
        {"asDouble":2.5,"timeUnixNano":"1700000002000000000"}]}},
      {"unit":"By","sum":{"dataPoints":[{"asDouble":10,"timeUnixNano":"1700000001000000000"}],
        "aggregationTemporality":"AGGREGATION_TEMPORALITY_DELTA","isMonotonic":true},"name":"s"},
      {"name":"s2","sum":{"data_points":[{"as_int":3}]}},
      {"name":"h","histogram":{"aggregationTemporality":2,"dataPoints":[
        {"count":"10","sum":55.5,"bucketCounts":["1","2",7],"explicitBounds":[1,5],"min":0.5,"max":20,
         "timeUnixNano":"1700000001000000000"},
        {"bucketCounts":["4","5"],"explicitBounds":[2]}]}},
      {"name":"e","exponentialHistogram":{"aggregationTemporality":1,"dataPoints":[
        {"count":"4","sum":8,"scale":2,"zeroCount":"1","positive":{"offset":1,"bucketCounts":["1","2"]},"min":1,"max":4}]}},
      {"name":"q","summary":{"dataPoints":[
        {"count":"100","sum":2000,"quantileValues":[{"quantile":0.5,"value":10},{"quantile":0.99,"value":50}],
         "attributes":[{"key":"route","value":{"stringValue":"/a"}}]}]}},
      {"name":"none"}
    ]}]}]})";
}

// Six log records under one scope: one with every field, one with only the observed time, bodies
// of bytes, of a map and of an int, and an empty record.
std::string LogsRequestProto() {
  // LogRecord: time 1, severity_number 2, severity_text 3, body 5,
  // attributes 6, flags 8, trace_id 9, span_id 10, observed_time 11,
  // event_name 12.
  Msg full = Msg()
                 .Fixed64(1, kT1)
                 .Fixed64(11, kT2)
                 .Varint(2, 9)
                 .Str(3, "INFO")
                 .Sub(5, AnyString("hello"))
                 .Sub(6, KV("user", AnyString("u1")))
                 .Sub(6, KV("raw", AnyBytes("\x01\xab")))
                 .Fixed32(8, 1)
                 .Str(9, kTraceId)
                 .Str(10, kSpanId)
                 .Str(12, "evt");
  // Has no time at field 1, only an observed time. The trace id is 16 zero bytes, the span id
  // empty, and the body a double.
  Msg untimed = Msg().Fixed64(11, kT2).Sub(5, AnyDouble(0.5)).Str(9, std::string(16, '\0')).Str(10, "");
  // A bytes body with severity number 17 and no severity text.
  Msg bytes_body = Msg().Sub(5, AnyBytes("\x01\xab")).Varint(2, 17);
  // A kvlist body whose array ends with an empty Msg(), an AnyValue that sets no value.
  Msg map_body =
      Msg().Sub(5, AnyKvlist({KV("b", AnyBytes("\xff")), KV("a", AnyArray({AnyInt(1), AnyDouble(2.5), Msg()}))}));
  Msg int_body = Msg().Sub(5, AnyInt(42));
  // service.name is given as an integer rather than a string.
  Msg resource = Msg().Sub(1, KV("service.name", AnyInt(7)));
  // The last item, Msg(), is a log record with no fields at all.
  return RequestResourceLast(resource, ScopeEntry({full, untimed, bytes_body, map_body, int_body, Msg()}));
}

// The JSON text writes the severity number as an enum name in the first record and as an integer,
// 17, in the third. It writes the empty record as {} and an unset array element as {}; the trace
// id is 32 zeros and the span id an empty string.
std::string LogsRequestJson() {
  return R"({"resourceLogs":[{
  "resource":{"attributes":[{"key":"service.name","value":{"intValue":"7"}}]},
  "scopeLogs":[{"scope":{"name":"scope-name","version":"1.0"},"logRecords":[
    {"timeUnixNano":"1700000001000000000","observedTimeUnixNano":"1700000002000000000",
     "severityNumber":"SEVERITY_NUMBER_INFO","severityText":"INFO","body":{"stringValue":"hello"},
     "attributes":[{"key":"user","value":{"stringValue":"u1"}},{"key":"raw","value":{"bytesValue":"Aas="}}],
     "flags":1,"traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"a1a2a3a4a5a6a7a8","eventName":"evt"},
    {"observedTimeUnixNano":"1700000002000000000","body":{"doubleValue":0.5},
     "traceId":"00000000000000000000000000000000","spanId":""},
    {"body":{"bytesValue":"Aas="},"severityNumber":17},
    {"body":{"kvlistValue":{"values":[{"key":"b","value":{"bytesValue":"_w"}},
      {"key":"a","value":{"arrayValue":{"values":[{"intValue":1},{"doubleValue":2.5},{}]}}}]}}},
    {"body":{"intValue":42}},
    {}
  ],"schemaUrl":"https://scope.schema"}],
  "schemaUrl":"https://resource.schema"}]})";
}

}  // namespace kelvra::otlp::testing
