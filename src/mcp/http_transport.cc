/*
 * Serves the streamable-HTTP MCP endpoint. Register builds one Endpoint, holding a dispatcher and
 * the session set, that the four route handlers share. A POST decodes the first JSON-RPC object of
 * its body, checks any Mcp-Session-Id against the session set and dispatches. On an answered
 * "initialize" it mints a new id with GenerateSessionId and adds it to the set. GET holds an event
 * stream open with keep-alive comments and keeps its session fresh, DELETE drops a session, and
 * OPTIONS answers the preflight. SessionSet locks its own mutex, so concurrent requests can share
 * the one Endpoint.
 */
#include "mcp/http_transport.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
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

// Session ids handed out by "initialize", with the time each was last used;
// nothing else is kept per session. Ordered by use, most recent first, so
// that the idle and the surplus are found at the back.
class SessionSet {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // At least one session is always kept: with a limit of 0, Add would push the new session and
  // ExpireLocked would drop it at once, since a size of 1 exceeds 0.
  SessionSet(std::chrono::milliseconds idle_timeout, size_t max_sessions, Clock now)
      : idle_timeout_(idle_timeout), max_sessions_(std::max<size_t>(max_sessions, 1)), now_(std::move(now)) {}

  void Add(std::string id) {
    std::lock_guard lock(mu_);
    const auto now = now_();
    // Forgetting any existing copy first matters, because emplace would not replace a key already
    // in by_id_ and would leave the new list entry unindexed.
    Forget(id);
    by_use_.push_front(Session{id, now});
    by_id_.emplace(std::move(id), by_use_.begin());
    // Runs after the push. With three sessions kept and a limit of three, the fourth makes the
    // size 4, and the least recently used one at the back is dropped.
    ExpireLocked(now);
  }
  bool Remove(const std::string& id) {
    std::lock_guard lock(mu_);
    // Expiring first means a session already past its idle time counts as gone, so a DELETE of it
    // gets false (404) rather than 204.
    ExpireLocked(now_());
    return Forget(id);
  }
  // Whether the session exists; using it makes it the most recent.
  bool Use(const std::string& id) {
    if (id.empty()) return false;
    std::lock_guard lock(mu_);
    const auto now = now_();
    // Expiry runs before the lookup, so a session idle for exactly the timeout is refused rather
    // than revived.
    ExpireLocked(now);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    it->second->last_used = now;
    // splice moves the node to the front without invalidating the iterator kept in by_id_.
    by_use_.splice(by_use_.begin(), by_use_, it->second);
    return true;
  }

 private:
  struct Session {
    std::string id;
    std::chrono::steady_clock::time_point last_used;
  };

  // The caller holds mu_. Erasing from both containers keeps them describing the same sessions.
  bool Forget(const std::string& id) {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    by_use_.erase(it->second);
    by_id_.erase(it);
    return true;
  }
  // by_use_ is ordered by last_used, newest first, so only the back entry can be stale or surplus.
  // The loop stops at the first back entry that is both within the count and younger than the
  // timeout. Example: with a timeout of 1 h and the back entry last used 60 min ago, 60 >= 60, so
  // it goes.
  void ExpireLocked(std::chrono::steady_clock::time_point now) {
    while (!by_use_.empty() && (by_use_.size() > max_sessions_ || now - by_use_.back().last_used >= idle_timeout_)) {
      by_id_.erase(by_use_.back().id);
      by_use_.pop_back();
    }
  }

  const std::chrono::milliseconds idle_timeout_;
  const size_t max_sessions_;
  const Clock now_;
  std::mutex mu_;
  std::list<Session> by_use_;
  // Holds list iterators, which std::list keeps valid across splice and across the erasure of
  // other nodes; the set relies on both.
  std::unordered_map<std::string, std::list<Session>::iterator> by_id_;
};

struct Endpoint {
  // Without a clock in the options, the session set reads the steady clock.
  explicit Endpoint(const HttpTransportOptions& transport)
      : sessions(
            transport.session_idle_timeout, transport.max_sessions,
            transport.now ? transport.now : [] { return std::chrono::steady_clock::now(); }),
        options(transport) {}

  // Set by Register right after construction, before any handler can run.
  std::shared_ptr<const Dispatcher> dispatcher;
  SessionSet sessions;
  HttpTransportOptions options;
};

// Trimmed, so a header of only spaces reads as empty and means no session.
std::string SessionHeader(const net::Request& r) { return std::string(TrimSpace(r.Header(kSessionHeader))); }

void SetCorsHeaders(net::ResponseWriter& w) {
  net::Headers& h = w.header();
  h.Set("Access-Control-Allow-Origin", "*");
  h.Set("Access-Control-Allow-Methods", kAllowedMethods);
  // Browser clients send the protocol version after initialize, and
  // Last-Event-ID when they resume an event stream.
  h.Set("Access-Control-Allow-Headers", "Content-Type, Mcp-Session-Id, MCP-Protocol-Version, Last-Event-ID");
  h.Set("Access-Control-Expose-Headers", "Mcp-Session-Id");
}

