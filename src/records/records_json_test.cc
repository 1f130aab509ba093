/*
 * Pins the exact JSON text of every record kind, both fully filled and default-built, and checks
 * that MetricPointJsonCache never changes a byte. The first test runs a table of cases, each
 * pairing a closure from Json that writes a copied record with the literal text it must produce.
 * The second test writes metric points that vary one shared part at a time, once alone and once
 * through a single cache, both plainly and indented, and then as one list compared with
 * RecordsJson.
 */
#include "records/records_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelvra::records {
namespace {

constexpr Timestamp kT1 = Timestamp::FromUnixNanos(1'700'000'000'123'456'789);  // 2023-11-14T22:13:20.123456789Z
constexpr Timestamp kT2 = Timestamp::FromUnixNanos(1'700'000'001'500'000'000);

// Keys are set as z, a, m but come out as a, m, z in kAttrsJson, so key order is fixed by the map
// and not by insertion.
AttributeMap Attrs() {
  json::Object o;
  o.Set("z", int64_t{1});
  o.Set("a", "x<y");
  o.Set("m", json::Array{true, 1.5});
  return json::MakeAttributes(std::move(o));
}
constexpr const char* kAttrsJson = R"({"a":"x\u003cy","m":[true,1.5],"z":1})";

Resource FullResource() {
  return Resource{.service_name = "svc", .attributes = Attrs(), .schema_url = "https://schema/1"};
}
Scope FullScope() { return Scope{.name = "lib", .version = "1.2", .schema_url = "https://schema/2"}; }

// The lambda captures its own copy of the record, so each case can be run after the value it was
// built from is gone.
template <typename T>
std::function<std::string()> Json(T record) {
  return [record] {
    std::string out;
    json::Writer w(out);
    WriteJson(w, record);
    return out;
  };
}

TEST(RecordsJsonTest, ExactFormsOfFullAndMinimalRecords) {
  const std::string attrs = kAttrsJson;
  const std::string full_resource =
      R"({"serviceName":"svc","attributes":)" + attrs + R"(,"schemaUrl":"https://schema/1"})";
  const std::string full_scope = R"({"name":"lib","version":"1.2","schemaUrl":"https://schema/2"})";
  // A default resource writes only its attributes, as null; the service name and schema URL are
  // left out when empty.
  const std::string bare_resource = R"({"attributes":null})";
  // A scope's name is always written, even when empty; its version and schema URL are not.
  const std::string bare_scope = R"({"name":""})";
  const std::string t1 = R"("2023-11-14T22:13:20.123456789Z")";
  const std::string t2 = R"("2023-11-14T22:13:21.5Z")";
  // The zero Timestamp renders as the first instant of year 1.
  const std::string zero = R"("0001-01-01T00:00:00Z")";

  Span full_span{
      .trace_id = "0102030405060708090a0b0c0d0e0f10",
      .span_id = "0102030405060708",
      .parent_span_id = "1112131415161718",
      .name = "GET /",
      .kind = SpanKind::kServer,
      .start_time = kT1,
      .end_time = kT2,
      .duration_ms = 1376.543211,
      .status = {.code = SpanStatusCode::kError, .message = "boom"},
      .attributes = Attrs(),
      .events = {{.name = "ev", .timestamp = kT1, .attributes = Attrs()}},
      .links = {{.trace_id = "aa", .span_id = "bb", .attributes = nullptr}},
      .resource = FullResource(),
      .scope = FullScope(),
      .owner_conn_id = "grpc-127.0.0.1:5000",
  };
  MetricDataPoint full_point{
      .name = "http.server.duration",
      .description = "Request latency",
      .unit = "ms",
      .type = "histogram",
      .timestamp = kT2,
      .start_time = kT1,
      .attributes = Attrs(),
      .resource = FullResource(),
      .scope = FullScope(),
      .flags = 1,
      .value = -2.5,
      .is_monotonic = true,
      .temporality = "cumulative",
      .count = 18446744073709551615ull,
      .sum = 12.25,
      .min = 0.5,
      .max = 9,
      .bucket_counts = {1, 0, 17},
      .explicit_bounds = {0.5, 1e-7},
      .quantiles = {{.quantile = 0.99, .value = 8}},
      .owner_conn_id = "x",
  };
  LogRecord full_log{
      .id = "log-7",
      .timestamp = kT1,
      .severity_number = 13,
      .severity_text = "WARN",
      .body = "disk & memory",
      .attributes = Attrs(),
      .trace_id = "0102030405060708090a0b0c0d0e0f10",
      .span_id = "0102030405060708",
      .resource = FullResource(),
      .scope = FullScope(),
      .owner_conn_id = "x",
  };
  // Default in every field but the owner, which must still not appear in bare_span_json.
  Span bare_span;
  bare_span.owner_conn_id = "http-1-pid-2";

  const std::string full_span_json =
      R"({"traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"0102030405060708",)"
      R"("parentSpanId":"1112131415161718","name":"GET /","kind":"SERVER",)"
      R"("startTimeUnixNano":)" +
      t1 + R"(,"endTimeUnixNano":)" + t2 +
      R"(,"durationMs":1376.543211,"status":{"code":"ERROR","message":"boom"},"attributes":)" + attrs +
      R"(,"events":[{"name":"ev","timeUnixNano":)" + t1 + R"(,"attributes":)" + attrs +
      R"(}],)"
      R"("links":[{"traceId":"aa","spanId":"bb","attributes":null}],"resource":)" +
      full_resource + R"(,"scope":)" + full_scope + "}";
  // Empty events and links are written as [], while the empty attribute map is null.
  const std::string bare_span_json =
      R"({"traceId":"","spanId":"","name":"","kind":"UNSPECIFIED","startTimeUnixNano":)" + zero +
      R"(,"endTimeUnixNano":)" + zero +
      R"(,"durationMs":0,"status":{"code":"UNSET"},"attributes":null,"events":[],"links":[],"resource":)" +
      bare_resource + R"(,"scope":)" + bare_scope + "}";
  const std::string full_log_json =
      R"({"id":"log-7","timeUnixNano":)" + t1 +
      R"(,"severityNumber":13,"severityText":"WARN","body":"disk \u0026 memory","attributes":)" + attrs +
      R"(,"traceId":"0102030405060708090a0b0c0d0e0f10","spanId":"0102030405060708","resource":)" + full_resource +
      R"(,"scope":)" + full_scope + "}";

