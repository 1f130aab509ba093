/*
 * Serves the cloud-export control routes over a metrics and a traces export controller. The
 * configuration read-out, shutdown snapshot, rollback and refresh need the control bearer token;
 * connect, enable and forget also accept a browser session token from a same-origin loopback page.
 * Changes run one at a time under mutation_mu_ and touch controller state under mu_; a change that
 * finds another running waits for it and then gets 409. An optional expectedVersion, an HMAC of
 * the current configuration, rejects changes made from a stale view. A control-token holder may
 * ask for a rollback token that restores the state saved just before its change.
 */
#include "cloud/control_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <utility>
#include <vector>

#include "base/child_environment.h"
#include "base/strings.h"
#include "cli/tokens.h"
#include "cloud/http_post.h"
#include "cloud/url.h"
#include "json/parse.h"
#include "json/writer.h"
#include "net/origin.h"

namespace kelvra::cloud {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kNotConfigured[] = "Ondrel control is not configured";
constexpr char kMissingControlToken[] = "missing Ondrel control token";
constexpr char kInvalidControlToken[] = "invalid Ondrel control token";
constexpr char kInvalidBrowserSession[] = "browser cloud control session is not valid";
constexpr char kNotLocalPage[] = "browser cloud control requires the local Ondrel page";
constexpr char kInvalidLaunch[] = "browser cloud control launch is not valid";
constexpr char kChangeInProgress[] = "A cloud configuration change is already in progress.";
constexpr char kShuttingDown[] = "Ondrel is shutting down; cloud configuration changes are unavailable.";
constexpr char kStaleVersion[] = "Cloud configuration changed in another session. Refresh and try again.";
constexpr char kTokenRejected[] = "Brevane rejected the access token for this realm.";
constexpr char kCheckTimedOut[] = "Brevane Cloud connection test timed out.";
// SessionCookieName appends the port, because browsers do not separate cookies by port; servers on
// different ports of one host each keep their own session cookie.
constexpr char kCookiePrefix[] = "kelvra_cloud_browser_session_";
// Browsers send the cookie only on requests under this path.
constexpr char kCookiePath[] = "/api/brevane/export";

ControlResponse Error(int status, std::string message) {
  ControlResponse response;
  response.status = status;
  response.error = std::move(message);
  return response;
}

// Status keeps the ControlResponse default, which ConfigureMetrics compares with 200 to detect
// success.
ControlResponse Ok(std::string body) {
  ControlResponse response;
  response.body = std::move(body);
  return response;
}

// 43 characters of unpadded base64url: the form of every token here.
bool IsTokenForm(std::string_view token) {
  // This rejects a malformed token before any comparison or lock, and makes empty strings fail.
  if (token.size() != cli::kTokenTextLength) return false;
  for (char c : token) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // An empty side never matches, so an unset control, rollback or browser token cannot be met by
  // an empty presented one. CRYPTO_memcmp takes the same time wherever the bytes differ.
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool IsSameRealm(const ExporterConfig& a, const ExporterConfig& b) {
  // Connected means both signals share a non-empty realm, the same non-blank access token after
  // trimming, and no custom endpoint; "abc" on one side and " abc " on the other count as the same
  // token.
  const std::string_view token_a = TrimSpace(a.access_token);
  return !a.realm.empty() && a.realm == b.realm && !token_a.empty() && token_a == TrimSpace(b.access_token) &&
         a.endpoint.empty() && b.endpoint.empty();
}

bool SignalConfigured(const ExporterConfig& config) {
  // The token is tested untrimmed, so even a whitespace-only token marks the signal as configured.
  return !TrimSpace(config.realm).empty() || !config.access_token.empty() || !TrimSpace(config.endpoint).empty();
}

// Access token rules of a connect: the error message, or empty when fine.
std::string CheckAccessToken(std::string_view token) {
  // The checks run in order: a length of 1 to 4096 bytes, then ASCII spaces and controls including
  // DEL, then multi-byte sequences, then masked forms such as "abc***" or "redacted" in any
  // casing.
  if (token.empty() || token.size() > 4096) return "access token length is not valid";
  for (char c : token) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return "access token contains whitespace or control characters";
  }
  // Multi-byte white space and control characters (NBSP, U+2028 ...).
  for (std::string_view bad :
       {"\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE3\x80\x80", "\xE2\x80\x8B"}) {
    if (token.find(bad) != std::string_view::npos) return "access token contains whitespace or control characters";
  }
  if (token.find("***") != std::string_view::npos || ToLowerAscii(token).find("redacted") != std::string::npos)
    return "paste the token secret, not a masked value";
  return std::string();
}

// ---- Strict JSON bodies -------------------------------------------------

// Where the first JSON value of `text` ends (after leading blanks); the
// whole text when it cannot tell.
size_t EndOfFirstValue(std::string_view text) {
  // For {"a":1} {"b":2} it returns 7, just past the first closing brace. For true false it stops
  // at the space, index 4. A top-level string ends after its closing quote, and a backslash skips
  // the escaped character.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i == text.size()) return i;
  int depth = 0;
  bool in_string = false;
  const size_t start = i;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closer with no opener drops depth below zero and also ends the value there.
      if (--depth <= 0) return i + 1;
    } else if (depth == 0 && i > start &&
               (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '{' || c == '[' || c == '"')) {
      return i;
    }
  }
  // An unclosed array, object or string runs to the end of the text.
  return text.size();
}

