#include "ingest/otlp_http_handler.h"

#include <optional>
#include <string_view>

#include "base/logger.h"
#include "base/strings.h"
#include "ingest/gzip_reader.h"
#include "ingest/ingest_request.h"

namespace kelvra::ingest {
namespace {

constexpr int kPayloadTooLarge = 413;

std::optional<OtlpSignal> SignalForPath(std::string_view path) {
  if (path == "/v1/traces") return OtlpSignal::kTraces;
  if (path == "/v1/metrics") return OtlpSignal::kMetrics;
  if (path == "/v1/logs") return OtlpSignal::kLogs;
  return std::nullopt;
}

struct BodyOutcome {
  Status status;
  bool too_large = false;
};

// The whole body, gunzipped when the request says "gzip".
BodyOutcome ReadBody(net::Request& request, const OtlpHttpLimits& limits, std::string* body) {
  request.SetBodyLimit(limits.max_body_bytes);
  auto raw = request.Body();
  if (!raw.ok()) {
    if (request.body_too_large())
      return {Status::Error(StrFormat("request body exceeds the limit of %zu bytes", limits.max_body_bytes)), true};
    return {raw.status()};
  }
  if (request.Header("Content-Encoding") != "gzip") {
    body->assign(raw->data(), raw->size());
    return {};
  }
  GunzipResult unzipped = Gunzip(*raw, limits.max_decompressed_bytes, body);
  return {unzipped.status, unzipped.too_large};
}

}  // namespace

OtlpHttpHandler::OtlpHttpHandler(std::shared_ptr<store::Store> store,
                                 std::shared_ptr<HttpConnectionResolver> resolver, Exporters exporters,
                                 OtlpHttpLimits limits)
    : store_(std::move(store)), resolver_(std::move(resolver)), exporters_(std::move(exporters)), limits_(limits) {}

void OtlpHttpHandler::ServeHTTP(net::Request& request, net::ResponseWriter& writer) const {
  if (request.method() != "POST") {
    net::HttpError(writer, 405, "method not allowed");
    return;
  }
  // Resolved before anything else so that even a rejected request tracks
  // its connection.
  const std::string conn_id = resolver_ ? resolver_->ResolveHTTPConnectionFromRequest(request) : std::string();

  std::string body;
  BodyOutcome read = ReadBody(request, limits_, &body);
  if (!read.status.ok()) {
    net::HttpError(writer, read.too_large ? kPayloadTooLarge : 400, "read body: " + read.status.message());
    return;
  }
  const OtlpEncoding encoding = request.Header("Content-Type") == "application/x-protobuf" ? OtlpEncoding::kProtobuf
                                                                                          : OtlpEncoding::kJson;
  std::optional<OtlpSignal> signal = SignalForPath(request.path());
  if (!signal) {
    net::HttpError(writer, 404, "not found");
    return;
  }
  Status stored = IngestExportRequest(*store_, exporters_, *signal, encoding, std::move(body), conn_id);
  if (!stored.ok()) {
    Logf("[otlp-http] failed to unmarshal %s: %s", SignalName(*signal), stored.message().c_str());
    net::HttpError(writer, 400, "unmarshal: " + stored.message());
    return;
  }
  writer.header().Set("Content-Type", "application/json");
  writer.WriteHeader(200);
  writer.Write("{}");
}

}  // namespace kelvra::ingest
