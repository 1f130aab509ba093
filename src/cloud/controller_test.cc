/*
 * Runs the export controllers end to end against a FakeIngest host. Options points realm-derived
 * ingest URLs at the fake and makes retries quick, so a test configures a controller with
 * Enabled() and then checks what the fake received and what CurrentStatus and its JSON report.
 * Hang makes the fake hold requests, which lets a test reconfigure, shut down or fill the queue
 * while an export is in flight; WaitForHeld and WaitForRequests order the test's steps against the
 * forwarding thread.
 */
#include "cloud/controller.h"

#include <gtest/gtest.h>

#include "cloud/fake_ingest.h"
#include "ingest/exporters.h"
#include "otlp/decode.h"

namespace kelvra::cloud {
namespace {

// A configuration with the fields not named left at their defaults.
ExporterConfig Cfg(bool enabled, std::string realm = "", std::string endpoint = "", std::string token = "",
                   std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0)) {
  // Arguments are positional: enabled, realm, endpoint, token, timeout. A zero timeout shows as
  // the "5s" default in the status.
  return ExporterConfig{enabled, std::move(realm), std::move(endpoint), std::move(token), timeout};
}

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeIngest;

const std::string kToken = "tok-ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";  // 43 characters

// Retries that come quickly, so a test of retrying waits for nothing.
RetryPolicy QuickRetry(milliseconds max_elapsed = milliseconds(2000)) {
  // The last argument bounds the total retry time. The giving-up test passes 30ms and expects
  // "after 30ms" in the error.
  return RetryPolicy{true, milliseconds(1), 0, 1.5, milliseconds(5), max_elapsed};
}

// The queue default here is 64 batches, not the header's 32, so only the queue test, which passes
// 2, bounds it tightly. queue_bytes keeps its default.
ControllerOptions Options(const FakeIngest& ingest, size_t queue_batches = 64) {
  ControllerOptions options;
  // Realm-derived URLs are built on this base, so realm "us0" reaches the fake and requests arrive
  // at paths such as /v2/datapoint/otlp.
  options.ingest_base = ingest.base_url();
  options.retry = QuickRetry();
  options.queue_batches = queue_batches;
  return options;
}

ExporterConfig Enabled(std::string realm = "us0") {
  // Realm only, with no explicit endpoint, so the endpoint is derived from the realm; a zero
  // timeout takes the default.
  return ExporterConfig{true, std::move(realm), "", kToken, std::chrono::nanoseconds(0)};
}

std::string StatusJson(const ExportController& controller) {
  std::string out;
  json::Writer w(out);
  // The count field is named after the signal, "exportedDataPoints" for metrics.
  WriteJson(w, controller.CurrentStatus(), controller.signal());
  return out;
}

TEST(ExportController, ConfigureRefusesWhatCannotExportAndKeepsThePrevious) {
  FakeIngest ingest;
  MetricsExportController metrics(Options(ingest));
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  const struct {
    ExporterConfig config;
    const char* error;
  } cases[] = {
      {Cfg(true, "", "", kToken, {}),
       "brevane metrics export requires BREVANE_REALM or KELVRA_BREVANE_METRICS_ENDPOINT"},
      {Cfg(true, "  ", " ", kToken, {}),
       "brevane metrics export requires BREVANE_REALM or KELVRA_BREVANE_METRICS_ENDPOINT"},
      {Cfg(true, "", "ingest.example.com", kToken, {}),
       "invalid Brevane metrics endpoint: endpoint must include scheme and host"},
      {Cfg(true, "", "http://ingest.example.com/v2/datapoint/otlp", kToken, {}),
       "invalid Brevane metrics endpoint: endpoint must use https unless its host is a loopback address"},
      {Cfg(true, "us0", "", " ", {}), "brevane metrics export requires BREVANE_ACCESS_TOKEN"},
  };
  // Configure builds the exporter before changing anything, so each refused case must leave the
  // earlier normalised configuration and the running exporter in place. Blank realm, endpoint or
  // token count as missing.
  for (const auto& c : cases) {
    EXPECT_EQ(metrics.Configure(c.config).message(), c.error);
    EXPECT_EQ(metrics.Config(), Normalize(Enabled())) << c.error;
    EXPECT_TRUE(metrics.ExportEnabled());
  }
  TracesExportController traces(Options(ingest));
  // The message names the traces endpoint variable, not the metrics one.
  EXPECT_EQ(traces.Configure(Cfg(true, "", "", kToken, {})).message(),
            "brevane traces export requires BREVANE_REALM or KELVRA_BREVANE_TRACES_ENDPOINT");
  // Disabled needs nothing at all.
  EXPECT_TRUE(traces.Configure(ExporterConfig{}).ok());
  EXPECT_FALSE(traces.ExportEnabled());
}

TEST(ExportController, StatusShowsTheConfigurationWithoutTheToken) {
  FakeIngest ingest;
  MetricsExportController metrics(Options(ingest));
  // Before any Configure, realm, endpoints, accessToken and lastExport are left out, and the
  // timeout shows its "5s" default.
  EXPECT_EQ(StatusJson(metrics), R"({"enabled":false,"configured":false,"accessTokenConfigured":false,"timeout":"5s",)"
                                 R"("exportedBatches":0,"exportedDataPoints":0,"failedBatches":0,"droppedBatches":0})");
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  EXPECT_EQ(StatusJson(metrics),
            R"({"enabled":true,"configured":true,"realm":"us0","endpoints":[")" + ingest.base_url() +
                R"(/v2/datapoint/otlp"],"accessTokenConfigured":true,"accessToken":"\u003credacted len=43\u003e",)"
                R"("timeout":"5s","exportedBatches":0,"exportedDataPoints":0,"failedBatches":0,"droppedBatches":0})");
  // An explicit endpoint is shown as configured, also for a disabled signal.
  TracesExportController traces(Options(ingest));
  // A disabled configuration still lists its explicit endpoint and shows 1500ms as "1.5s", but
  // configured stays false because no exporter runs.
  ASSERT_TRUE(traces.Configure(Cfg(false, "", "https://x.test/t", kToken, milliseconds(1500))).ok());
  const ExportStatus status = traces.CurrentStatus();
  EXPECT_EQ(status.endpoints, std::vector<std::string>{"https://x.test/t"});
  EXPECT_EQ(status.timeout, "1.5s");
  EXPECT_FALSE(status.configured);
}

