/*
 * Runs OtlpHttpHandler behind a real HttpServer on a loopback port and sends raw HTTP requests, so
 * each check covers headers, status and body as an exporter would see them. Start must run before
 * any request. It wires the handler to a fresh store and to FixedResolver, so every accepted
 * record must carry kConnId as its owner. StoredCount adds spans, metrics and logs, which lets
 * refusal cases prove nothing was written. The recorders capture forwarded batches as protobuf
 * bytes, and WaitForBatch blocks until a batch has arrived rather than assuming it came with the
 * response.
 */
#include "ingest/otlp_http_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "ingest/test_requests.h"
#include "net/http_server.h"
#include "net/test_client.h"
#include "otlp/decode.h"

namespace kelvra::ingest {
namespace {

using net::testing::RoundTrip;
using net::testing::TestResponse;

// The owner every stored record must carry, because FixedResolver returns it for every request.
constexpr const char* kConnId = "http-7-pid-42";
// The exact header value the handler treats as protobuf; the trailing CRLF lets it be joined with
// other header lines.
constexpr const char* kProtobuf = "Content-Type: application/x-protobuf\r\n";

// Ignores the request, so the ownership checks do not depend on looking up a real sending process.
class FixedResolver : public HttpConnectionResolver {
 public:
  std::string ResolveHttpConnectionFromRequest(const net::Request&) override { return kConnId; }
};

// Remembers every forwarded batch as protobuf bytes.
template <typename Base, typename Batch>
class RecordingExporter : public Base, public ExportSwitch {
 public:
  // `enabled` is what ExportEnabled reports; a recorder built with false must receive no batch.
  explicit RecordingExporter(bool enabled) : enabled_(enabled) {}
  bool ExportEnabled() const override { return enabled_; }

  // Keeps the batch's protobuf form under the lock and wakes every waiter, so a test thread
  // blocked in WaitForBatch sees it at once.
  Status Record(const Batch& batch) {
    std::lock_guard lock(mu_);
    batches_.push_back(batch.Protobuf());
    items_ += batch.ItemCount();
    cv_.notify_all();
    return Status::Ok();
  }
  // Waits for the n-th batch; empty when it does not come.
  std::string WaitForBatch(size_t n) {
    std::unique_lock lock(mu_);
    // The predicate guards against spurious wake-ups; after 10 seconds the wait gives up, so a
    // missing batch fails a comparison instead of hanging the test.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return batches_.size() >= n; });
    // `n` counts from 1: WaitForBatch(2) returns batches_[1], the second batch recorded.
    return batches_.size() >= n ? batches_[n - 1] : std::string();
  }
  size_t batches() {
    std::lock_guard lock(mu_);
    return batches_.size();
  }

 private:
  const bool enabled_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> batches_;
  size_t items_ = 0;
};

// Routes the traces exporter interface into the shared recorder.
class TracesRecorder : public RecordingExporter<TracesExporter, TracesBatch> {
 public:
  using RecordingExporter::RecordingExporter;
  Status ExportTraces(const TracesBatch& batch) override { return Record(batch); }
};

class MetricsRecorder : public RecordingExporter<MetricsExporter, MetricsBatch> {
 public:
  using RecordingExporter::RecordingExporter;
  Status ExportMetrics(const MetricsBatch& batch) override { return Record(batch); }
};

class OtlpHttpHandlerTest : public ::testing::Test {
 protected:
  void Start(Exporters exporters = {}, OtlpHttpLimits limits = {}) {
    auto handler = std::make_shared<OtlpHttpHandler>(store_, std::make_shared<FixedResolver>(), exporters, limits);
    server_ = std::make_unique<net::HttpServer>(
        "127.0.0.1:0", [handler](net::Request& r, net::ResponseWriter& w) { handler->ServeHttp(r, w); });
    ASSERT_TRUE(server_->Listen().ok());
    ASSERT_TRUE(server_->Serve().ok());
  }
  // Only a started server is shut down, so a test that fails before Start still tears down
  // cleanly.
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::seconds(2));
  }

  TestResponse Post(std::string_view path, std::string_view headers, std::string_view body) {
    return RoundTrip(server_->port(), "POST", path, headers, body);
  }
  // One total over all three kinds, so a refusal that stored anything of any kind is caught.
  size_t StoredCount() { return store_->SpanCount() + store_->MetricCount() + store_->LogCount(); }

