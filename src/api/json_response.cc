#include "api/json_response.h"

#include <string>

#include "api/origin_policy.h"
#include "base/logger.h"

namespace kelvra::api {
namespace {

// Once the headers are set the answer is committed: a failed write is only
// logged under `tag`.
void WriteBody(net::ResponseWriter& w, const JsonBody& body, const char* tag, size_t expected_bytes = 0) {
  w.header().Set("Content-Type", "application/json");
  w.header().Set("Cache-Control", "no-store");
  std::string text;
  text.reserve(expected_bytes);
  json::Writer out(text);
  body(out);
  text += '\n';
  if (!w.Write(text)) Logf("[api] %s: response write failed", tag);
}

}  // namespace

void WriteJson(const net::Request& r, net::ResponseWriter& w, const JsonBody& body, size_t expected_bytes) {
  SetCorsHeaders(r, w);
  WriteBody(w, body, "writeJson", expected_bytes);
}

void WriteSameOriginJson(net::ResponseWriter& w, const JsonBody& body) {
  w.header().Del("Access-Control-Allow-Origin");
  WriteBody(w, body, "writeSameOriginJson");
}

}  // namespace kelvra::api