  struct Case {
    const char* name;
    std::function<std::string()> write;
    std::string want;
  } cases[] = {
      {"status full", Json(SpanStatus{SpanStatusCode::kOk, "fine"}), R"({"code":"OK","message":"fine"})"},
      {"status bare", Json(SpanStatus{}), R"({"code":"UNSET"})"},
      {"event full", Json(SpanEvent{"e", kT2, Attrs()}),
       R"({"name":"e","timeUnixNano":)" + t2 + R"(,"attributes":)" + attrs + "}"},
      {"event bare", Json(SpanEvent{}), R"({"name":"","timeUnixNano":)" + zero + R"(,"attributes":null})"},
      {"link full", Json(SpanLink{"t", "s", Attrs()}), R"({"traceId":"t","spanId":"s","attributes":)" + attrs + "}"},
      {"link bare", Json(SpanLink{}), R"({"traceId":"","spanId":"","attributes":null})"},
      {"resource full", Json(FullResource()), full_resource},
      {"resource bare", Json(Resource{}), bare_resource},
      {"resource empty map", Json(Resource{"", json::MakeAttributes({}), ""}), R"({"attributes":{}})"},
      {"scope full", Json(FullScope()), full_scope},
      {"scope bare", Json(Scope{}), bare_scope},
      {"span full", Json(full_span), full_span_json},
      {"span bare", Json(bare_span), bare_span_json},
      {"quantile", Json(QuantileValue{0.5, 0}), R"({"quantile":0.5,"value":0})"},
      {"point full", Json(full_point),
       R"({"name":"http.server.duration","description":"Request latency","unit":"ms","type":"histogram",)"
       R"("timeUnixNano":)" +
           t2 + R"(,"startTimeUnixNano":)" + t1 + R"(,"attributes":)" + attrs + R"(,"resource":)" + full_resource +
           R"(,"scope":)" + full_scope +
           R"(,"flags":1,"value":-2.5,"isMonotonic":true,"temporality":"cumulative",)"
           R"("count":18446744073709551615,"sum":12.25,"min":0.5,"max":9,"bucketCounts":[1,0,17],)"
           R"("explicitBounds":[0.5,1e-7],"quantiles":[{"quantile":0.99,"value":8}]})"},
      {"point bare", Json(MetricDataPoint{}),
       R"({"name":"","type":"","timeUnixNano":)" + zero + R"(,"startTimeUnixNano":)" + zero +
           R"(,"attributes":null,"resource":)" + bare_resource + R"(,"scope":)" + bare_scope + "}"},
      {"log full", Json(full_log), full_log_json},
      {"log bare", Json(LogRecord{}),
       R"({"id":"","timeUnixNano":)" + zero + R"(,"body":"","attributes":null,"resource":)" + bare_resource +
           R"(,"scope":)" + bare_scope + "}"},
      {"snapshot full", Json(TelemetrySnapshot{{bare_span}, {}, {full_log}}),
       R"({"spans":[)" + bare_span_json + R"(],"metrics":null,"logs":[)" + full_log_json + "]}"},
      {"snapshot bare", Json(TelemetrySnapshot{}), R"({"spans":null,"metrics":null,"logs":null})"},
  };
  // Exact equality also shows that the owning connection is never written.
  for (const auto& c : cases) EXPECT_EQ(c.write(), c.want) << c.name;
}