  // The fixture is rebuilt for each test, so every test starts from an empty store.
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(100, std::chrono::nanoseconds(0));
  std::unique_ptr<net::HttpServer> server_;
};

TEST_F(OtlpHttpHandlerTest, RefusedRequestsStoreNothing) {
  OtlpHttpLimits limits;
  // A 4096-byte wire limit and a 65536-byte (64u << 10) decompressed limit, so the 5000-byte body
  // and the 1 MiB gzip bomb below each exceed exactly one of them, and the expected messages quote
  // those numbers.
  limits.max_body_bytes = 4096;
  limits.max_decompressed_bytes = 64u << 10;
  Start({}, limits);
  const std::string proto = testing::TracesProto("op");
  const std::string json = testing::TracesJson("op");

  struct Case {
    const char* name;
    const char* method;
    const char* path;
    std::string headers;
    std::string body;
    int status;
    // Compared only as a prefix, because the text after "unmarshal: " comes from the decoder.
    std::string body_prefix;
  } cases[] = {
      {"GET", "GET", "/v1/traces", "", "", 405, "method not allowed\n"},
      {"PUT to an unknown path", "PUT", "/nowhere", "", json, 405, "method not allowed\n"},
      {"singular path", "POST", "/v1/trace", "", json, 404, "not found\n"},
      {"trailing slash", "POST", "/v1/traces/", "", json, 404, "not found\n"},
      {"content type with parameters means JSON", "POST", "/v1/traces",
       "Content-Type: application/x-protobuf; charset=binary\r\n", proto, 400, "unmarshal: "},
      {"protobuf body sent as JSON", "POST", "/v1/traces", "Content-Type: application/json\r\n", proto, 400,
       "unmarshal: "},
      {"upper-case GZIP is not decompressed", "POST", "/v1/traces", "Content-Encoding: GZIP\r\n", testing::Gzip(json),
       400, "unmarshal: "},
      {"gzip header on plain data", "POST", "/v1/traces", "Content-Encoding: gzip\r\n", json, 400,
       "read body: gzip reader: gzip: invalid header\n"},
      {"truncated protobuf", "POST", "/v1/traces", kProtobuf, proto.substr(0, proto.size() - 3), 400, "unmarshal: "},
      {"invalid JSON", "POST", "/v1/logs", "", "{\"resourceLogs\": [", 400, "unmarshal: "},
      {"body over the wire limit", "POST", "/v1/traces", "", std::string(5000, ' '), 413,
       "read body: request body exceeds the limit of 4096 bytes\n"},
      {"gzip bomb", "POST", "/v1/traces", "Content-Encoding: gzip\r\n", testing::Gzip(std::string(1u << 20, ' ')), 413,
       "read body: gzip: decompressed body exceeds the limit of 65536 bytes\n"},
  };
  // Cases are checked in order against one store: the PUT to an unknown path gets 405 rather than
  // 404, and gzip bytes sent with "GZIP", or protobuf sent with a parameterised content type, are
  // read as JSON and fail to unmarshal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // RoundTrip is used here rather than Post because the cases vary the method.
    TestResponse r = RoundTrip(server_->port(), c.method, c.path, c.headers, c.body);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.substr(0, c.body_prefix.size()), c.body_prefix) << r.body;
    // Every refusal is plain text with nosniff, whatever status it carries.
    EXPECT_EQ(r.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.headers.Get("X-Content-Type-Options"), "nosniff");
    // Checked after each case, so any record that slipped into the store fails the case that
    // stored it.
    EXPECT_EQ(StoredCount(), 0u);
  }
}

