#pragma once
// The OTLP/HTTP endpoint: POST /v1/traces, /v1/metrics and /v1/logs with a
// protobuf or OTLP/JSON body, optionally gzip-compressed. It serves its own
// listener with no router in front.
//
// "Content-Type" selects protobuf only when it is exactly
// "application/x-protobuf"; anything else is read as JSON. "Content-Encoding"
// selects gzip only when it is exactly "gzip". Answers: 405 "method not
// allowed" for anything but POST (and OPTIONS preflights), 400 "read body:
// ..." when the body cannot be read, 413 when it is too large (on the wire or
// decompressed), 503 with Retry-After when the requests in flight already
// hold their memory budget, 404 "not found" for other paths, 400 "unmarshal:
// ..." when it does not decode, and 200 when it was stored: an empty
// protobuf message (application/x-protobuf) for a protobuf request, "{}"
// (application/json) for JSON.
//
// Web pages: a request whose Origin is not a loopback origin is refused (403
// "origin not allowed"), so a page of a foreign site cannot write telemetry
// that an agent later reads; pages on loopback (an app under development)
// get CORS answers, preflights included. On a loopback listener the Host
// must name a loopback host (403 "host not allowed").

#include <cstddef>
#include <memory>
#include <string>

#include "ingest/exporters.h"
#include "ingest/request_memory_budget.h"
#include "net/response_writer.h"
#include "store/store.h"

namespace kelvra::ingest {

// Names the tracked connection a request arrived on ("http-N-pid-P"), or the
// empty text when its sending process cannot be found.
class HttpConnectionResolver {
 public:
  virtual ~HttpConnectionResolver() = default;
  virtual std::string ResolveHttpConnectionFromRequest(const net::Request& request) = 0;
};

struct OtlpHttpLimits {
  // Bytes of request body read from the wire. OTLP exporters send batches
  // of well under a few MiB; this leaves ample room.
  size_t max_body_bytes = 32u << 20;
  // Bytes a gzip body may decompress to.
  size_t max_decompressed_bytes = 64u << 20;
  // Bytes of bodies (as read and as decompressed) that all requests in
  // flight may hold together.
  size_t max_in_flight_bytes = 256u << 20;
};

class OtlpHttpHandler {
 public:
  // `resolver` may be null: every request then has no owner.
  // `listen_host` is the host the listener is bound to (for the Host rule).
  OtlpHttpHandler(std::shared_ptr<store::Store> store, std::shared_ptr<HttpConnectionResolver> resolver,
                  Exporters exporters, OtlpHttpLimits limits = {}, std::string listen_host = "127.0.0.1");

  void ServeHttp(net::Request& request, net::ResponseWriter& writer) const;

 private:
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<HttpConnectionResolver> resolver_;
  Exporters exporters_;
  OtlpHttpLimits limits_;
  std::string listen_host_;
  std::shared_ptr<RequestMemoryBudget> budget_;
};

}  // namespace kelvra::ingest
