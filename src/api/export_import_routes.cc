/*
 * Serves the store as OTLP JSON lines and reads such lines back. Export checks the signals, sends
 * its headers at once, then streams each chosen signal's lines to the writer and stops when a
 * write fails. Import picks plain or gzip by Content-Encoding and layers BodyLines over the
 * request body, through GunzipStream when compressed. It passes each non-blank line to ImportLine,
 * which fills one ImportAnswer. A mutex shared by all import requests lets one run at a time.
 */
#include "api/export_import_routes.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "api/body_lines.h"
#include "api/export_lines.h"
#include "api/gunzip_stream.h"
#include "api/import_line.h"
#include "api/json_response.h"
#include "api/origin_policy.h"
#include "base/strings.h"

namespace kelvra::api {
namespace {

// "kelvra-20261215T211153Z.jsonl": no characters that file systems refuse.
std::string ExportFileName() {
  // gmtime_r gives UTC, so the name does not depend on the server's time zone.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string("kelvra-") + text + ".jsonl";
}

struct ExportSignals {
  bool traces = false, metrics = false, logs = false;
};

// "signals=traces,metrics" (repeatable); all three when absent.
bool ParseSignals(const net::Request& r, ExportSignals& out, std::string& error) {
  const std::vector<std::string> values = r.QueryAll("signals");
  if (values.empty()) {
    out = ExportSignals{true, true, true};
    return true;
  }
  // Values are joined, so "signals=traces&signals=logs" equals "signals=traces,logs". Empty parts
  // and repeats are ignored, but a list of only empty parts is refused.
  for (const std::string& value : values) {
    for (const std::string& part : Split(value, ',')) {
      const std::string_view name = TrimSpace(part);
      if (name == "traces") {
        out.traces = true;
      } else if (name == "metrics") {
        out.metrics = true;
      } else if (name == "logs") {
        out.logs = true;
      } else if (!name.empty()) {
        error = "unknown signal " + Quote(name) + ": want traces, metrics or logs";
        return false;
      }
    }
  }
  if (!out.traces && !out.metrics && !out.logs) {
    error = "signals names no signal: want traces, metrics or logs";
    return false;
  }
  return true;
}

void HandleExport(const store::Store& store, net::Request& r, net::ResponseWriter& w) {
  ExportSignals signals;
  std::string error;
  // Refused before any download header is set.
  if (!ParseSignals(r, signals, error)) return net::HttpError(w, 400, error);
  SetCorsHeaders(r, w);
  w.header().Set("Content-Type", "application/x-ndjson");
  w.header().Set("Cache-Control", "no-store");
  w.header().Set("Content-Disposition", "attachment; filename=\"" + ExportFileName() + "\"");
  w.WriteHeader(200);
  // Sent now, so the rest streams (chunked) line by line.
  if (!w.Flush()) return;
  const LineSink emit = [&w](std::string_view line) { return w.Write(line); };
  if (signals.traces && !ExportSpanLines(store, emit)) return;
  if (signals.metrics && !ExportMetricLines(store, emit)) return;
  // Logs come last, so with nothing after them the result needs no check.
  if (signals.logs) ExportLogLines(store, emit);
}

void HandleImport(store::Store& store, const ImportLimits& limits, std::mutex& one_at_a_time, net::Request& r,
                  net::ResponseWriter& w) {
  const std::string_view encoding = TrimSpace(r.Header("Content-Encoding"));
  // Compared after trimming and without case, so " GZIP " counts as gzip; "identity" or no header
  // means a plain body.
  const bool gzip = EqualFoldAscii(encoding, "gzip");
  if (!gzip && !encoding.empty() && !EqualFoldAscii(encoding, "identity")) {
    return net::HttpError(w, 415, "unsupported Content-Encoding " + Quote(encoding) + ": want gzip or none");
  }
  r.SetBodyLimit(limits.max_body_bytes);
  // Captures by reference: the request and the limits outlive every read, and all reads happen
  // within this call.
  ByteSource wire = [&r, &limits](char* buf, size_t max, size_t* n) {
    Status status = r.ReadBodySome(buf, max, n);
    // Named here: the decompressed body has a limit of its own.
    if (status.code() == StatusCode::kTooLarge)
      return Status::TooLarge(StrFormat("the body is larger than %zu bytes", limits.max_body_bytes));
    return status;
  };
  std::optional<GunzipStream> gunzip;
  if (gzip) gunzip.emplace(wire);
  ByteSource source =
      gzip ? ByteSource([&gunzip](char* buf, size_t max, size_t* n) { return gunzip->Read(buf, max, n); }) : wire;
  // The body limit already bounds a plain body; the second limit bounds what
  // a compressed one turns into.
  BodyLines lines(std::move(source), limits.max_line_bytes, gzip ? limits.max_decompressed_bytes : SIZE_MAX);

  // One import at a time: each holds up to one line in memory.
  std::lock_guard lock(one_at_a_time);
  ImportAnswer answer;
  ImportReuse reuse;
  bool too_large = false;
  bool any_content = false;
  std::string line;
  for (;;) {
    BodyLines::Next next;
    Status status = lines.Read(&line, &next);
    if (!status.ok()) {
      // A read error ends the import, and lines already stored stay. The decompressed-size case is
      // told apart by bytes read: each Fill fails as soon as the total passes the limit, so only
      // BodyLines's own check leaves more than max_decompressed_bytes read.
      too_large = status.code() == StatusCode::kTooLarge;
      const bool over_decompressed = gzip && lines.bytes_read() > limits.max_decompressed_bytes;
      answer.error = too_large && over_decompressed
                         ? StrFormat("the body decompresses to more than %zu bytes", limits.max_decompressed_bytes)
                         : status.message();
      break;
    }
    if (next == BodyLines::Next::kEnd) break;
    // Set for every line read, blank ones too, so it holds the number of the last line.
    answer.lines = lines.line_number();
    if (next == BodyLines::Next::kTooLong) {
      // A too-long line counts as content, so the body fails line by line and not as empty.
      any_content = true;
      answer.AddFailure(lines.line_number(), StrFormat("line longer than %zu bytes", limits.max_line_bytes));
      continue;
    }
    const std::string_view text = TrimSpace(line);
    // Blank lines are skipped and do not count as content.
    if (text.empty()) continue;
    any_content = true;
    // reuse carries over from line to line within this import.
    ImportLine(store, text, lines.line_number(), reuse, answer);
  }
  if (!any_content && answer.error.empty()) answer.error = "the body holds no OTLP JSON lines";
  // A passed limit gives 413 even when earlier lines were stored; a gzip error or any failed line
  // gives 400.
  w.WriteHeader(too_large ? 413 : answer.ok() ? 200 : 400);
  WriteJson(r, w, [&answer](json::Writer& out) { answer.Write(out); });
}

}  // namespace

void RegisterExportImportRoutes(net::Router& router, const RouteContext& ctx, ImportLimits limits) {
  router.Handle("GET /api/export",
                [store = ctx.store](net::Request& r, net::ResponseWriter& w) { HandleExport(*store, r, w); });
  // One mutex per registration, shared by every copy of the import handler.
  auto one_at_a_time = std::make_shared<std::mutex>();
  // The wire bytes are bounded by max_body_bytes both here and through SetBodyLimit in the
  // handler.
  router.Handle(
      "POST /api/import",
      [store = ctx.store, limits, one_at_a_time](net::Request& r, net::ResponseWriter& w) {
        HandleImport(*store, limits, *one_at_a_time, r, w);
      },
      net::RouteOptions{limits.max_body_bytes});
}

}  // namespace kelvra::api