// Points that share some parts and differ in others: each written through one
// cache reads exactly as written alone, whatever was cached before it.
TEST(RecordsJsonTest, PointCacheChangesNoByte) {
  // One map shared by most resources, so resources hit the cache by the map's address.
  const AttributeMap shared_map = Attrs();
  // Every point shares timestamp, scope, value and resource; only the four header fields vary
  // unless changed after the push.
  auto point = [&](std::string name, std::string description, std::string unit, std::string type) {
    MetricDataPoint p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.unit = std::move(unit);
    p.type = std::move(type);
    p.timestamp = kT1;
    p.resource = Resource{"svc", shared_map, ""};
    p.scope = FullScope();
    p.value = 2.5;
    return p;
  };
  std::vector<MetricDataPoint> points;
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.push_back(point("m", "", "ms", "gauge"));         // same name, no description
  points.push_back(point("m", "about m", "s", "gauge"));   // another unit
  points.push_back(point("m", "about m", "ms", "sum"));    // another type
  points.push_back(point("M", "about m", "ms", "gauge"));  // names differ in case only
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().resource.service_name = "other";  // same map, other service
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().resource.schema_url = "https://schema/9";  // same map, other schema
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().resource.attributes = Attrs();  // equal map, another object
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().resource.attributes = nullptr;  // never made
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().scope.version = "9";
  points.push_back(point("m", "about m", "ms", "gauge"));
  points.back().scope = Scope{};
  points.push_back(point("m", "about m", "ms", "histogram"));
  points.back().bucket_counts = {1, 2};
  points.back().explicit_bounds = {0.5};
  points.back().quantiles = {{0.5, 1}};
  // Each call copies the first point and gives it a fresh map, so only the attributes differ from
  // it.
  auto with_attributes = [&](json::Object map) {
    points.push_back(points.front());
    points.back().attributes = json::MakeAttributes(std::move(map));
  };
  json::Object route;
  route.Set("route", "/a");
  route.Set("code", int64_t{200});
  with_attributes(route);
  // A second map with equal content: it is found through the hash and SameScalars, not by
  // identity.
  with_attributes(route);  // equal content, another map
  route.Set("route", "/b");
  with_attributes(route);
  json::Object zero;
  zero.Set("v", 0.0);
  with_attributes(zero);
  zero.Set("v", -0.0);  // equal as numbers, written differently
  with_attributes(zero);
  // Same zero, but an int: its type makes it hash and compare differently from both doubles.
  zero.Set("v", int64_t{0});
  with_attributes(zero);
  // An empty map hashes as well and must be written as {}.
  with_attributes(json::Object());
  json::Object list;
  list.Set("l", json::Array{1, "x"});
  // Maps holding a list bypass the attribute cache; the repeat checks that the shared uncached_
  // buffer is refilled correctly.
  with_attributes(list);
  with_attributes(list);
  points.push_back(points.front());
  // A new start time forces StartTimeJson to re-encode; the copy after it reuses that text, and
  // the return to the first point re-encodes once more.
  points.back().start_time = kT2;
  points.push_back(points.back());
  points.push_back(points.front());  // back to the first of all

  // A fresh cache for each mode. In the indented pass WriteJson ignores the cache, so both writers
  // take the uncached path.
  for (bool indent : {false, true}) {
    MetricPointJsonCache cache;
    for (size_t i = 0; i < points.size(); ++i) {
      std::string alone;
      std::string cached;
      // The second constructor argument sets indentation, which is what the cached WriteJson
      // checks before using the cache.
      json::Writer a(alone, indent);
      json::Writer c(cached, indent);
      WriteJson(a, points[i]);
      WriteJson(c, points[i], cache);
      EXPECT_EQ(cached, alone) << "point " << i << (indent ? " indented" : "");
    }
  }
  // And as one list, as responses hold them.
  MetricPointJsonCache cache;
  std::string cached;
  json::Writer c(cached);
  c.BeginArray();
  for (const MetricDataPoint& p : points) WriteJson(c, p, cache);
  c.EndArray();
  // RecordsJson writes each point without a cache, so the whole array must match byte for byte.
  EXPECT_EQ(cached, RecordsJson(points));
}

}  // namespace
}  // namespace kelvra::records