// The body as one JSON object with none but the `allowed` keys.
StatusOr<json::Object> DecodeStrictObject(const ControlRequest& r, std::initializer_list<std::string_view> allowed) {
  // An over-limit body is reported before any parsing, from the body_status the reader recorded.
  if (r.body_status.code() == StatusCode::kTooLarge)
    return Status::InvalidArgument("invalid JSON request: http: request body too large");
  const std::string_view body = r.body;
  const size_t end = EndOfFirstValue(body);
  StatusOr<json::Value> value = json::ParseJson(body.substr(0, end));
  if (!value.ok()) return Status::InvalidArgument("invalid JSON request: " + value.status().message());
  const std::string_view rest = TrimSpace(body.substr(end));
  // Trailing text is classified on its own: [1] [2] gives "request must contain one JSON object",
  // while {} x gives the unexpected-data error. Because this runs before the object check, two
  // arrays never reach the "must be a JSON object" message.
  if (!rest.empty()) {
    if (json::ParseJson(rest.substr(0, EndOfFirstValue(rest))).ok())
      return Status::InvalidArgument("request must contain one JSON object");
    return Status::InvalidArgument("invalid JSON request: invalid JSON: unexpected data after the request object");
  }
  if (!value->IsObject()) return Status::InvalidArgument("invalid JSON request: the request must be a JSON object");
  for (const auto& [key, member] : value->AsObject()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    // Any key outside `allowed` fails, so a misspelled field is refused rather than ignored.
    if (!known) return Status::InvalidArgument("invalid JSON request: unknown field " + Quote(key));
  }
  return std::move(value->AsObject());
}

// A text member; absent or null is empty.
StatusOr<std::string> TextMember(const json::Object& object, std::string_view key) {
  const json::Value* value = object.Find(key);
  // This empty result is how an absent or null expectedVersion turns off the version check in
  // AcceptExpectedVersionLocked.
  if (value == nullptr || value->IsNull()) return std::string();
  if (!value->IsString()) return Status::InvalidArgument("invalid JSON request: " + Quote(key) + " must be a string");
  return value->AsString();
}

// ---- Request details ----------------------------------------------------

