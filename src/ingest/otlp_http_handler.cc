/*
 * Serves OTLP export requests over HTTP. It checks Host and Origin, answers CORS preflight, and
 * reads the body within a per-request limit and a memory budget that all requests share. It then
 * gunzips the body if needed and passes it to IngestExportRequest under the connection's id. Each
 * request holds two reservations on budget_, one for the raw body and one for the decompressed
 * body, and shrinks each to the real size once known. Refusals use 403, 404, 405, 400 and 413, and
 * 503 with Retry-After when the budget has no room.
 */
#include "ingest/otlp_http_handler.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "base/logger.h"
#include "base/strings.h"
#include "ingest/gzip_reader.h"
#include "ingest/ingest_request.h"
#include "net/origin.h"

namespace kelvra::ingest {
namespace {

constexpr int kPayloadTooLarge = 413;
constexpr int kBusy = 503;
constexpr const char* kBusyMessage = "too many request bytes in flight; retry later";

// Paths must match exactly. Anything else leads to 404 after the body is read.
std::optional<OtlpSignal> SignalForPath(std::string_view path) {
  if (path == "/v1/traces") return OtlpSignal::kTraces;
  if (path == "/v1/metrics") return OtlpSignal::kMetrics;
  if (path == "/v1/logs") return OtlpSignal::kLogs;
  return std::nullopt;
}

// The whole header must be a decimal number. A missing header or one like "12abc" gives nullopt,
// and the caller then assumes the maximum body size.
std::optional<size_t> ContentLength(const net::Request& request) {
  std::string_view text = request.Header("Content-Length");
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Sends 503 with Retry-After set to one second.
void Busy(net::ResponseWriter& writer) {
  writer.header().Set("Retry-After", "1");
  net::HttpError(writer, kBusy, kBusyMessage);
}

// Lets a loopback page read the answer (the Origin was checked before).
void AllowOrigin(const net::Request& request, net::ResponseWriter& writer) {
  // Vary: Origin stops caches from serving one origin's answer to another. The origin is echoed
  // back as sent.
  writer.header().Add("Vary", "Origin");
  std::string_view origin = TrimSpace(request.Header("Origin"));
  if (!origin.empty()) writer.header().Set("Access-Control-Allow-Origin", origin);
}

}  // namespace

OtlpHttpHandler::OtlpHttpHandler(std::shared_ptr<store::Store> store, std::shared_ptr<HttpConnectionResolver> resolver,
                                 Exporters exporters, OtlpHttpLimits limits, std::string listen_host)
    : store_(std::move(store)),
      resolver_(std::move(resolver)),
      exporters_(std::move(exporters)),
      limits_(limits),
      listen_host_(std::move(listen_host)),
      budget_(std::make_shared<RequestMemoryBudget>(limits.max_in_flight_bytes)) {}

void OtlpHttpHandler::ServeHttp(net::Request& request, net::ResponseWriter& writer) const {
  // The Host check comes before anything else, so a request for another host is refused without
  // being read.
  if (!net::HostAllowed(request.host(), listen_host_)) {
    net::HttpError(writer, 403, "host not allowed");
    return;
  }
  const std::string_view origin = TrimSpace(request.Header("Origin"));
  if (!origin.empty() && !net::IsLoopbackOrigin(origin)) {
    net::HttpError(writer, 403, "origin not allowed");
    return;
  }
  // Only a preflight that carries an Origin is answered. OPTIONS without one gets 405.
  if (request.method() == "OPTIONS" && !origin.empty()) {
    AllowOrigin(request, writer);
    writer.header().Set("Access-Control-Allow-Methods", "POST, OPTIONS");
    writer.header().Set("Access-Control-Allow-Headers", "Content-Type, Content-Encoding");
    writer.header().Set("Access-Control-Max-Age", "600");
    writer.WriteHeader(204);
    return;
  }
  if (request.method() != "POST") {
    net::HttpError(writer, 405, "method not allowed");
    return;
  }
  if (!origin.empty()) AllowOrigin(request, writer);
  // Resolved before anything else so that even a rejected request tracks
  // its connection.
  const std::string conn_id = resolver_ ? resolver_->ResolveHttpConnectionFromRequest(request) : std::string();

  // The body as sent: its declared length, or the most it may be.
  request.SetBodyLimit(limits_.max_body_bytes);
  // Reserves the body's size from the shared budget before reading it. When the budget has no
  // room, the client gets 503 instead of the body being buffered.
  RequestMemoryBudget::Reservation wire;
  // With no usable Content-Length, the full body limit is reserved. For example, a 4 MiB limit
  // reserves 4 MiB even for a 3 KB body.
  const size_t declared = ContentLength(request).value_or(limits_.max_body_bytes);
  // A declared length above the limit takes no reservation. TakeBody then fails with kTooLarge,
  // which becomes 413.
  if (declared <= limits_.max_body_bytes && !budget_->TryReserve(declared, &wire)) return Busy(writer);
  StatusOr<std::string> raw = request.TakeBody();
  if (!raw.ok()) {
    if (raw.status().code() == StatusCode::kTooLarge) {
      net::HttpError(writer, kPayloadTooLarge,
                     StrFormat("read body: request body exceeds the limit of %zu bytes", limits_.max_body_bytes));
    } else {
      net::HttpError(writer, 400, "read body: " + raw.status().message());
    }
    return;
  }
  // Gives back what the body did not use, such as the rest of a worst-case reservation.
  wire.Shrink(raw->size());

  std::string body;
  RequestMemoryBudget::Reservation inflated;
  if (request.Header("Content-Encoding") == "gzip") {
    // Room to decompress into: the full limit when free, else what is free.
    if (!budget_->TryReserveUpTo(limits_.max_decompressed_bytes, std::min<size_t>(raw->size(), 1u << 20), &inflated))
      return Busy(writer);
    // The decompression reservation is at least the smaller of the raw size and 1 MiB, and at most
    // max_decompressed_bytes. Its size is the output limit passed to Gunzip.
    Status unzipped = Gunzip(*raw, inflated.bytes(), &body);
    // Frees the compressed bytes and drops their reservation right after inflating, so only the
    // inflated body counts toward the budget from here on.
    raw->clear();
    raw->shrink_to_fit();
    wire.Shrink(0);
    if (!unzipped.ok()) {
      if (unzipped.code() != StatusCode::kTooLarge) {
        return net::HttpError(writer, 400, "read body: " + unzipped.message());
      }
      // When only part of the limit could be reserved, overflowing may be due to other requests,
      // so the answer is 503 and a retry may succeed. Only a full-size reservation earns 413.
      if (inflated.bytes() < limits_.max_decompressed_bytes) return Busy(writer);
      return net::HttpError(writer, kPayloadTooLarge, "read body: " + unzipped.message());
    }
    // Keeps only as much reservation as the inflated body uses.
    inflated.Shrink(body.size());
  } else {
    body = std::move(*raw);
  }

  // Any other content type, or none, is decoded as JSON.
  const bool protobuf = request.Header("Content-Type") == "application/x-protobuf";
  // The path is checked only after the body is read, so a request to an unknown path still has its
  // body consumed.
  std::optional<OtlpSignal> signal = SignalForPath(request.path());
  if (!signal) {
    net::HttpError(writer, 404, "not found");
    return;
  }
  Status stored = IngestExportRequest(
      *store_, exporters_, *signal, protobuf ? OtlpEncoding::kProtobuf : OtlpEncoding::kJson, std::move(body), conn_id);
  // A body that does not decode stores nothing. It is logged and answered with 400 and the
  // decoder's message.
  if (!stored.ok()) {
    Logf("[otlp-http] failed to unmarshal %s: %s", SignalName(*signal), stored.message().c_str());
    net::HttpError(writer, 400, "unmarshal: " + stored.message());
    return;
  }
  // The exporters decode the answer in the encoding they sent: an empty
  // export response is an empty protobuf message, or "{}" in JSON.
  if (protobuf) {
    // An empty protobuf message has zero bytes, so no body is written.
    writer.header().Set("Content-Type", "application/x-protobuf");
    writer.WriteHeader(200);
    return;
  }
  writer.header().Set("Content-Type", "application/json");
  writer.WriteHeader(200);
  writer.Write("{}");
}

}  // namespace kelvra::ingest