TEST_F(OtlpHttpHandlerTest, AcceptedRequestsAreStoredUnderTheConnection) {
  Start();
  struct Case {
    const char* name;
    const char* path;
    std::string headers;
    std::string body;
  } cases[] = {
      {"protobuf traces", "/v1/traces", kProtobuf, testing::TracesProto("proto-span", 3)},
      {"JSON traces without content type", "/v1/traces", "", testing::TracesJson("json-span")},
      {"gzip JSON metrics", "/v1/metrics", "Content-Type: application/json\r\nContent-Encoding: gzip\r\n",
       testing::Gzip(testing::MetricsJson("queue.depth"))},
      {"gzip protobuf logs", "/v1/logs", std::string(kProtobuf) + "Content-Encoding: gzip\r\n",
       testing::Gzip(testing::LogsProto("hello"))},
      {"empty JSON object", "/v1/logs", "", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestResponse r = Post(c.path, c.headers, c.body);
    ASSERT_TRUE(r.ok);
    // The empty JSON object is accepted with 200 even though it carries no records.
    EXPECT_EQ(r.status, 200);
    // Exporters decode the answer in the encoding they sent: an empty
    // protobuf message, or an empty JSON object.
    const bool protobuf = c.headers.find("application/x-protobuf") != std::string::npos;
    EXPECT_EQ(r.body, protobuf ? "" : "{}");
    EXPECT_EQ(r.headers.Get("Content-Type"), protobuf ? "application/x-protobuf" : "application/json");
  }

  std::vector<records::Span> spans = store_->SnapshotSpans();
  // Four spans: three from the protobuf case (TracesProto with a count of 3) and one from the JSON
  // case; index 3 being the JSON span relies on the snapshot keeping arrival order.
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].name, "proto-span");
  EXPECT_EQ(spans[3].name, "json-span");
  std::vector<records::MetricDataPoint> points = store_->SnapshotMetrics();
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].name, "queue.depth");
  EXPECT_EQ(points[0].value, 2.5);
  std::vector<records::LogRecord> logs = store_->SnapshotLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].body, "hello");
  // Every record, whatever its encoding, compression or signal, is owned by the connection the
  // resolver named.
  for (const auto& s : spans) EXPECT_EQ(s.owner_conn_id, kConnId);
  EXPECT_EQ(points[0].owner_conn_id, kConnId);
  EXPECT_EQ(logs[0].owner_conn_id, kConnId);
}