std::string_view HostPortOf(std::string_view host_header, bool tls, std::string* port) {
  host_header = TrimSpace(host_header);
  // In an IPv6 literal, only a colon right after the closing bracket marks a port; otherwise the
  // last colon does. "[::1]:8080" gives 8080, "[::1]" gives 80 without TLS, and "localhost:4318"
  // gives 4318.
  size_t colon = std::string_view::npos;
  if (StartsWith(host_header, "[")) {
    const size_t close = host_header.find(']');
    if (close != std::string_view::npos && close + 1 < host_header.size() && host_header[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = host_header.rfind(':');
  }
  *port = colon == std::string_view::npos ? std::string(tls ? "443" : "80")
                                          : std::string(host_header.substr(colon + 1));
  return host_header;
}

std::optional<std::string> CookieValue(std::string_view cookies, std::string_view name) {
  // The first pair with a matching name wins. Pairs without '=' are skipped, and a value wrapped
  // in double quotes loses them.
  for (const std::string& part : Split(cookies, ';')) {
    const std::string_view pair = TrimSpace(part);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (TrimSpace(pair.substr(0, eq)) == name) {
      std::string_view value = TrimSpace(pair.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A request from this server's own page in a local browser, as far as
// headers and the peer address can tell.
bool IsSameOriginLoopbackBrowserRequest(const ControlRequest& r) {
  if (r.browser_request != "1") return false;
  // A missing Sec-Fetch-Site is allowed, but one that is present must say same-origin.
  if (r.sec_fetch_site && *r.sec_fetch_site != "same-origin") return false;
  if (!IsLoopbackHost(r.peer_host)) return false;
  if (!r.origin) return false;
  // A browser's Origin is scheme and authority only: no path, query or user.
  std::optional<net::OriginParts> origin = net::ParseOrigin(*r.origin);
  if (!origin || !origin->has_authority || origin->host.empty() || !origin->rest.empty()) return false;
  if (origin->scheme != (r.tls ? "https" : "http")) return false;
  if (!EqualFoldAscii(origin->authority, TrimSpace(r.host))) return false;
  return IsLoopbackHost(origin->host);
}

void WriteConfig(json::Writer& w, const ExporterConfig& config) {
  // Field names and order feed the state version HMAC; changing them changes every version, so
  // pages holding an old expectedVersion get 409 until they reload.
  w.BeginObject();
  w.Field("Enabled", config.enabled);
  w.Field("Realm", config.realm);
  w.Field("Endpoint", config.endpoint);
  w.Field("AccessToken", config.access_token);
  w.Field("Timeout", static_cast<int64_t>(config.timeout.count()));
  w.EndObject();
}

void WriteSignalStatus(json::Writer& w, const ExporterConfig& config, const ExportStatus& status) {
  w.BeginObject();
  w.Field("configured", SignalConfigured(config));
  w.Field("enabled", config.enabled);
  w.Field("exportedBatches", status.exported_batches);
  w.Field("exportedItems", status.exported_items);
  w.Field("failedBatches", status.failed_batches);
  w.Field("droppedBatches", status.dropped_batches);
  w.Key("lastExport");
  // lastExport is written as null until the controller reports an export.
  if (status.last_export) {
    WriteJson(w, *status.last_export);
  } else {
    w.Null();
  }
  w.EndObject();
}

}  // namespace

// ---- Connection check ---------------------------------------------------

VerifyResult VerifyCloudConnection(std::string_view ingest_base, std::string_view realm, std::string_view access_token,
                                   Clock::time_point deadline) {
  // The check posts an empty body with the token header to the realm's metrics ingest URL. A URL
  // that fails CheckEndpoint ends the check before any network use.
  const std::string url = RealmIngestUrl(ingest_base, realm, Signal::kMetrics);
  if (!CheckEndpoint(url).ok()) {
    return VerifyResult{VerifyResult::Kind::kFailed, "could not prepare the Brevane Cloud connection test"};
  }
  HttpPoster poster;
  const std::vector<std::string> headers{"Content-Type: application/x-protobuf",
                                         "X-QX-Token: " + std::string(access_token)};
  const PostOutcome outcome = poster.Post(url, headers, "", std::chrono::nanoseconds::zero(), deadline);
  switch (outcome.kind) {
    case PostOutcome::Kind::kTimedOut: return VerifyResult{VerifyResult::Kind::kTimedOut, kCheckTimedOut};
    case PostOutcome::Kind::kCancelled:
    case PostOutcome::Kind::kTransportError:
      // A cancellation or transport failure that returns at or after the deadline is reported as a
      // timeout rather than as an unreachable realm.
      if (Clock::now() >= deadline) return VerifyResult{VerifyResult::Kind::kTimedOut, kCheckTimedOut};
      return VerifyResult{VerifyResult::Kind::kFailed, "could not reach Brevane Cloud for this realm"};
    case PostOutcome::Kind::kResponse: break;
  }
  // Any 2xx accepts the token, 401 and 403 reject it, and any other status fails with its code in
  // the message.
  if (outcome.status >= 200 && outcome.status < 300) return VerifyResult{};
  if (outcome.status == 401 || outcome.status == 403)
    return VerifyResult{VerifyResult::Kind::kRejected, kTokenRejected};
  return VerifyResult{VerifyResult::Kind::kFailed,
                      StrFormat("Brevane Cloud connection test failed with HTTP %d", outcome.status)};
}

// ---- The service ----------------------------------------------------------

ControlServiceOptions ControlService::OptionsFromEnvironment() {
  ControlServiceOptions options;
  // Values are trimmed here, so a parent's control token with surrounding blanks still matches. An
  // empty control token makes the guarded routes answer 503.
  options.control_token = std::string(TrimSpace(GetEnv(kControlTokenVariable)));
  options.launch_token = std::string(TrimSpace(GetEnv(kLaunchTokenVariable)));
  options.ingest_base = std::string(TrimSpace(GetEnv(kIngestBaseVariable)));
  return options;
}

ControlService::ControlService(std::shared_ptr<ExportController> metrics, std::shared_ptr<ExportController> traces,
                               ControlServiceOptions options)
    : metrics_(std::move(metrics)), traces_(std::move(traces)), options_(std::move(options)) {
  // A random 32-byte HMAC key for each service makes its versions differ from those of an earlier
  // process.
  state_version_key_.resize(32);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(state_version_key_.data()), 32) != 1) {
    // Without a secret key versions are still versions, only guessable;
    // they guard against stale pages, not against attackers.
    state_version_key_ = "kelvra cloud export state version";
  }
}

std::string ControlService::SessionCookieName(std::string_view host, bool tls) {
  std::string port;
  HostPortOf(host, tls, &port);
  return kCookiePrefix + port;
}

bool ControlService::HasValidControlToken(const ControlRequest& r) const {
  const std::string_view header = r.authorization;
  // The scheme is matched case-sensitively and the token after "Bearer " is trimmed. "Bearer "
  // alone leaves an empty token, which never matches.
  if (header.size() <= 6 || !StartsWith(header, "Bearer ")) return false;
  return ConstantTimeEqual(TrimSpace(header.substr(7)), options_.control_token);
}

bool ControlService::IsValidBrowserToken(std::string_view token) const {
  // The form check runs before browser_mu_ is taken. Until BrowserSession issues a token, no
  // browser token is valid.
  if (!IsTokenForm(token)) return false;
  std::lock_guard lock(browser_mu_);
  return browser_session_issued_ && ConstantTimeEqual(token, browser_token_);
}

std::optional<std::string> ControlService::BrowserTokenOf(const ControlRequest& r) const {
  // An explicit browser token field wins over the cookie, and the cookie is looked up under this
  // port's name.
  const std::string_view header = TrimSpace(r.browser_token);
  if (!header.empty()) return std::string(header);
  if (auto cookie = CookieValue(r.cookies, SessionCookieName(r.host, r.tls))) {
    return std::string(TrimSpace(*cookie));
  }
  return std::nullopt;
}

std::optional<ControlResponse> ControlService::RequireControlToken(const ControlRequest& r) const {
  // Routes that use this accept only the control token, so a browser session cannot read the
  // configuration, take the shutdown snapshot, roll back or refresh.
  if (options_.control_token.empty()) return Error(503, kNotConfigured);
  if (!StartsWith(r.authorization, "Bearer ")) return Error(401, kMissingControlToken);
  if (!HasValidControlToken(r)) return Error(401, kInvalidControlToken);
  return std::nullopt;
}

std::optional<ControlResponse> ControlService::GuardMutation(const ControlRequest& r) const {
  if (options_.control_token.empty()) return Error(503, kNotConfigured);
  if (HasValidControlToken(r)) return std::nullopt;
  // The control token alone is enough. A valid browser token also needs a same-origin loopback
  // request, so one sent from elsewhere gets 401. A present but invalid browser token is reported
  // as an invalid session even when an Authorization header is sent too.
  const std::optional<std::string> browser_token = BrowserTokenOf(r);
  if (browser_token && IsValidBrowserToken(*browser_token)) {
    if (IsSameOriginLoopbackBrowserRequest(r)) return std::nullopt;
    return Error(401, kInvalidBrowserSession);
  }
  if (browser_token) return Error(401, kInvalidBrowserSession);
  if (StartsWith(r.authorization, "Bearer ")) return Error(401, kInvalidControlToken);
  return Error(401, kMissingControlToken);
}

ControlResponse ControlService::Serialised(const std::function<ControlResponse()>& change) {
  // Wherever mutation_mu_ and mu_ are both held, mutation_mu_ is taken first; keep that order.
  std::unique_lock lock(mutation_mu_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Refused, but only once the running change is over, so the answer
    // describes a settled state.
    ++changes_waiting_;
    lock.lock();
    --changes_waiting_;
    return Error(409, kChangeInProgress);
  }
  // Quiesce may have run while this change waited at the guard, so checking once the lock is held
  // stops the change before it does any work.
  if (quiesced_.load()) return Error(503, kShuttingDown);
  return change();
}

std::string ControlService::StateVersionLocked() const {
  // The version is HMAC-SHA256 of this JSON under the service's key; 32 digest bytes encode to 43
  // characters, the form IsTokenForm accepts. The access token is part of the hashed text, so
  // replacing only the token still changes the version.
  std::string text;
  json::Writer w(text);
  w.BeginObject();
  w.Key("metrics");
  WriteConfig(w, metrics_->Config());
  w.Field("source", source_);
  w.Key("traces");
  WriteConfig(w, traces_->Config());
  w.EndObject();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), state_version_key_.data(), static_cast<int>(state_version_key_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
  return cli::Base64UrlUnpadded(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<ControlResponse> ControlService::AcceptExpectedVersionLocked(const std::string& expected) const {
  // A 43-character version that does not match means the state changed since the caller read it.
  // The caller must hold mu_ so the comparison sees the current state.
  if (expected.empty()) return std::nullopt;
  if (!IsTokenForm(expected)) return Error(400, "expectedVersion is invalid");
  if (!ConstantTimeEqual(expected, StateVersionLocked())) return Error(409, kStaleVersion);
  return std::nullopt;
}

std::string ControlService::BeginRollbackLocked(const std::optional<std::string>& asked) {
  // Every change clears the previous rollback token first, so only the most recent change can be
  // rolled back; the snapshot is taken only when a token was asked for.
  rollback_token_.clear();
  if (!asked) return std::string();
  rollback_token_ = *asked;
  rollback_metrics_ = metrics_->Config();
  rollback_traces_ = traces_->Config();
  rollback_changed_ = configuration_changed_;
  rollback_source_ = source_;
  return rollback_token_;
}

kelvra::Status ControlService::ApplyLocked(const ExporterConfig& metrics, const ExporterConfig& traces) {
  // Metrics are configured before traces. If traces fail, metrics go back to their previous
  // settings so the signals are not left split; if that also fails, both messages are returned.
  const ExporterConfig previous_metrics = metrics_->Config();
  RETURN_IF_ERROR(metrics_->Configure(metrics));
  if (kelvra::Status s = traces_->Configure(traces); !s.ok()) {
    if (kelvra::Status back = metrics_->Configure(previous_metrics); !back.ok())
      return kelvra::Status::Error("configure traces: " + s.message() + "; rollback metrics: " + back.message());
    return s;
  }
  return kelvra::Status::Ok();
}

bool ControlService::ConnectedLocked() const { return IsSameRealm(metrics_->Config(), traces_->Config()); }

std::string ControlService::StatusBodyLocked(const std::string& rollback_token) const {
  const ExporterConfig metrics = metrics_->Config();
  const ExporterConfig traces = traces_->Config();
  // Status returns this body without authentication; it holds no access token, only realm, flags,
  // version and export counts.
  const bool connected = IsSameRealm(metrics, traces);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Field("connected", connected);
  w.Field("enabled", connected && metrics.enabled && traces.enabled);
  if (connected) w.FieldOmitEmpty("realm", metrics.realm);
  w.FieldOmitEmpty("rollbackToken", rollback_token);
  w.Field("version", StateVersionLocked());
  w.Key("metrics");
  WriteSignalStatus(w, metrics, metrics_->CurrentStatus());
  w.Key("traces");
  WriteSignalStatus(w, traces, traces_->CurrentStatus());
  w.EndObject();
  return out;
}

std::string ControlService::ConfigurationBodyLocked() const {
  const ExporterConfig metrics = metrics_->Config();
  const ExporterConfig traces = traces_->Config();
  const bool connected = IsSameRealm(metrics, traces);
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  // The only answer that carries the token, and only to control-token holders.
  if (connected) w.FieldOmitEmpty("accessToken", metrics.access_token);
  w.Field("changed", configuration_changed_);
  w.Field("connected", connected);
  w.Field("enabled", connected && metrics.enabled && traces.enabled);
  if (connected) w.FieldOmitEmpty("realm", metrics.realm);
  w.FieldOmitEmpty("source", source_);
  w.Field("version", StateVersionLocked());
  w.EndObject();
  return out;
}

kelvra::Status ControlService::RefreshStateLocked() {
  if (quiesced_.load()) return kelvra::Status::Error(kShuttingDown);
  // A refresh withdraws any pending rollback token. options_.refresh must be set; it reports
  // whether the state came from the env file, which makes source_ "env-file" and makes Forget
  // refuse.
  rollback_token_.clear();
  StatusOr<bool> from_env_file = options_.refresh();
  if (!from_env_file.ok()) return from_env_file.status();
  source_ = *from_env_file ? "env-file" : "";
  return kelvra::Status::Ok();
}

// ---- Routes ---------------------------------------------------------------

ControlResponse ControlService::Status() {
  // Connect does not hold mu_ during its network check, so this route stays available while one
  // runs.
  std::lock_guard lock(mu_);
  return Ok(StatusBodyLocked(""));
}

ControlResponse ControlService::Configuration(const ControlRequest& r) {
  if (auto denied = RequireControlToken(r)) return *denied;
  // Waiting on mutation_mu_ makes the read-out describe the state after any running change.
  std::lock_guard serial(mutation_mu_);
  std::lock_guard lock(mu_);
  return Ok(ConfigurationBodyLocked());
}

ControlResponse ControlService::ShutdownSnapshot(const ControlRequest& r) {
  if (auto denied = RequireControlToken(r)) return *denied;
  // Quiesce comes before the wait on mutation_mu_. A running change either applies before the flag
  // is set under mu_ or sees the flag and stops, so nothing applies after the snapshot.
  Quiesce();
  std::lock_guard serial(mutation_mu_);
  std::lock_guard lock(mu_);
  return Ok(ConfigurationBodyLocked());
}

void ControlService::Quiesce() {
  std::lock_guard lock(mu_);
  // Set under mu_ so it cannot fall between a change's quiesced check and its apply, which both
  // run under mu_.
  quiesced_.store(true);
}

ControlResponse ControlService::Configure(const ControlRequest& r) {
  if (auto denied = GuardMutation(r)) return *denied;
  return Serialised([&] { return ConfigureLocked(r); });
}

// The rollback capability a request asks for: only with the control token
// and a non-blank header. An error answer for a malformed one.
static StatusOr<std::optional<std::string>> RollbackAsked(const ControlRequest& r, bool control_token) {
  // Browser-session requests never get a rollback token, and a missing or blank header asks for
  // none. A non-blank header that is not in token form fails the request.
  if (!control_token || !r.rollback_token) return std::optional<std::string>();
  const std::string token(TrimSpace(*r.rollback_token));
  if (token.empty()) return std::optional<std::string>();
  if (!IsTokenForm(token)) return Status::Error("cloud rollback token is invalid");
  return std::optional<std::string>(token);
}

ControlResponse ControlService::ConfigureLocked(const ControlRequest& r) {
  StatusOr<json::Object> body = DecodeStrictObject(r, {"realm", "accessToken", "expectedVersion"});
  if (!body.ok()) return Error(400, body.status().message());
  StatusOr<std::string> realm_text = TextMember(*body, "realm");
  StatusOr<std::string> token_text = TextMember(*body, "accessToken");
  StatusOr<std::string> expected = TextMember(*body, "expectedVersion");
  for (const StatusOr<std::string>* member : {&realm_text, &token_text, &expected}) {
    if (!member->ok()) return Error(400, member->status().message());
  }
  // The realm is trimmed and lowercased and the token trimmed before validation: " Abc " becomes
  // "abc" before IsValidRealm sees it.
  const std::string realm = ToLowerAscii(TrimSpace(*realm_text));
  if (!IsValidRealm(realm)) return Error(400, "region is not valid");
  const std::string token(TrimSpace(*token_text));
  if (std::string problem = CheckAccessToken(token); !problem.empty()) return Error(400, problem);
  {
    // The version is checked under mu_ before the network call. mutation_mu_ stays held until the
    // apply, so changes routed through it cannot come in between.
    std::lock_guard lock(mu_);
    if (auto refused = AcceptExpectedVersionLocked(*expected)) return *refused;
  }
  StatusOr<std::optional<std::string>> asked = RollbackAsked(r, HasValidControlToken(r));
  if (!asked.ok()) return Error(400, asked.status().message());

  // mu_ is not held during verification, which can last up to kConnectionCheckTimeout. When
  // options_.verify is set, it replaces the network check.
  const Clock::time_point deadline = Clock::now() + kConnectionCheckTimeout;
  const VerifyResult verified = options_.verify ? options_.verify(realm, token, deadline)
                                                : VerifyCloudConnection(options_.ingest_base, realm, token, deadline);
  switch (verified.kind) {
    case VerifyResult::Kind::kOk: break;
    case VerifyResult::Kind::kRejected: return Error(401, kTokenRejected);
    case VerifyResult::Kind::kTimedOut: return Error(504, kCheckTimedOut);
    // The failure message passes through SanitizeExportError with the token before it is returned.
    case VerifyResult::Kind::kFailed: return Error(502, SanitizeExportError(verified.message, token));
  }
  if (quiesced_.load()) return Error(503, kShuttingDown);

  std::lock_guard lock(mu_);
  // Quiesce may run during verification, so the flag is checked again before and once more under
  // mu_, where Quiesce also sets it.
  if (quiesced_.load()) return Error(503, kShuttingDown);
  const ExporterConfig saved_metrics = metrics_->Config();
  const ExporterConfig saved_traces = traces_->Config();
  const std::string issued = BeginRollbackLocked(*asked);
  // Both signals get the same realm and token, with export disabled and no endpoint, which is the
  // shape ConnectedLocked recognises; SetEnabled turns export on afterwards.
  const ExporterConfig connected{false, realm, "", token, std::chrono::nanoseconds(0)};
  if (kelvra::Status s = ApplyLocked(connected, connected); !s.ok()) {
    if (!issued.empty() && ApplyLocked(saved_metrics, saved_traces).ok()) rollback_token_.clear();
    return Error(500, "could not configure Brevane Cloud export");
  }
  // A connect replaces any env-file origin, so Forget is allowed afterwards.
  source_.clear();
  configuration_changed_ = true;
  return Ok(StatusBodyLocked(issued));
}

ControlResponse ControlService::SetEnabled(const ControlRequest& r) {
  if (auto denied = GuardMutation(r)) return *denied;
  return Serialised([&] { return SetEnabledLocked(r); });
}

ControlResponse ControlService::SetEnabledLocked(const ControlRequest& r) {
  StatusOr<json::Object> body = DecodeStrictObject(r, {"enabled", "expectedVersion"});
  if (!body.ok()) return Error(400, body.status().message());
  const json::Value* enabled_value = body->Find("enabled");
  // enabled is required and must be a JSON boolean; 1 or "true" fails.
  if (enabled_value == nullptr || !enabled_value->IsBool()) return Error(400, "enabled must be a boolean");
  const bool enabled = enabled_value->AsBool();
  StatusOr<std::string> expected = TextMember(*body, "expectedVersion");
  if (!expected.ok()) return Error(400, expected.status().message());
  std::lock_guard lock(mu_);
  if (auto refused = AcceptExpectedVersionLocked(*expected)) return *refused;
  StatusOr<std::optional<std::string>> asked = RollbackAsked(r, HasValidControlToken(r));
  if (!asked.ok()) return Error(400, asked.status().message());
  if (quiesced_.load()) return Error(503, kShuttingDown);
  // Disabling needs no connection; enabling does.
  if (enabled && !ConnectedLocked()) return Error(409, "connect a Brevane Cloud destination before enabling export");
  const std::string issued = BeginRollbackLocked(*asked);
  ExporterConfig metrics = metrics_->Config();
  ExporterConfig traces = traces_->Config();
  metrics.enabled = traces.enabled = enabled;
  if (!ApplyLocked(metrics, traces).ok()) return Error(500, "could not update Brevane Cloud export");
  configuration_changed_ = true;
  return Ok(StatusBodyLocked(issued));
}

ControlResponse ControlService::Forget(const ControlRequest& r) {
  if (auto denied = GuardMutation(r)) return *denied;
  return Serialised([&] { return ForgetLocked(r); });
}

ControlResponse ControlService::ForgetLocked(const ControlRequest& r) {
  StatusOr<json::Object> body = DecodeStrictObject(r, {"expectedVersion"});
  if (!body.ok()) return Error(400, body.status().message());
  StatusOr<std::string> expected = TextMember(*body, "expectedVersion");
  if (!expected.ok()) return Error(400, expected.status().message());
  std::lock_guard lock(mu_);
  if (auto refused = AcceptExpectedVersionLocked(*expected)) return *refused;
  StatusOr<std::optional<std::string>> asked = RollbackAsked(r, HasValidControlToken(r));
  if (!asked.ok()) return Error(400, asked.status().message());
  if (quiesced_.load()) return Error(503, kShuttingDown);
  // State taken from the env file cannot be forgotten here; a later connect clears source_ and
  // lifts this.
  if (source_ == "env-file")
    return Error(409, "remove BREVANE_ACCESS_TOKEN from the env file before forgetting this connection");
  const std::string issued = BeginRollbackLocked(*asked);
  const ExporterConfig empty{};
  if (!ApplyLocked(empty, empty).ok()) return Error(500, "could not forget Brevane Cloud destination");
  source_.clear();
  configuration_changed_ = true;
  return Ok(StatusBodyLocked(issued));
}

ControlResponse ControlService::Rollback(const ControlRequest& r) {
  if (auto denied = RequireControlToken(r)) return *denied;
  // Unlike the other changes, rollback does not go through Serialised. It waits for a running
  // change instead of getting 409, and then finds its token cleared or replaced if that change ran
  // BeginRollbackLocked.
  std::lock_guard serial(mutation_mu_);
  return RollbackLocked(r);
}

ControlResponse ControlService::RollbackLocked(const ControlRequest& r) {
  if (quiesced_.load()) return Error(503, kShuttingDown);
  StatusOr<json::Object> body = DecodeStrictObject(r, {"rollbackToken"});
  if (!body.ok()) return Error(400, body.status().message());
  StatusOr<std::string> token_text = TextMember(*body, "rollbackToken");
  if (!token_text.ok()) return Error(400, token_text.status().message());
  const std::string token(TrimSpace(*token_text));
  if (!IsTokenForm(token)) return Error(400, "rollbackToken is invalid");
  std::lock_guard lock(mu_);
  if (quiesced_.load()) return Error(503, kShuttingDown);
  // A comparison with an empty rollback_token_ always fails, so a token works once, and only until
  // the next change or refresh.
  if (!ConstantTimeEqual(token, rollback_token_)) return Error(409, "cloud rollback capability is not valid");
  if (!ApplyLocked(rollback_metrics_, rollback_traces_).ok())
    return Error(500, "could not roll back Brevane Cloud export");
  // The source and the changed flag return to their values from before the rolled-back change.
  source_ = rollback_source_;
  configuration_changed_ = rollback_changed_;
  rollback_token_.clear();
  return Ok(StatusBodyLocked(""));
}

ControlResponse ControlService::Refresh(const ControlRequest& r) {
  if (auto denied = RequireControlToken(r)) return *denied;
  // Without a refresh hook, the route answers like an unknown path.
  if (!options_.refresh) return Error(404, "404 page not found");
  return Serialised([&] { return RefreshLocked(); });
}

ControlResponse ControlService::RefreshLocked() {
  std::lock_guard lock(mu_);
  if (quiesced_.load()) return Error(503, kShuttingDown);
  if (kelvra::Status s = RefreshStateLocked(); !s.ok()) return Error(400, s.message());
  return Ok(StatusBodyLocked(""));
}

ControlResponse ControlService::BrowserSession(const ControlRequest& r) {
  if (options_.control_token.empty()) return Error(503, kNotConfigured);
  // Both checks run before mutation_mu_ is taken, so refused requests never wait behind a change.
  if (!IsSameOriginLoopbackBrowserRequest(r)) return Error(403, kNotLocalPage);
  StatusOr<json::Object> body = DecodeStrictObject(r, {"launchToken"});
  if (!body.ok()) return Error(400, body.status().message());
  StatusOr<std::string> launch_text = TextMember(*body, "launchToken");
  if (!launch_text.ok()) return Error(400, launch_text.status().message());

  std::lock_guard serial(mutation_mu_);
  if (quiesced_.load()) return Error(503, kShuttingDown);
  std::string token;
  const std::optional<std::string> presented = BrowserTokenOf(r);
  // A page that already holds a valid session token keeps it; otherwise the launch token is
  // needed.
  if (presented && IsValidBrowserToken(*presented)) {
    token = *presented;
  } else {
    // Only the launch token printed at start-up opens a session: a page
    // opened without it stays read-only.
    const std::string launch(TrimSpace(*launch_text));
    // An empty configured launch token never matches, since the presented launch must be 43
    // characters and ConstantTimeEqual rejects an empty side.
    if (!IsTokenForm(launch) || !ConstantTimeEqual(launch, options_.launch_token)) {
      return Error(401, kInvalidLaunch);
    }
    std::lock_guard lock(browser_mu_);
    // There is one session token per service, minted on the first success and shared by every page
    // opened with the launch token.
    if (!browser_session_issued_) {
      StatusOr<std::string> fresh = cli::NewRandomToken();
      if (!fresh.ok()) return Error(500, "could not create a browser cloud control session");
      browser_token_ = *fresh;
      browser_session_issued_ = true;
    }
    token = browser_token_;
  }
  std::string warning;
  {
    std::lock_guard lock(mu_);
    // Refreshing would clear a pending rollback token, so it is skipped while one exists. A failed
    // refresh becomes a warning, and the session is still granted.
    if (options_.refresh && rollback_token_.empty()) {
      if (kelvra::Status s = RefreshStateLocked(); !s.ok()) warning = s.message();
    }
  }
  ControlResponse response;
  response.same_origin_only = true;
  // HttpOnly hides the cookie from page scripts, SameSite=Strict keeps cross-site requests from
  // carrying it, and Secure is added only over TLS. The page also gets the token in the body.
  response.set_cookie = SessionCookieName(r.host, r.tls) + "=" + token + "; Path=" + kCookiePath +
                        "; HttpOnly; SameSite=Strict" + (r.tls ? "; Secure" : "");
  json::Writer w(response.body);
  w.BeginObject();
  w.Field("browserToken", token);
  w.FieldOmitEmpty("warning", warning);
  w.EndObject();
  return response;
}

kelvra::Status ControlService::ConfigureMetrics(ExporterConfig config) {
  // Values are normalised and checked as in a connect, but an empty realm and token are accepted,
  // no connection check is made, and only the metrics controller changes.
  config.realm = ToLowerAscii(TrimSpace(config.realm));
  config.access_token = std::string(TrimSpace(config.access_token));
  config.endpoint = std::string(TrimSpace(config.endpoint));
  if (!config.realm.empty() && !IsValidRealm(config.realm)) return kelvra::Status::Error("region is not valid");
  if (!config.access_token.empty()) {
    if (std::string problem = CheckAccessToken(config.access_token); !problem.empty())
      return kelvra::Status::Error(problem);
  }
  // Going through Serialised means a concurrent change makes this wait for it and then fail with
  // the in-progress message.
  ControlResponse outcome = Serialised([&] {
    std::lock_guard lock(mu_);
    if (quiesced_.load()) return Error(503, kShuttingDown);
    rollback_token_.clear();
    if (kelvra::Status s = metrics_->Configure(config); !s.ok()) return Error(400, s.message());
    source_.clear();
    configuration_changed_ = true;
    return Ok("");
  });
  // Any non-200 outcome becomes an error, with the access token passed to SanitizeExportError.
  if (outcome.status != 200) return kelvra::Status::Error(SanitizeExportError(outcome.error, config.access_token));
  return kelvra::Status::Ok();
}

}  // namespace kelvra::cloud