// Runs before any CORS header is set, so a refused response carries none.
bool RefuseForeignOrigin(const net::Request& r, net::ResponseWriter& w) {
  if (OriginAllowed(r.Header("Origin"))) return false;
  net::HttpError(w, 403, "origin not allowed");
  return true;
}

// Used for results and parse errors alike, so a parse error is still a 200 answer.
void WriteJsonAnswer(net::ResponseWriter& w, std::string_view body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(200);
  w.Write(body);
}

void HandlePost(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  SetCorsHeaders(w);
  StatusOr<std::string_view> body = r.Body();
  // A body that can't be read, such as one over the route's size limit, takes the same path as
  // undecodable JSON.
  StatusOr<JsonRpcRequest> request = body.ok() ? DecodeFirstRequest(*body) : StatusOr<JsonRpcRequest>(body.status());
  if (!request.ok()) return WriteJsonAnswer(w, EncodeParseError());

  const std::string session = SessionHeader(r);
  // "initialize" skips the check so a client holding a stale id can start over; a request without
  // the header is served with no check.
  if (request->method != "initialize" && !session.empty() && !ep.sessions.Use(session)) {
    return net::HttpError(w, 404, kNotFound);
  }
  std::optional<JsonRpcResponse> response = ep.dispatcher->Dispatch(*request);
  if (!response) {
    // A notification gets 202 with no body and no Content-Type.
    w.WriteHeader(202);
    return;
  }
  // Every answered initialize opens a new session, whatever header it carried.
  if (request->method == "initialize") {
    // Only an answered initialize reaches here, so an "initialize" sent without an id opens no
    // session.
    std::string id = GenerateSessionId();
    w.header().Set(kSessionHeader, id);
    ep.sessions.Add(std::move(id));
  }
  WriteJsonAnswer(w, EncodeResponse(*response));
}

void HandleStream(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  const std::string session = SessionHeader(r);
  // Checked before the CORS headers are set, so this 404 carries none.
  if (!session.empty() && !ep.sessions.Use(session)) return net::HttpError(w, 404, kNotFound);
  SetCorsHeaders(w);
  net::Headers& h = w.header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-cache");
  h.Set("Connection", "keep-alive");
  h.Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);
  // Lines starting with a colon are comments in the event-stream format and clients ignore them;
  // the flush pushes each one out at once.
  if (!w.Write(": connected\n\n") || !w.Flush()) return;
  // WaitClientGone returns true once the client has gone; each false return, after
  // keepalive_interval, sends one more comment. A failed write or flush also ends the stream.
  while (!w.WaitClientGone(ep.options.keepalive_interval)) {
    if (!w.Write(": keepalive\n\n") || !w.Flush()) return;
    // An open stream keeps its session in use.
    if (!session.empty()) ep.sessions.Use(session);
  }
}

void HandleDelete(Endpoint& ep, net::Request& r, net::ResponseWriter& w) {
  if (RefuseForeignOrigin(r, w)) return;
  SetCorsHeaders(w);
  const std::string session = SessionHeader(r);
  // A header of only spaces also counts as missing, because SessionHeader trims it.
  if (session.empty()) return net::HttpError(w, 400, "missing Mcp-Session-Id header");
  if (!ep.sessions.Remove(session)) return net::HttpError(w, 404, kNotFound);
  w.WriteHeader(204);
}

// No origin check here: the preflight answers any page, while the real request that follows is
// still checked.
void HandleOptions(net::ResponseWriter& w) {
  w.header().Set("Allow", kAllowedMethods);
  SetCorsHeaders(w);
  w.WriteHeader(204);
}

}  // namespace

std::string GenerateSessionId() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 on success; on failure the reason is taken from OpenSSL's error queue.
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    Logf("[mcp] failed to generate session ID: %s", reason);
    // The fallback is the Unix time in nanoseconds, with no random part.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return StrFormat("fallback-%lld",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  // Two digits per byte, high nibble first: a byte 0xa5 gives "a5", so 16 bytes give 32
  // characters.
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id;
}

void Register(net::Router& router, std::shared_ptr<store::Store> store, DispatcherOptions options,
              HttpTransportOptions transport) {
  // Each lambda copies the shared pointer, so the Endpoint lives as long as the router holds any
  // of the handlers.
  auto ep = std::make_shared<Endpoint>(transport);
  ep->dispatcher = NewDispatcher(std::move(store), std::move(options));
  router.Handle("GET /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandleStream(*ep, r, w); });
  router.Handle(
      "POST /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandlePost(*ep, r, w); },
      net::RouteOptions{kMaxMessageBytes});
  router.Handle("DELETE /mcp", [ep](net::Request& r, net::ResponseWriter& w) { HandleDelete(*ep, r, w); });
  router.Handle("OPTIONS /mcp", [](net::Request&, net::ResponseWriter& w) { HandleOptions(w); });
}

}  // namespace kelvra::mcp
