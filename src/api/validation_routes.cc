/*
 * Exposes the validator service over HTTP. GET routes read filters from the query string. POST
 * routes read a JSON body capped in size and depth and turn it into a timeout, a freshness mode
 * and a query, with defaults for anything missing or malformed. Long calls get a context that is
 * cancelled when the client disconnects. Failures are written as JSON with status 409 or 503 and a
 * nextAction naming the request to try next.
 */
#include "api/validation_routes.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "api/json_response.h"
#include "api/query_values.h"
#include "json/parse.h"
#include "validator/types_json.h"

namespace kelvra::api {
namespace {

using namespace std::chrono_literals;

// The body is capped at 1 MiB and JSON nesting at 32 levels.
constexpr size_t kMaxBodyBytes = 1u << 20;
constexpr size_t kMaxBodyDepth = 32;
constexpr int kDefaultBodyLimit = 50;
// Timeouts default to 90 s and are clamped to 5–300 s.
constexpr std::chrono::seconds kDefaultTimeout = 90s;
constexpr std::chrono::seconds kMinTimeout = 5s;
constexpr std::chrono::seconds kMaxTimeout = 300s;

constexpr std::string_view kStatusPath = "/api/query/validation/status";
constexpr std::string_view kAnalyzePath = "/api/validation/analyze";
constexpr std::string_view kRefreshPath = "/api/validation/refresh";

struct NextAction {
  std::string_view method;
  std::string_view path;
};

// A JSON number truncated toward zero and held within the int64 range.
std::optional<int64_t> TruncatedNumber(const json::Value* v) {
  // Missing or non-number values give nullopt, integers pass unchanged, and doubles are truncated:
  // 2.9 gives 2 and -2.9 gives -2. At or beyond ±9.2e18 the result saturates to the int64 bounds,
  // slightly inside the true limit, so the cast never overflows.
  if (v == nullptr) return std::nullopt;
  if (v->IsInt()) return v->AsInt();
  if (!v->IsDouble()) return std::nullopt;
  const double d = std::trunc(v->AsDouble());
  if (d >= 9.2e18) return INT64_MAX;
  if (d <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// A missing or non-string member reads as an empty string.
std::string StringArg(const json::Object& body, std::string_view key) {
  const json::Value* v = body.Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : std::string();
}

// The cancellation of the request: the client closed its connection.
validator::Context RequestContext(net::ResponseWriter& w) {
  // The lambda holds w by reference, so the context is valid only while the handler is running.
  return validator::Context([&w] { return w.ClientGone(); });
}

// Errors default to 409 and become 503 when the runner is unavailable. A run that is still in
// progress always points to GET status, whatever next action the caller passed.
void WriteError(const net::Request& r, net::ResponseWriter& w, const validator::ServiceError& err, NextAction next) {
  int status = 409;
  if (err.kind == validator::ServiceErrorKind::kRunnerUnavailable) status = 503;
  if (err.kind == validator::ServiceErrorKind::kRunStillRunning) next = {"GET", kStatusPath};
  w.WriteHeader(status);
  // A map: keys in byte order.
  WriteJson(r, w, [&](json::Writer& out) {
    out.BeginObject();
    out.FieldOmitEmpty("availableResultId", err.available_result_id);
    out.Field("error", err.Message());
    out.Key("nextAction");
    out.BeginObject();
    out.Field("method", next.method);
    out.Field("path", next.path);
    out.EndObject();
    out.FieldOmitEmpty("requestedRunId", err.requested_run_id);
    out.Key("summary");
    validator::WriteSummary(out, err.summary);
    out.EndObject();
  });
}

void WriteSummaryAnswer(const net::Request& r, net::ResponseWriter& w, const validator::Summary& s) {
  WriteJson(r, w, [&](json::Writer& out) { validator::WriteSummary(out, s); });
}

void WriteAnalysisAnswer(const net::Request& r, net::ResponseWriter& w, const validator::Analysis& a) {
  WriteJson(r, w, [&](json::Writer& out) { validator::WriteAnalysis(out, a); });
}

}  // namespace

// limit falls back to 0 when absent, leaving the choice of default to the service.
validator::Query ValidationQueryFromRequest(const net::Request& r) {
  validator::Query q;
  q.service_name = r.Query("serviceName");
  q.signal_type = r.Query("signalType");
  q.severity = r.Query("severity");
  q.rule_id = r.Query("ruleId");
  q.trace_id = r.Query("traceId");
  q.span_id = r.Query("spanId");
  q.metric_name = r.Query("metricName");
  q.log_body = r.Query("logBody");
  q.limit = QueryInt(r, "limit", 0);
  return q;
}

// A missing or non-number limit and any negative one give 50. Other values are truncated and
// capped at kMaxQueryNumber: 7.9 gives 7, and 1e30 saturates and then caps.
validator::Query ValidationQueryFromMap(const json::Object& body) {
  validator::Query q = validator::QueryFiltersFromJson(body);
  q.limit = kDefaultBodyLimit;
  if (std::optional<int64_t> n = TruncatedNumber(body.Find("limit"))) {
    if (*n < 0) {
      q.limit = kDefaultBodyLimit;
    } else {
      q.limit = static_cast<int>(std::min<int64_t>(*n, kMaxQueryNumber));
    }
  }
  return q;
}

// The route's body limit is lowered to 1 MiB only when the body has not been read yet. A read
// error, an empty body, bad JSON or a non-object all give an empty object, so every argument takes
// its default.
json::Object DecodeJsonBodyMap(net::Request& r) {
  if (!r.body_read() && r.body_limit() > kMaxBodyBytes) r.SetBodyLimit(kMaxBodyBytes);
  StatusOr<std::string_view> body = r.Body();
  if (!body.ok() || body->empty()) return {};
  StatusOr<json::Value> parsed = json::ParseJson(*body, kMaxBodyDepth);
  if (!parsed.ok() || !parsed->IsObject()) return {};
  return std::move(parsed->AsObject());
}

// A missing or negative value keeps the fallback, and the result is clamped either way: 2 gives 5
// s, 1000 gives 300 s and -1 gives 90 s.
std::chrono::seconds DurationArgSeconds(const json::Object& body, std::string_view key, std::chrono::seconds fallback,
                                        std::chrono::seconds min, std::chrono::seconds max) {
  std::chrono::seconds d = fallback;
  std::optional<int64_t> n = TruncatedNumber(body.Find(key));
  if (n && *n >= 0) d = std::chrono::seconds(std::min<int64_t>(*n, kMaxQueryNumber));
  return std::clamp(d, min, max);
}

// Only the three listed words are accepted; any other text, or none, keeps the fallback.
validator::Freshness FreshnessArg(const json::Object& body, std::string_view key, validator::Freshness fallback) {
  const std::string text = StringArg(body, key);
  if (text == "auto" || text == "latest_ok" || text == "fresh_required") return validator::FreshnessFromText(text);
  return fallback;
}

void RegisterValidationRoutes(net::Router& router, std::shared_ptr<validator::Service> service) {
  // summary and status share one handler, which is why kStatusPath returns the summary.
  auto summary = [service](net::Request& r, net::ResponseWriter& w) { WriteSummaryAnswer(r, w, service->Summary()); };
  router.Handle("GET /api/query/validation/summary", summary);
  router.Handle("GET /api/query/validation/status", summary);

  router.Handle("GET /api/query/validation/latest", [service](net::Request& r, net::ResponseWriter& w) {
    auto latest = service->Latest(ValidationQueryFromRequest(r));
    if (!latest.ok()) return WriteError(r, w, latest.error(), {"POST", kAnalyzePath});
    WriteJson(r, w, [&](json::Writer& out) { validator::WriteSnapshot(out, *latest); });
  });

  router.Handle("GET /api/query/validation/findings", [service](net::Request& r, net::ResponseWriter& w) {
    auto findings = service->Findings(r.Query("runId"), ValidationQueryFromRequest(r));
    if (!findings.ok()) return WriteError(r, w, findings.error(), {"POST", kAnalyzePath});
    WriteJson(r, w, [&](json::Writer& out) { validator::WriteFindings(out, *findings); });
  });

  // Applied to every POST route, so all of their bodies are capped at kMaxBodyBytes.
  const net::RouteOptions body_route{kMaxBodyBytes};

  router.Handle(
      "POST /api/validation/run",
      [service](net::Request& r, net::ResponseWriter& w) {
        // run reads no body; only disconnect cancellation is passed in.
        auto run = service->Run(RequestContext(w));
        if (!run.ok()) return WriteError(r, w, run.error(), {"GET", kStatusPath});
        WriteSummaryAnswer(r, w, *run);
      },
      body_route);

  router.Handle(
      "POST /api/validation/refresh",
      [service](net::Request& r, net::ResponseWriter& w) {
        const json::Object body = DecodeJsonBodyMap(r);
        const auto timeout = DurationArgSeconds(body, "timeoutSeconds", kDefaultTimeout, kMinTimeout, kMaxTimeout);
        auto analysis = service->Refresh(RequestContext(w), timeout, ValidationQueryFromMap(body));
        if (!analysis.ok()) return WriteError(r, w, analysis.error(), {"GET", kStatusPath});
        WriteAnalysisAnswer(r, w, *analysis);
      },
      body_route);

  router.Handle(
      "POST /api/validation/analyze",
      [service](net::Request& r, net::ResponseWriter& w) {
        const json::Object body = DecodeJsonBodyMap(r);
        const auto timeout = DurationArgSeconds(body, "timeoutSeconds", kDefaultTimeout, kMinTimeout, kMaxTimeout);
        const auto freshness = FreshnessArg(body, "freshness", validator::Freshness::kAuto);
        auto analysis = service->Analyze(RequestContext(w), freshness, timeout, ValidationQueryFromMap(body));
        if (!analysis.ok()) {
          // After a failed latest_ok analysis the next action suggests a refresh; otherwise it
          // suggests analyzing again, unless WriteError redirects to status.
          const std::string_view next = freshness == validator::Freshness::kLatestOk ? kRefreshPath : kAnalyzePath;
          return WriteError(r, w, analysis.error(), {"POST", next});
        }
        WriteAnalysisAnswer(r, w, *analysis);
      },
      body_route);
}

}  // namespace kelvra::api