TEST(ExportController, ExportsProtobufWithTheTokenAndCounts) {
  FakeIngest ingest;
  MetricsExportController metrics(Options(ingest));
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  // A fixed timestamp keeps the canary bytes the same on every run.
  const std::string request = CanaryMetricsRequest("cpu.load", Timestamp::FromUnixNanos(1'700'000'000'000'000'000));
  ASSERT_TRUE(metrics.ExportMetrics(ingest::MetricsBatch::FromProtobuf(request, 1)).ok());

  ASSERT_EQ(ingest.request_count(), 1u);
  const FakeIngest::Received got = ingest.received()[0];
  EXPECT_EQ(got.path, "/v2/datapoint/otlp");
  EXPECT_EQ(got.token, kToken);
  EXPECT_EQ(got.content_type, "application/x-protobuf");
  EXPECT_EQ(got.content_encoding, "gzip");
  // The body arrives unchanged and decodes back to the single point.
  EXPECT_EQ(got.body, request);
  auto points = otlp::DecodeMetricsProto(got.body);
  ASSERT_TRUE(points.ok());
  ASSERT_EQ(points->size(), 1u);
  EXPECT_EQ((*points)[0].name, "cpu.load");
  EXPECT_EQ((*points)[0].resource.service_name, "kelvra");

  const ExportStatus status = metrics.CurrentStatus();
  EXPECT_EQ(status.exported_batches, 1u);
  EXPECT_EQ(status.exported_items, 1u);
  ASSERT_TRUE(status.last_export);
  EXPECT_TRUE(status.last_export->success);
  EXPECT_TRUE(status.last_export->error.empty());
}

TEST(ExportController, FailuresAreCountedWithTheTokenMasked) {
  FakeIngest ingest;
  // The ingest host echoes the token it was sent.
  ingest.Answer(400, "bad request for token " + kToken);
  TracesExportController traces(Options(ingest));
  ASSERT_TRUE(traces.Configure(Enabled()).ok());
  Status s = traces.ExportTraces(ingest::TracesBatch::FromProtobuf(CanaryTracesRequest(Timestamp()), 1));
  ASSERT_FALSE(s.ok());
  // The echoed token is replaced by <redacted> in the returned error.
  EXPECT_EQ(s.message().find(kToken), std::string::npos);
  EXPECT_NE(s.message().find("HTTP 400: bad request for token <redacted>"), std::string::npos) << s.message();
  EXPECT_EQ(ingest.request_count(), 1u) << "a 400 is not retried";
  const ExportStatus status = traces.CurrentStatus();
  EXPECT_EQ(status.failed_batches, 1u);
  ASSERT_TRUE(status.last_export);
  EXPECT_FALSE(status.last_export->success);
  // The recorded error is the returned message, and the status JSON never contains the token.
  EXPECT_EQ(status.last_export->error, s.message());
  EXPECT_EQ(StatusJson(traces).find(kToken), std::string::npos);
}

