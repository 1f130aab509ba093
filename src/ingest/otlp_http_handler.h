#pragma once
// The OTLP/HTTP endpoint: POST /v1/traces, /v1/metrics and /v1/logs with a
// protobuf or OTLP/JSON body, optionally gzip-compressed. It serves its own
// listener with no router in front.
//
// "Content-Type" selects protobuf only when it is exactly
// "application/x-protobuf"; anything else is read as JSON. "Content-Encoding"
// selects gzip only when it is exactly "gzip". Answers: 405 "method not
// allowed" for anything but POST, 400 "read body: ..." when the body cannot
// be read, 413 when it is too large (on the wire or decompressed), 404 "not
// found" for other paths, 400 "unmarshal: ..." when it does not decode, and
// 200 "{}" (application/json) when it was stored.

#include <cstddef>
#include <memory>
#include <string>

#include "ingest/exporters.h"
#include "net/response_writer.h"
#include "store/store.h"

namespace kelvra::ingest {

// Names the tracked connection a request arrived on ("http-N-pid-P"), or the
// empty text when its sending process cannot be found.
class HttpConnectionResolver {
 public:
  virtual ~HttpConnectionResolver() = default;
  virtual std::string ResolveHTTPConnectionFromRequest(const net::Request& request) = 0;
};

struct OtlpHttpLimits {
  // Bytes of request body read from the wire. OTLP exporters send batches
  // of well under a few MiB; this leaves ample room.
  size_t max_body_bytes = 32u << 20;
  // Bytes a gzip body may decompress to.
  size_t max_decompressed_bytes = 64u << 20;
};

class OtlpHttpHandler {
 public:
  // `resolver` may be null: every request then has no owner.
  OtlpHttpHandler(std::shared_ptr<store::Store> store, std::shared_ptr<HttpConnectionResolver> resolver,
                  Exporters exporters, OtlpHttpLimits limits = {});

  void ServeHTTP(net::Request& request, net::ResponseWriter& writer) const;

 private:
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<HttpConnectionResolver> resolver_;
  Exporters exporters_;
  OtlpHttpLimits limits_;
};

}  // namespace kelvra::ingest
