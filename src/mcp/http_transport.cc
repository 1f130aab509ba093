#include "mcp/http_transport.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "base/logger.h"
#include "base/strings.h"
#include "base/timestamp.h"
#include "mcp/origin.h"

namespace kelvra::mcp {
namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kAllowedMethods = "GET, POST, DELETE, OPTIONS";

// Session ids handed out by "initialize"; nothing is kept per session.
class SessionSet {
 public:
  void Add(std::string id) {
    std::unique_lock lock(mu_);
    ids_.insert(std::move(id));
  }
  bool Remove(const std::string& id) {
    std::unique_lock lock(mu_);
    return ids_.erase(id) > 0;
  }
  bool Contains(const std::string& id) const {
    if (id.empty()) return false;
    std::shared_lock lock(mu_);
    return ids_.count(id) > 0;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<std::string> ids_;
};

struct Endpoint {
  std::shared_ptr<const Dispatcher> dispatcher;
  SessionSet sessions;
  HttpTransportOptions options;
};

std::string SessionHeader(const net::Request& r) { return std::string(TrimSpace(r.Header(kSessionHeader))); }

void SetCorsHeaders(net::ResponseWriter& w) {
  net::Headers& h = w.header();
  h.Set("Access-Control-Allow-Origin", "*");
  h.Set("Access-Control-Allow-Methods", kAllowedMethods);
  h.Set("Access-Control-Allow-Headers", "Content-Type, Mcp-Session-Id");
  h.Set("Access-Control-Expose-Headers", "Mcp-Session-Id");
}

bool RefuseForeignOrigin(const net::Request& r, net::ResponseWriter& w) {
  if (OriginAllowed(r.Header("Origin"))) return false;
  net::HttpError(w, 403, "origin not allowed");
  return true;
}

void WriteJsonAnswer(net::ResponseWriter& w, std::string_view body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(body);
}

void HandlePost(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  SetCorsHeaders(w);
  StatusOr<std::string_view> body = r.Body();
  StatusOr<JsonRpcRequest> request = body.ok() ? DecodeFirstRequest(*body) : StatusOr<JsonRpcRequest>(body.status());
  if (!request.ok()) return WriteJsonAnswer(w, EncodeParseError());

  const std::string session = SessionHeader(r);
  if (request->method != "initialize" && !session.empty() && !ep.sessions.Contains(session)) {
    return net::HttpError(w, 404, kNotFound);
  }
  std::optional<JsonRpcResponse> response = ep.dispatcher->Dispatch(*request);
  if (!response) {
    w.WriteHeader(202);
    return;
  }
  // Every answered initialize opens a new session, whatever header it carried.
  if (request->method == "initialize") {
    std::string id = GenerateSessionId();
    w.header().Set(kSessionHeader, id);
    ep.sessions.Add(std::move(id));
  }
  WriteJsonAnswer(w, EncodeResponse(*response));
}

void HandleStream(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  const std::string session = SessionHeader(r);
  if (!session.empty() && !ep.sessions.Contains(session)) return net::HttpError(w, 404, kNotFound);
  SetCorsHeaders(w);
  net::Headers& h = w.header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  if (!w.Write(": connected\n\n") || !w.Flush()) return;
  while (!w.WaitClientGone(ep.options.keepalive_interval)) {
    if (!w.Write(": keepalive\n\n") || !w.Flush()) return;
  }
}

void HandleDelete(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  SetCorsHeaders(w);
  const std::string session = SessionHeader(r);
  if (session.empty()) return net::HttpError(w, 400, "missing Mcp-Session-Id header");
  if (!ep.sessions.Remove(session)) return net::HttpError(w, 404, kNotFound);
  w.WriteHeader(204);
}

void HandleOptions(net::ResponseWriter& w) {
  w.header().Set("Allow", kAllowedMethods);
  SetCorsHeaders(w);
  w.WriteHeader(204);
}

}  // namespace

std::string GenerateSessionId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    Logf("[mcp] failed to generate session ID: %s", reason);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return StrFormat("fallback-%lld",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

void Register(net::Router& router, std::shared_ptr<store::Store> store, DispatcherOptions options,
              HttpTransportOptions transport) {
  auto ep = std::make_shared<Endpoint>();
  ep->dispatcher = NewDispatcher(std::move(store), std::move(options));
  ep->options = transport;
  router.Handle("GET /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandleStream(*ep, r, w); });
  router.Handle(
      "POST /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandlePost(*ep, r, w); },
      net::RouteOptions{kMaxMessageBytes});
  router.Handle("DELETE /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandleDelete(*ep, r, w); });
  router.Handle("OPTIONS /mcp", [](net::Request&, net::ResponseWriter& w) { HandleOptions(w); });
}

}  // namespace kelvra::mcp