TEST(ExportController, TransientFailuresAreRetriedUntilTheyPassOrTimeRunsOut) {
  FakeIngest ingest;
  ingest.Answer(503);
  MetricsExportController metrics(Options(ingest));
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  // After three 503s the fake switches to 200. Export succeeds only because it keeps retrying, and
  // more than three requests may go out before the switch.
  std::thread later([&] {
    ingest.WaitForRequests(3);
    ingest.Answer(200);
  });
  EXPECT_TRUE(metrics.Export(CanaryMetricsRequest("m", Timestamp()), 1).ok());
  later.join();
  EXPECT_GE(ingest.request_count(), 3u);
  // All the retries of one Export count as a single exported batch.
  EXPECT_EQ(metrics.CurrentStatus().exported_batches, 1u);

  ControllerOptions short_retry = Options(ingest);
  short_retry.retry = QuickRetry(milliseconds(30));
  MetricsExportController giving_up(short_retry);
  ASSERT_TRUE(giving_up.Configure(Enabled()).ok());
  ingest.Answer(503, "later");
  Status s = giving_up.Export(CanaryMetricsRequest("m", Timestamp()), 1);
  // rfind(..., 0) == 0 checks that the message starts with the retry-exhausted text naming the
  // base URL.
  EXPECT_EQ(s.message().rfind("no more retries left after 30ms: export to " + ingest.base_url(), 0), 0u) << s.message();
}

TEST(ExportController, ConnectionTestSendsTheCanary) {
  FakeIngest ingest;
  MetricsExportController metrics(Options(ingest));
  // Without Configure the connection test is refused and nothing is sent.
  auto [disabled, refused] = metrics.TestConnection("", ExportController::Clock::now() + seconds(15));
  EXPECT_EQ(refused.message(), "Brevane metrics export is disabled or not configured");
  EXPECT_FALSE(disabled.configured);
  EXPECT_EQ(ingest.request_count(), 0u);

  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  // A name with anything but blanks is used as given, untrimmed.
  const std::pair<const char*, const char*> names[] = {
      {"", "kelvra.brevane_exporter.test"}, {"  ", "kelvra.brevane_exporter.test"}, {" custom.name", " custom.name"}};
  // Blank names fall back to the default canary name. Any other name is sent untrimmed as a gauge
  // of value 1 with a probe attribute.
  for (const auto& [name, sent] : names) {
    auto [status, result] = metrics.TestConnection(name, ExportController::Clock::now() + seconds(15));
    EXPECT_TRUE(result.ok()) << result.message();
    auto points = otlp::DecodeMetricsProto(ingest.received().back().body);
    ASSERT_TRUE(points.ok());
    const records::MetricDataPoint& point = points->at(0);
    EXPECT_EQ(point.name, sent);
    EXPECT_EQ(point.type, "gauge");
    EXPECT_EQ(point.value, 1);
    EXPECT_EQ(point.scope.name, "kelvra.brevane_exporter");
    EXPECT_EQ(point.attributes->Find("probe")->AsString(), "brevane_exporter_test");
  }
  // Each TestConnection goes through Export, so three tests count as three batches.
  EXPECT_EQ(metrics.CurrentStatus().exported_batches, 3u);

  TracesExportController traces(Options(ingest));
  ASSERT_TRUE(traces.Configure(Enabled()).ok());
  // Traces ignore the metric name and send a fixed span with fixed ids.
  auto [status, result] = traces.TestConnection("ignored", ExportController::Clock::now() + seconds(15));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(ingest.received().back().path, "/v2/trace/otlp");
  auto spans = otlp::DecodeTracesProto(ingest.received().back().body);
  ASSERT_TRUE(spans.ok());
  EXPECT_EQ(spans->at(0).trace_id, "0102030405060708090a0b0c0d0e0f10");
  EXPECT_EQ(spans->at(0).span_id, "0102030405060708");
  EXPECT_EQ(spans->at(0).name, "kelvra.brevane_exporter.test");
  EXPECT_EQ(status.exported_items, 1u);
}

