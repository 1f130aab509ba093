#pragma once
// Keeping and sharing a session: the whole store as OTLP JSON lines (one
// export request per line, the form of a file exporter's output) and back.
//
// GET /api/export[?signals=traces,metrics,logs] streams the records of the
// chosen signals (all by default), grouped by resource and scope, as
// "application/x-ndjson", offered for download as kelvra-<UTC time>.jsonl.
//
// POST /api/import takes such lines (gzip-compressed with
// "Content-Encoding: gzip"), decodes each as an OTLP/HTTP JSON body and
// stores its records with no owner: they stay until cleared, reset or
// pushed out of the buffers. The answer is described in import_answer.h:
// 200 when every line was stored, 400 when a line failed or the body was
// empty or broken, 413 when the body passed its limits. Pages of foreign
// origins are kept out by the origin guard in front of the API, as for
// every request that changes state.

#include <cstddef>

#include "api/routes.h"
#include "net/router.h"

namespace kelvra::api {

struct ImportLimits {
  // A line holds one export request: as much as an OTLP/HTTP body may
  // decompress to.
  size_t max_line_bytes = 64u << 20;
  // Bytes on the wire, and bytes after decompression, of one import.
  size_t max_body_bytes = size_t{1} << 30;
  size_t max_decompressed_bytes = size_t{1} << 30;
};

void RegisterExportImportRoutes(net::Router& router, const RouteContext& ctx, ImportLimits limits = {});

}  // namespace kelvra::api
