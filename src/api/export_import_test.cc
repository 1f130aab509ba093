// Export and import over a real listener: a store exported and imported
// into another store arrives unchanged, and every kind of bad input gets its
// answer without keeping the good lines out.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <type_traits>

#include "api/export_import_routes.h"
#include "api/test_gzip.h"
#include "api/test_server.h"
#include "json/parse.h"
#include "otlp/decode.h"
#include "otlp/test_fixtures.h"
#include "otlp/test_records.h"

namespace kelvra::api {
namespace {

using net::testing::RoundTrip;
using net::testing::TestResponse;
using otlp::testing::Describe;
using testing::Gzip;
namespace fx = otlp::testing;

// Drops every "\n", so a fixture's JSON fits on one import line.
std::string OneLine(std::string json) {
  std::string out;
  for (char c : json) {
    if (c != '\n') out += c;
  }
  return out;
}

// A server over its own store.
struct Instance {
  // The store has the default capacity and a zero duration. Neither handler checks Origin or Host,
  // so the 403s of the foreign-page test come from what serves them.
  explicit Instance(ImportLimits limits = {}) {
    store = std::make_shared<store::Store>(store::Store::kDefaultCapacity, std::chrono::nanoseconds(0));
    RouteContext ctx{store, {}, nullptr, nullptr};
    RegisterExportImportRoutes(server.router(), ctx, limits);
    server.Start();
  }
  TestResponse Import(std::string_view body, std::string_view headers = {}) {
    return RoundTrip(server.port(), "POST", "/api/import", headers, body);
  }
  std::shared_ptr<store::Store> store;
  testing::TestServer server;
};

void Fill(store::Store& store) {
  // Each signal is stored twice, decoded once from protobuf and once from JSON, all under
  // connection "conn-1".
  for (auto decoded :
       {otlp::DecodeTracesProto(fx::TraceRequestProto()), otlp::DecodeTracesJson(fx::TraceRequestJson())}) {
    store.AddSpansForConnection("conn-1", std::move(*decoded));
  }
  for (auto decoded :
       {otlp::DecodeMetricsProto(fx::MetricsRequestProto()), otlp::DecodeMetricsJson(fx::MetricsRequestJson())}) {
    store.AddMetricsForConnection("conn-1", std::move(*decoded));
  }
  for (auto decoded : {otlp::DecodeLogsProto(fx::LogsRequestProto()), otlp::DecodeLogsJson(fx::LogsRequestJson())}) {
    store.AddLogsForConnection("conn-1", std::move(*decoded));
  }
}

// Each record's description, sorted: the export groups records by resource,
// scope and metric, so their order may change. Imported records belong to
// no connection, and logs get fresh ids in the store they are imported into.
template <typename Record>
std::vector<std::string> Records(std::vector<Record> records) {
  std::vector<std::string> out;
  // Owners and log ids change on import, so they are cleared before comparing; each record is
  // described alone so that sorting can pair them up.
  for (Record& record : records) {
    record.owner_conn_id.clear();
    if constexpr (std::is_same_v<Record, records::LogRecord>) record.id.clear();
    out.push_back(Describe(std::vector<Record>{std::move(record)}));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportImportTest, RoundTripLeavesTheRecordsUnchanged) {
  Instance from, to;
  Fill(*from.store);
  // No signals parameter is given, so all three signals are exported.
  TestResponse exported = from.server.Get("/api/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.headers.Get("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(exported.headers.Get("Content-Disposition").find("attachment; filename=\"kelvra-"), 0u);
  // Every exported line ends with "\n", the last one too.
  EXPECT_EQ(exported.body.back(), '\n');

  TestResponse imported = to.Import(exported.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  auto answer = json::ParseJson(imported.body);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->Get("status")->AsString(), "imported");
  // Every stored span is imported, with none lost or doubled.
  EXPECT_EQ(answer->Get("imported")->Get("spans")->AsInt(), static_cast<int64_t>(from.store->SpanCount()));

  EXPECT_EQ(Records(to.store->SnapshotSpans()), Records(from.store->SnapshotSpans()));
  EXPECT_EQ(Records(to.store->SnapshotMetrics()), Records(from.store->SnapshotMetrics()));
  EXPECT_EQ(Records(to.store->SnapshotLogs()), Records(from.store->SnapshotLogs()));
  // Imported records belong to no connection.
  for (const auto& span : to.store->SnapshotSpans()) EXPECT_EQ(span.owner_conn_id, "");
  // Imported spans have no owner, so evicting the exporting connection removes none of them.
  to.store->EvictConnection("conn-1");
  EXPECT_EQ(to.store->SpanCount(), from.store->SpanCount());

  // And the second export is the first one again.
  EXPECT_EQ(to.server.Get("/api/export").body, exported.body);
}

TEST(ExportImportTest, ExportGroupsByResourceAndChoosesSignals) {
  Instance from;
  auto spans = otlp::DecodeTracesJson(fx::TraceRequestJson());
  ASSERT_TRUE(spans.ok());
  records::Span other = (*spans)[0];
  json::Object attributes;
  attributes.Set("service.name", "other");
  // A second resource, with service name "other", for a copy of the first span.
  other.resource = records::Resource{"other", json::MakeAttributes(attributes), ""};
  // Interleaved: a, other, a — one line with two resource entries.
  from.store->AddSpansForConnection("", {(*spans)[0], other, (*spans)[1]});
  from.store->AddLogsForConnection("", *otlp::DecodeLogsJson(fx::LogsRequestJson()));

  TestResponse traces = from.server.Get("/api/export?signals=traces");
  ASSERT_EQ(traces.status, 200);
  // One signal gives one line: the three spans fit in one export request.
  EXPECT_EQ(std::count(traces.body.begin(), traces.body.end(), '\n'), 1);
  auto line = json::ParseJson(traces.body);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->Get("resourceSpans")->AsArray().size(), 2u);
  auto back = otlp::DecodeTracesJson(traces.body);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 3u);
  // Grouping puts both spans of the first resource before the one of "other", which decodes last.
  EXPECT_EQ((*back)[2].resource.service_name, "other");

  // Choosing only logs and metrics leaves out every trace line.
  EXPECT_EQ(from.server.Get("/api/export?signals=logs,metrics").body.find("resourceSpans"), std::string::npos);
  // "spans" is not a signal name, so the request is refused with 400.
  EXPECT_EQ(from.server.Get("/api/export?signals=spans").status, 400);
}

// The limits are set far below the defaults, so small bodies can pass each of them.
TEST(ExportImportTest, BadInput) {
  const std::string spans = OneLine(fx::TraceRequestJson());
  const std::string logs = OneLine(fx::LogsRequestJson());
  const int64_t S = static_cast<int64_t>(otlp::DecodeTracesJson(spans)->size());
  const int64_t L = static_cast<int64_t>(otlp::DecodeLogsJson(logs)->size());
  // This compresses small but decompresses to 4 MiB, past the 1 MiB decompressed limit while
  // staying under the 64 KiB body limit.
  const std::string bomb = Gzip(std::string(4 << 20, '\n'));  // 4 MiB of empty lines
  ImportLimits limits;
  // One byte over the longest fixture line, so both good lines fit and over_long, two bytes past
  // the limit, does not.
  limits.max_line_bytes = std::max(spans.size(), logs.size()) + 1;
  limits.max_body_bytes = 64 << 10;
  limits.max_decompressed_bytes = 1 << 20;
  const std::string over_long = std::string(limits.max_line_bytes, ' ') + "{}";
  struct Case {
    const char* name;
    std::string body;
    std::string headers;
    int status;
    std::string answer_status;
    int64_t spans, logs;
    std::vector<int64_t> failed_lines;
    std::string error;  // part of "error", or of the first failed line's message
  };
  // Each case gives the HTTP status, the answer's status, the records stored, the failed line
  // numbers and a part of the error text. "partial" means some lines were stored beside failures,
  // "failed" that none were, and "body over the limit" sends 70000 bytes against 65536.
  const std::vector<Case> cases = {
      {"empty body", "", "", 400, "failed", 0, 0, {}, "no OTLP JSON lines"},
      {"blank lines only", "\n  \n\r\n", "", 400, "failed", 0, 0, {}, "no OTLP JSON lines"},
      {"good lines around a bad one", spans + "\nnot json\n" + logs + "\n", "", 400, "partial", S, L, {2}, ""},
      {"unknown shape", "{\"resourceThings\":[]}\n" + logs, "", 400, "partial", 0, L, {1}, "no resourceSpans"},
      {"not an object", "[1,2]\n", "", 400, "failed", 0, 0, {1}, "not a JSON object"},
      {"decoder error keeps its message",
       R"({"resourceSpans":[{"scopeSpans":[{"spans":[{"traceId":"zz"}]}]}]})",
       "",
       400,
       "failed",
       0,
       0,
       {1},
       "traceId"},
      {"over-long line skipped", over_long + "\n" + logs, "", 400, "partial", 0, L, {1}, "longer than"},
      {"CRLF and no final line break", spans + "\r\n" + logs, "", 200, "imported", S, L, {}, ""},
      {"snake_case request", R"({"resource_logs":[]})", "", 200, "imported", 0, 0, {}, ""},
      {"gzip", Gzip(spans + "\n" + logs + "\n"), "Content-Encoding: gzip\r\n", 200, "imported", S, L, {}, ""},
      {"gzip of several members",
       Gzip(spans + "\n") + Gzip(logs),
       "Content-Encoding: gzip\r\n",
       200,
       "imported",
       S,
       L,
       {},
       ""},
      {"broken gzip",
       Gzip(spans + "\n" + logs).substr(0, 40),
       "Content-Encoding: gzip\r\n",
       400,
       "failed",
       0,
       0,
       {},
       "gzip"},
      {"gzip bomb", bomb, "Content-Encoding: gzip\r\n", 413, "failed", 0, 0, {}, "decompresses to more than"},
      {"body over the limit", std::string(70000, '\n'), "", 413, "failed", 0, 0, {}, "larger than"},
  };
  // One server serves all cases; its store is cleared before each one, so the counts are per case.
  Instance to(limits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    to.store->Clear();
    TestResponse response = to.Import(c.body, c.headers);
    EXPECT_EQ(response.status, c.status) << response.body;
    auto answer = json::ParseJson(response.body);
    ASSERT_TRUE(answer.ok()) << response.body;
    EXPECT_EQ(answer->Get("status")->AsString(), c.answer_status);
    EXPECT_EQ(answer->Get("imported")->Get("spans")->AsInt(), c.spans);
    EXPECT_EQ(answer->Get("imported")->Get("logRecords")->AsInt(), c.logs);
    // The store's own counts must match the answer, so nothing was stored beyond what was
    // reported.
    EXPECT_EQ(static_cast<int64_t>(to.store->SpanCount()), c.spans);
    EXPECT_EQ(static_cast<int64_t>(to.store->LogCount()), c.logs);
    std::vector<int64_t> failed;
    std::string first_message;
    for (const json::Value& f : answer->Get("failedLines")->AsArray()) {
      failed.push_back(f.Get("line")->AsInt());
      if (first_message.empty()) first_message = f.Get("message")->AsString();
    }
    EXPECT_EQ(failed, c.failed_lines);
    // Cases where the body fails as a whole carry "error"; the others give the first failed line's
    // message.
    const std::string error = answer->Get("error") ? answer->Get("error")->AsString() : first_message;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Checked only for partial answers, whose message must say that the good lines were kept.
    if (!c.failed_lines.empty() && c.answer_status == "partial") {
      EXPECT_NE(answer->Get("message")->AsString().find("the other lines were imported"), std::string::npos);
    }
  }
  // An encoding other than gzip or identity is refused with 415.
  EXPECT_EQ(to.Import("x", "Content-Encoding: br\r\n").status, 415);
}

// A foreign Origin and a foreign host are each refused with 403 and store nothing, while a page on
// localhost may import.
TEST(ExportImportTest, ForeignPagesCannotImport) {
  Instance to;
  const std::string logs = OneLine(fx::LogsRequestJson());
  auto foreign = RoundTrip(to.server.port(), "POST", "/api/import", "Origin: https://evil.example\r\n", logs);
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(to.server.Send("POST", "/api/import", "", "evil.example").status, 403);
  EXPECT_EQ(to.store->LogCount(), 0u);
  // An origin on localhost passes even with a port other than the server's.
  auto local = RoundTrip(to.server.port(), "POST", "/api/import", "Origin: http://localhost:5173\r\n", logs);
  EXPECT_EQ(local.status, 200) << local.body;
}

}  // namespace
}  // namespace kelvra::api