TEST(ExportController, ReconfiguringResetsCountersAndCancelsAnExportInFlight) {
  FakeIngest ingest;
  MetricsExportController metrics(Options(ingest));
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  ASSERT_TRUE(metrics.Export(CanaryMetricsRequest("m", Timestamp()), 4).ok());
  EXPECT_EQ(metrics.CurrentStatus().exported_items, 4u);

  // The held forwarded request keeps an export in flight while Configure runs. WaitForHeld makes
  // sure the forwarding thread has sent it first.
  ingest.Hang();
  metrics.ForwardMetrics(ingest::MetricsBatch::FromProtobuf(CanaryMetricsRequest("m", Timestamp()), 1));
  ASSERT_TRUE(ingest.WaitForHeld(1));
  // Returns while the ingest host still holds the request: the export is cancelled.
  ASSERT_TRUE(metrics.Configure(ExporterConfig{}).ok());
  // Every counter resets, including the 4 items of the earlier export, and the last attempt is
  // cleared.
  const ExportStatus status = metrics.CurrentStatus();
  EXPECT_EQ(status.exported_batches, 0u);
  EXPECT_EQ(status.exported_items, 0u);
  EXPECT_EQ(status.failed_batches, 0u);
  EXPECT_FALSE(status.last_export);
  EXPECT_FALSE(status.configured);
}

TEST(ExportController, AFullQueueDropsTheOldestBatches) {
  FakeIngest ingest;
  ingest.Hang();
  TracesExportController traces(Options(ingest, /*queue_batches=*/2));
  ASSERT_TRUE(traces.Configure(Enabled()).ok());
  auto batch = [](const std::string& name) {
    records::Span span;
    span.trace_id = "0102030405060708090a0b0c0d0e0f10";
    span.span_id = "0102030405060708";
    span.name = name;
    return ingest::TracesBatch::FromRecords({span});
  };
  // The first is taken by the forwarding thread and held by the ingest host.
  ingest::ExportTracesAsync(std::shared_ptr<ingest::TracesExporter>(&traces, [](auto*) {}), batch("first"));
  ASSERT_TRUE(ingest.WaitForHeld(1));
  // With room for 2, second and third fill the queue. Fourth drops second and fifth drops third: 2
  // dropped.
  for (const char* name : {"second", "third", "fourth", "fifth"}) traces.ForwardTraces(batch(name));
  EXPECT_EQ(traces.CurrentStatus().dropped_batches, 2u);

  ingest.Answer(200);
  // Three requests are expected: the held first, then fourth and fifth once the fake answers 200.
  ASSERT_TRUE(ingest.WaitForRequests(3));
  std::vector<std::string> names;
  for (const auto& got : ingest.received()) {
    auto spans = otlp::DecodeTracesProto(got.body);
    ASSERT_TRUE(spans.ok());
    names.push_back(spans->at(0).name);
  }
  // The held first request may be sent again by a retry; the newest two follow.
  EXPECT_EQ(names.front(), "first");
  // Positions are counted from the end because a retry may repeat "first".
  EXPECT_EQ(names[names.size() - 2], "fourth");
  EXPECT_EQ(names.back(), "fifth");
}

TEST(ExportController, ShutdownCancelsAndLaterBatchesAreIgnored) {
  FakeIngest ingest;
  ingest.Hang();
  MetricsExportController metrics(Options(ingest));
  ASSERT_TRUE(metrics.Configure(Enabled()).ok());
  metrics.ForwardMetrics(ingest::MetricsBatch::FromProtobuf(CanaryMetricsRequest("m", Timestamp()), 1));
  ASSERT_TRUE(ingest.WaitForHeld(1));
  // Shutdown returns even though the fake still holds the forwarded request.
  metrics.Shutdown();
  EXPECT_FALSE(metrics.ExportEnabled());
  EXPECT_TRUE(metrics.Config().enabled) << "the configuration stays";
  metrics.ForwardMetrics(ingest::MetricsBatch::FromProtobuf(CanaryMetricsRequest("m", Timestamp()), 1));
  // Exporting after shutdown does nothing and reports success, so only the held request was ever
  // sent.
  EXPECT_TRUE(metrics.ExportMetrics(ingest::MetricsBatch::FromProtobuf("", 0)).ok());
  EXPECT_EQ(ingest.request_count(), 1u);
}

}  // namespace
}  // namespace kelvra::cloud
