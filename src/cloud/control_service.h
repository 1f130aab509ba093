#pragma once
// The guarded control of cloud export behind the routes under
// "/api/brevane/export" and the MCP configure tool.
//
// Who may change the configuration: local tools holding the control token
// ("Authorization: Bearer ..."), and the server's own page in a local
// browser, which cannot hold that token. The page trades the launch token
// printed in the Telemetry Explorer address for a browser token (one per
// process) and sends it with every change, from a same-origin loopback
// request. The launch token is the secret here: the same-origin test rests
// on headers that any local process could forge, so a browser session is
// never issued without it.
//
// Changes are serialised: one runs at a time (a connection check included)
// and a change that arrives meanwhile is refused once the running one ends.
// Clients prove they saw the current state with an expected version (an
// HMAC of the configuration under a per-process key). A control-token
// client may ask for a rollback capability to undo its change. After the
// shut-down snapshot (or Quiesce) no change is accepted any more.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "cloud/controller.h"
#include "cloud/env_config.h"

namespace kelvra::cloud {

// What the HTTP layer hands over of one request.
struct ControlRequest {
  std::string authorization;    // "Authorization"
  std::string browser_token;    // "X-Kelvra-Browser-Token"
  std::string cookies;          // every "Cookie" header, joined by "; "
  std::string browser_request;  // "X-Kelvra-Browser-Request"
  std::optional<std::string> sec_fetch_site;
  std::optional<std::string> origin;
  std::string host;       // "Host"
  std::string peer_host;  // the client's address, without port
  bool tls = false;
  std::optional<std::string> rollback_token;  // "X-Kelvra-Cloud-Rollback-Token"
  std::string body;
  Status body_status;  // why `body` could not be read (kTooLarge: past the route's limit)
};

// The answer: `body` (JSON) on 200, `error` otherwise.
struct ControlResponse {
  int status = 200;
  std::string error;
  std::string body;
  bool same_origin_only = false;  // no CORS headers
  std::string set_cookie;         // a Set-Cookie value, when not empty
};

// The connection check: accepted, the token refused (401/403), out of
// time, or another failure with its message.
struct VerifyResult {
  enum class Kind { kOk, kRejected, kTimedOut, kFailed };
  Kind kind = Kind::kOk;
  std::string message;
};
using ConnectionVerifier = std::function<VerifyResult(std::string_view realm, std::string_view access_token,
                                                      std::chrono::steady_clock::time_point deadline)>;

// POSTs an empty body with the token to the realm's metrics ingest URL
// (under `ingest_base`); the first response counts.
VerifyResult VerifyCloudConnection(std::string_view ingest_base, std::string_view realm, std::string_view access_token,
                                   std::chrono::steady_clock::time_point deadline);

struct ControlServiceOptions {
  std::string control_token;       // empty: control is not configured
  std::string launch_token;        // empty: no browser session can be opened
  ConfigurationRefresher refresh;  // may be empty
  ConnectionVerifier verify;       // empty: VerifyCloudConnection over ingest_base
  std::string ingest_base;
};

inline constexpr size_t kMaxControlBodyBytes = 32768;
inline constexpr std::chrono::seconds kConnectionCheckTimeout{10};

class ControlService {
 public:
  ControlService(std::shared_ptr<ExportController> metrics, std::shared_ptr<ExportController> traces,
                 ControlServiceOptions options);

  // The tokens from the environment (KELVRA_CONTROL_TOKEN,
  // KELVRA_CLOUD_BROWSER_LAUNCH_TOKEN, trimmed) and the ingest base from
  // KELVRA_BREVANE_INGEST_BASE.
  static ControlServiceOptions OptionsFromEnvironment();

  // GET /api/brevane/export
  ControlResponse Status();
  // GET /api/brevane/export/configuration
  ControlResponse Configuration(const ControlRequest& r);
  // POST /api/brevane/export/shutdown-snapshot
  ControlResponse ShutdownSnapshot(const ControlRequest& r);
  // POST /api/brevane/export
  ControlResponse Configure(const ControlRequest& r);
  // POST /api/brevane/export/rollback
  ControlResponse Rollback(const ControlRequest& r);
  // POST /api/brevane/export/browser/session
  ControlResponse BrowserSession(const ControlRequest& r);
  // POST /api/brevane/export/enabled
  ControlResponse SetEnabled(const ControlRequest& r);
  // POST /api/brevane/export/forget
  ControlResponse Forget(const ControlRequest& r);
  // POST /api/brevane/export/refresh (only offered with a refresher)
  ControlResponse Refresh(const ControlRequest& r);
  bool has_refresher() const { return static_cast<bool>(options_.refresh); }

  // The MCP configure tool: the metrics configuration checked as strictly
  // as the routes check theirs, serialised with them, refused once
  // quiesced. Errors carry no access token.
  kelvra::Status ConfigureMetrics(ExporterConfig config);

  // No change is accepted any more (shut-down). Does not wait.
  void Quiesce();

  // Changes waiting for the running one to end (before they are refused).
  int changes_waiting() const { return changes_waiting_.load(); }

  // The session cookie's name for a Host header.
  static std::string SessionCookieName(std::string_view host, bool tls);

 private:
  std::optional<ControlResponse> RequireControlToken(const ControlRequest& r) const;
  std::optional<ControlResponse> GuardMutation(const ControlRequest& r) const;
  bool HasValidControlToken(const ControlRequest& r) const;
  bool IsValidBrowserToken(std::string_view token) const;
  std::optional<std::string> BrowserTokenOf(const ControlRequest& r) const;
  ControlResponse Serialised(const std::function<ControlResponse()>& change);

  ControlResponse ConfigureLocked(const ControlRequest& r);
  ControlResponse SetEnabledLocked(const ControlRequest& r);
  ControlResponse ForgetLocked(const ControlRequest& r);
  ControlResponse RefreshLocked();
  ControlResponse RollbackLocked(const ControlRequest& r);

  // Under mu_.
  std::string StateVersionLocked() const;
  std::optional<ControlResponse> AcceptExpectedVersionLocked(const std::string& expected) const;
  std::string BeginRollbackLocked(const std::optional<std::string>& asked);
  kelvra::Status ApplyLocked(const ExporterConfig& metrics, const ExporterConfig& traces);
  bool ConnectedLocked() const;
  std::string StatusBodyLocked(const std::string& rollback_token) const;
  std::string ConfigurationBodyLocked() const;
  kelvra::Status RefreshStateLocked();

  const std::shared_ptr<ExportController> metrics_;
  const std::shared_ptr<ExportController> traces_;
  const ControlServiceOptions options_;
  std::string state_version_key_;

  mutable std::mutex browser_mu_;
  std::string browser_token_;
  bool browser_session_issued_ = false;

  std::mutex mutation_mu_;
  mutable std::mutex mu_;
  std::string source_;
  bool configuration_changed_ = false;
  std::string rollback_token_;
  ExporterConfig rollback_metrics_;
  ExporterConfig rollback_traces_;
  bool rollback_changed_ = false;
  std::string rollback_source_;
  std::atomic<bool> quiesced_{false};
  std::atomic<int> changes_waiting_{0};
};

}  // namespace kelvra::cloud