// A page of a foreign site must not write telemetry that an agent later
// reads; a page served on loopback (an app under development) may, with CORS.
TEST_F(OtlpHttpHandlerTest, WebPagesAndHosts) {
  Start();
  const std::string json = testing::TracesJson("from-a-page");
  struct Case {
    const char* name;
    const char* method;
    std::string headers;
    int status;
    const char* allow_origin;  // the CORS answer, or "" for none
  } cases[] = {
      {"no Origin: a script or an SDK", "POST", "", 200, ""},
      {"a loopback page", "POST", "Origin: http://localhost:5173\r\n", 200, "http://localhost:5173"},
      {"a foreign site", "POST", "Content-Type: text/plain\r\nOrigin: https://evil.example\r\n", 403, ""},
      {"an opaque origin", "POST", "Origin: null\r\n", 403, ""},
      {"user information before a loopback host", "POST", "Origin: http://evil.example@localhost\r\n", 403, ""},
      {"preflight of a loopback page", "OPTIONS",
       "Origin: http://127.0.0.1:8080\r\nAccess-Control-Request-Method: POST\r\n", 204, "http://127.0.0.1:8080"},
      {"preflight of a foreign site", "OPTIONS", "Origin: https://evil.example\r\n", 403, ""},
      {"a rebound DNS name as Host", "POST", "Host: evil.example:4318\r\n", 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = StoredCount();
    std::string request = net::testing::MakeRequest(c.method, "/v1/traces", c.headers, json);
    if (c.headers.find("Host: ") == 0) {  // the case's Host replaces the client's own
      request.erase(request.find("Host: 127.0.0.1\r\n"), std::string("Host: 127.0.0.1\r\n").size());
    }
    net::testing::TestClient client(server_->port());
    ASSERT_TRUE(client.Send(request));
    TestResponse r = client.ReadResponse();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.headers.Get("Access-Control-Allow-Origin"), c.allow_origin);
    // Only a POST answered 200 adds one record; a 204 preflight and every 403 add none.
    EXPECT_EQ(StoredCount(), before + (c.status == 200 && std::string(c.method) == "POST" ? 1 : 0));
    if (c.status == 204) {
      // A preflight answer must allow Content-Type, or a page could not send its JSON body.
      EXPECT_NE(r.headers.Get("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
    }
  }
}

// Requests in flight share one memory budget: one that would exceed it is
// asked to retry, and nothing of it is stored.
TEST_F(OtlpHttpHandlerTest, RequestsBeyondTheMemoryBudgetAreAskedToRetry) {
  OtlpHttpLimits limits;
  // A 4096-byte budget: `small` fits; `padded` carries over 6000 bytes on the wire; `inflates` is
  // under 4096 bytes compressed but expands past 20000, so it is refused only once the
  // decompressed size counts against the budget.
  limits.max_in_flight_bytes = 4096;
  Start({}, limits);
  const std::string small = testing::TracesJson("fits");
  ASSERT_LT(small.size(), 4096u);
  const std::string padded = testing::TracesJson(std::string(6000, 'x'));
  const std::string inflates = testing::Gzip(testing::TracesJson(std::string(20000, 'y')));
  ASSERT_LT(inflates.size(), 4096u);

  EXPECT_EQ(Post("/v1/traces", "", small).status, 200);
  for (const auto& [name, headers, body] :
       {std::tuple<const char*, std::string, std::string>{"large body", "", padded},
        {"gzip body larger than the budget once inflated", "Content-Encoding: gzip\r\n", inflates}}) {
    SCOPED_TRACE(name);
    TestResponse r = Post("/v1/traces", headers, body);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.headers.Get("Retry-After"), "1");
  }
  // Only the first small request was stored; both refused ones left nothing.
  EXPECT_EQ(StoredCount(), 1u);
  // Everything reserved was given back: the small request still fits.
  EXPECT_EQ(Post("/v1/traces", "", small).status, 200);
}

TEST_F(OtlpHttpHandlerTest, TracesAndMetricsAreForwardedToEnabledExporters) {
  auto traces = std::make_shared<TracesRecorder>(true);
  auto metrics = std::make_shared<MetricsRecorder>(true);
  // Exporters takes the metrics exporter first, then traces.
  Start(Exporters{metrics, traces});

  const std::string proto = testing::TracesProto("as-sent", 2);
  ASSERT_EQ(Post("/v1/traces", kProtobuf, proto).status, 200);
  // A protobuf request is forwarded as the exact bytes received.
  EXPECT_EQ(traces->WaitForBatch(1), proto);  // the received bytes, untouched

  ASSERT_EQ(Post("/v1/traces", "", testing::TracesJson("from-json")).status, 200);
  // A JSON request is forwarded as protobuf; decoding it back and finding the helper's name and
  // trace id shows it was translated, not passed through.
  auto forwarded = otlp::DecodeTracesProto(traces->WaitForBatch(2));
  ASSERT_TRUE(forwarded.ok());
  ASSERT_EQ(forwarded->size(), 1u);
  EXPECT_EQ((*forwarded)[0].name, "from-json");
  EXPECT_EQ((*forwarded)[0].trace_id, "0102030405060708090a0b0c0d0e0f10");

  ASSERT_EQ(Post("/v1/metrics", "", testing::MetricsJson("m1")).status, 200);
  auto points = otlp::DecodeMetricsProto(metrics->WaitForBatch(1));
  ASSERT_TRUE(points.ok());
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].name, "m1");
}

TEST_F(OtlpHttpHandlerTest, DisabledExporterGetsNothing) {
  auto traces = std::make_shared<TracesRecorder>(false);
  // A null metrics exporter alongside a disabled traces exporter: nothing is forwarded, yet the
  // span is still stored locally.
  Start(Exporters{nullptr, traces});
  ASSERT_EQ(Post("/v1/traces", kProtobuf, testing::TracesProto("kept-local")).status, 200);
  // No forwarding thread is ever started for a disabled exporter.
  EXPECT_EQ(traces->batches(), 0u);
  EXPECT_EQ(store_->SpanCount(), 1u);
}

// An exporter that does not implement ExportSwitch counts as enabled; one whose switch reports
// false, or a null pointer, counts as not wanting export.
TEST(WantsExportTest, AnExporterWithoutASwitchIsAlwaysOn) {
  class Plain : public TracesExporter {
   public:
    Status ExportTraces(const TracesBatch&) override { return Status::Ok(); }
  };
  EXPECT_TRUE(WantsExport(std::shared_ptr<TracesExporter>(std::make_shared<Plain>())));
  EXPECT_FALSE(WantsExport(std::shared_ptr<TracesExporter>(std::make_shared<TracesRecorder>(false))));
  EXPECT_FALSE(WantsExport(std::shared_ptr<TracesExporter>()));
}

}  // namespace
}  // namespace kelvra::ingest
