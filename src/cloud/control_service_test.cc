/*
 * Drives ControlService through its request handlers and checks status codes, error texts,
 * versions and the controllers' configurations, using a fake ingest host, a scripted connection
 * check and a scripted refresher. Each test gets fresh metrics and traces controllers and a fresh
 * service from Build, which a test may call again to swap in another control token or ingest base.
 * Requests take two shapes: bearer-token requests from WithControl, and local-page requests from
 * FromPage that carry a browser token obtained from BrowserSession. Concurrency tests hold the
 * first change inside Verifier's gate and poll changes_waiting, so the second change is known to
 * be queued before the first is released.
 */
#include "cloud/control_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "cloud/fake_ingest.h"
#include "json/parse.h"

namespace kelvra::cloud {
namespace {

// A configuration with the fields not named left at their defaults.
ExporterConfig Cfg(bool enabled, std::string realm = "", std::string endpoint = "", std::string token = "",
                   std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0)) {
  // The aggregate is positional, so the argument order has to follow ExporterConfig's field order.
  // A zero timeout is below one nanosecond, so the controller's status reports it as the default
  // export timeout.
  return ExporterConfig{enabled, std::move(realm), std::move(endpoint), std::move(token), timeout};
}

// Both tokens are 43 characters long, the same length the tests use for browser, stale-version and
// rollback tokens.
const std::string kControl = "ctl0ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";
const std::string kLaunch = "lnch0BCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm";
// Connect pads this value with spaces, so the tests can see that it is stored trimmed.
const std::string kAccess = "access-token-value";

// The connection check as a test drives it: an answer, and optionally a
// gate that holds the check until opened.
struct Verifier {
  // Guards every field below and pairs with cv, which both the checking thread and the test thread
  // wait on.
  std::mutex mu;
  std::condition_variable cv;
  VerifyResult result;
  // While true, each check blocks after announcing itself until Open clears it; set it before
  // starting the call that runs the check.
  bool gated = false;
  // Counts checks that reached the gate; WaitEntered waits on it, while calls is read after the
  // threads have finished.
  int entered = 0;
  int calls = 0;

  ConnectionVerifier Function() {
    // The check ignores its realm, token and deadline and captures this, so the Verifier must
    // outlive the service; the fixture declares it before service_, so it is destroyed after it.
    return [this](std::string_view, std::string_view, std::chrono::steady_clock::time_point) {
      std::unique_lock lock(mu);
      ++calls;
      ++entered;
      // Wakes WaitEntered before blocking, so the test learns the check has started while it is
      // still held.
      cv.notify_all();
      cv.wait(lock, [this] { return !gated; });
      // Read under the lock after the gate opens, so a result set before Open is the one the
      // caller receives.
      return result;
    };
  }
  void Open() {
    std::lock_guard lock(mu);
    gated = false;
    cv.notify_all();
  }
  // With gated set, WaitEntered(1) returns once the first change is parked inside the connection
  // check.
  void WaitEntered(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered >= n; });
  }
};

struct Refresher {
  // Returned by every refresh call: true or false passes through, and an error Status is what the
  // refusal and warning tests inject.
  StatusOr<bool> result = false;
  int calls = 0;
};

class ControlServiceTest : public ::testing::Test {
 protected:
  // Every test starts with a configured control token and the fake ingest's address, so
  // realm-derived URLs reach the fake.
  void SetUp() override { Build(kControl, ingest_.base_url()); }

  // Replaces both controllers and the service; the previous ones go when their shared pointers are
  // reassigned. The controllers and the service share one ingest base.
  void Build(std::string control_token, std::string ingest_base, bool with_refresher = true) {
    ControllerOptions controller_options;
    controller_options.ingest_base = ingest_base;
    metrics_ = std::make_shared<MetricsExportController>(controller_options);
    traces_ = std::make_shared<TracesExportController>(controller_options);
    ControlServiceOptions options;
    options.control_token = std::move(control_token);
    options.launch_token = kLaunch;
    options.ingest_base = ingest_base;
    // Binds the check to verifier_ by address, so tests change its answer through
    // verifier_.result.
    options.verify = verifier_.Function();
    if (with_refresher) {
      // Each refresh is counted; the session test expects exactly one call when a session is
      // opened.
      options.refresh = [this]() -> StatusOr<bool> {
        ++refresher_.calls;
        return refresher_.result;
      };
    }
    service_ = std::make_shared<ControlService>(metrics_, traces_, std::move(options));
  }

  // The scheme prefix is exactly "Bearer "; the guard table shows that a lower-case prefix counts
  // as a missing token, not an invalid one. Host and peer are loopback on port 3000.
  static ControlRequest WithControl(std::string body = "{}") {
    ControlRequest r;
    r.authorization = "Bearer " + kControl;
    r.host = "127.0.0.1:3000";
    r.peer_host = "127.0.0.1";
    r.body = std::move(body);
    return r;
  }
  // A request of the server's own page in a local browser.
  static ControlRequest FromPage(std::string body = "{}", std::string browser_token = "") {
    // Together these fields pass the page check: the page marker "1", a same-origin fetch, an
    // Origin that matches Host with no path or user information, and a loopback peer. The guard
    // table changes one field at a time, and each change is refused.
    ControlRequest r;
    r.browser_request = "1";
    r.sec_fetch_site = "same-origin";
    r.origin = "http://127.0.0.1:3000";
    r.host = "127.0.0.1:3000";
    r.peer_host = "127.0.0.1";
    r.browser_token = std::move(browser_token);
    r.body = std::move(body);
    return r;
  }

  // Opens a session with the launch token and returns the browser token, or an empty string when
  // the answer fails; EXPECT is used because ASSERT cannot return from a function that returns a
  // value.
  std::string OpenBrowserSession() {
    ControlResponse session = service_->BrowserSession(FromPage(R"({"launchToken":")" + kLaunch + R"("})"));
    EXPECT_EQ(session.status, 200) << session.error;
    auto value = json::ParseJson(session.body);
    return value.ok() && value->Get("browserToken") ? value->Get("browserToken")->AsString() : std::string();
  }

  // On a parse failure it records the failure and returns an empty Value, so the calling test
  // carries on.
  static json::Value Body(const ControlResponse& response) {
    auto value = json::ParseJson(response.body);
    EXPECT_TRUE(value.ok()) << response.status << " " << response.error << " " << response.body;
    return value.ok() ? *value : json::Value();
  }
  // Polls every millisecond with no time limit, so a hang here means the second change never
  // queued behind the first.
  void WaitForWaitingChange() {
    while (service_->changes_waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read from Status, which needs no token, so it works before and after each guarded call.
  std::string Version() { return Body(service_->Status()).Get("version")->AsString(); }

  ControlResponse Connect(ControlRequest r = WithControl()) {
    // Replaces whatever body r carries but keeps its headers, such as a rollback token. The
    // padded, upper-case realm and the padded token show that both are normalised, to "us0" and to
    // kAccess.
    r.body = R"({"realm":" US0 ","accessToken":" )" + kAccess + R"( "})";
    return service_->Configure(r);
  }

  // Declared first, so it exists before SetUp asks for its address and is destroyed after the
  // service.
  testing::FakeIngest ingest_;
  Verifier verifier_;
  Refresher refresher_;
  std::shared_ptr<MetricsExportController> metrics_;
  std::shared_ptr<TracesExportController> traces_;
  // Declared last, so it is destroyed first, before the verifier and refresher its callbacks point
  // at.
  std::shared_ptr<ControlService> service_;
};

// Every reachable refusal of the guards and handlers, one row each.
TEST_F(ControlServiceTest, GuardAndFailureTable) {
  // A real session token, so each page row fails only because of the single field it changes.
  const std::string browser = OpenBrowserSession();
  ASSERT_EQ(browser.size(), 43u);
  // Well-formed, 43 characters and assumed not to equal the current version, so it produces a
  // conflict (409) rather than a format error (400).
  const std::string stale = std::string(43, 'A');

  using Route = ControlResponse (ControlService::*)(const ControlRequest&);
  struct Row {
    const char* name;
    Route route;
    std::function<ControlRequest()> request;
    std::function<void()> arrange;  // run before the request
    int status;
    // Compared as a prefix, so the rows ending in "invalid JSON request: " accept any parser
    // detail after it.
    std::string error;
  };
  // Each row builds its request anew when it runs, from a body captured by value.
  auto control = [](std::string body) { return [body] { return WithControl(body); }; };
  // Builds a page request from the live browser token, then applies one change to it; the inner
  // lambda copies body, change and token.
  auto page = [&](std::string body, std::function<void(ControlRequest&)> change = nullptr) {
    return [=] {
      ControlRequest r = FromPage(body, browser);
      if (change) change(r);
      return r;
    };
  };
  auto no_auth = [](std::string body) {
    return [body] {
      ControlRequest r = WithControl(body);
      r.authorization.clear();
      return r;
    };
  };
  // An arrange step that sets the check's answer; the loop resets the answer before each row, so
  // it affects only that row.
  auto verify_as = [&](VerifyResult::Kind kind, std::string message) {
    return [&, kind, message] { verifier_.result = VerifyResult{kind, message}; };
  };
  // A body that passes every input check, so the rows that use it are refused only by the
  // connection check or by state.
  const std::string connect = R"({"realm":"us0","accessToken":"tok"})";

  // Rows run in order against one service, and none of them connects successfully, which "enable
  // unconnected" relies on. The last row switches the source to the env file, so it must stay
  // last. Input checks run in a fixed order: "<REDACTED len=4>" fails the whitespace check before
  // the masked-value check, while "Redacted" alone reaches the masked-value check.
  const Row rows[] = {
      {"no bearer", &ControlService::Configure, no_auth(connect), nullptr, 401, "missing Ondrel control token"},
      {"no bearer (configuration)", &ControlService::Configuration, no_auth(""), nullptr, 401,
       "missing Ondrel control token"},
      {"wrong bearer", &ControlService::SetEnabled,
       [] {
         ControlRequest r = WithControl(R"({"enabled":false})");
         // A token that is present but wrong reads as invalid, while an absent or lower-case
         // prefix reads as missing.
         r.authorization = "Bearer wrong";
         return r;
       },
       nullptr, 401, "invalid Ondrel control token"},
      {"lower-case bearer", &ControlService::Configuration,
       [] {
         ControlRequest r = WithControl();
         r.authorization = "bearer " + kControl;
         return r;
       },
       nullptr, 401, "missing Ondrel control token"},
      {"unknown browser token", &ControlService::Forget, [] { return FromPage("{}", "nope"); }, nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token from another port", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.origin = "http://127.0.0.1:5173"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token, same-site", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.sec_fetch_site = "same-site"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token without the page header", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.browser_request = "true"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token from another machine", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.peer_host = "192.168.1.9"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token, origin with a path", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.origin = "http://127.0.0.1:3000/x"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token, origin with user information", &ControlService::Forget,
       page("{}", [](ControlRequest& r) { r.origin = "http://me@127.0.0.1:3000"; }), nullptr, 401,
       "browser cloud control session is not valid"},
      {"browser token over a foreign name", &ControlService::Forget,
       page("{}",
            [](ControlRequest& r) {
              // Host and Origin agree with each other but name a non-loopback host, and the
              // request is still refused.
              r.origin = "http://attacker.example:3000";
              r.host = "attacker.example:3000";
            }),
       nullptr, 401, "browser cloud control session is not valid"},
      {"session from another origin", &ControlService::BrowserSession,
       page(R"({"launchToken":")" + kLaunch + R"("})", [](ControlRequest& r) { r.origin = "http://localhost:3000"; }),
       nullptr, 403, "browser cloud control requires the local Ondrel page"},
      {"session, no Origin", &ControlService::BrowserSession, page("{}", [](ControlRequest& r) { r.origin.reset(); }),
       nullptr, 403, "browser cloud control requires the local Ondrel page"},
      {"session, wrong launch token", &ControlService::BrowserSession,
       [] { return FromPage(R"({"launchToken":")" + std::string(43, 'x') + R"("})"); }, nullptr, 401,
       "browser cloud control launch is not valid"},
      {"session, empty launch token", &ControlService::BrowserSession, [] { return FromPage(R"({"launchToken":""})"); },
       nullptr, 401, "browser cloud control launch is not valid"},
      {"session, malformed body", &ControlService::BrowserSession, [] { return FromPage("{"); }, nullptr, 400,
       "invalid JSON request: "},
      {"malformed body", &ControlService::Configure, control("{\"realm\":"), nullptr, 400, "invalid JSON request: "},
      {"empty body", &ControlService::Forget, control(""), nullptr, 400, "invalid JSON request: "},
      {"two objects", &ControlService::Forget, control("{} {}"), nullptr, 400, "request must contain one JSON object"},
      {"unknown key", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"t","endpoint":"x"})"),
       nullptr, 400, "invalid JSON request: unknown field \"endpoint\""},
      {"not an object", &ControlService::Forget, control("[]"), nullptr, 400,
       "invalid JSON request: the request must be a JSON object"},
      {"body too large", &ControlService::Forget,
       [] {
         ControlRequest r = WithControl();
         // A body read failure is reported in place of a parse error, with its message after the
         // JSON prefix, even though the body itself is "{}".
         r.body_status = Status::TooLarge("http: request body too large");
         return r;
       },
       nullptr, 400, "invalid JSON request: http: request body too large"},
      {"bad realm", &ControlService::Configure, control(R"({"realm":"us-0","accessToken":"t"})"), nullptr, 400,
       "region is not valid"},
      {"realm not text", &ControlService::Configure, control(R"({"realm":5,"accessToken":"t"})"), nullptr, 400,
       "invalid JSON request: \"realm\" must be a string"},
      {"empty token", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"  "})"), nullptr, 400,
       "access token length is not valid"},
      {"long token", &ControlService::Configure,
       control(R"({"realm":"us0","accessToken":")" + std::string(4097, 'a') + R"("})"), nullptr, 400,
       "access token length is not valid"},
      {"token with a space", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"a b"})"), nullptr,
       400, "access token contains whitespace or control characters"},
      {"token with a control character", &ControlService::Configure,
       control(R"({"realm":"us0","accessToken":"a\u0001b"})"), nullptr, 400,
       "access token contains whitespace or control characters"},
      {"masked token", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"abc***"})"), nullptr, 400,
       "paste the token secret, not a masked value"},
      {"redacted token", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"<REDACTED len=4>"})"),
       nullptr, 400, "access token contains whitespace or control characters"},
      {"redacted word", &ControlService::Configure, control(R"({"realm":"us0","accessToken":"Redacted"})"), nullptr,
       400, "paste the token secret, not a masked value"},
      {"missing enabled", &ControlService::SetEnabled, control("{}"), nullptr, 400, "enabled must be a boolean"},
      {"enabled as text", &ControlService::SetEnabled, control(R"({"enabled":"true"})"), nullptr, 400,
       "enabled must be a boolean"},
      {"malformed version", &ControlService::Forget, control(R"({"expectedVersion":"abc"})"), nullptr, 400,
       "expectedVersion is invalid"},
      {"stale version", &ControlService::SetEnabled,
       control(R"({"enabled":false,"expectedVersion":")" + stale + R"("})"), nullptr, 409,
       "Cloud configuration changed in another session. Refresh and try again."},
      {"malformed rollback header", &ControlService::Forget,
       [] {
         ControlRequest r = WithControl();
         // The rollback header's format is checked on a change route such as Forget, before any
         // change is made.
         r.rollback_token = "short";
         return r;
       },
       nullptr, 400, "cloud rollback token is invalid"},
      {"malformed rollback body", &ControlService::Rollback, control(R"({"rollbackToken":"x"})"), nullptr, 400,
       "rollbackToken is invalid"},
      {"unknown rollback token", &ControlService::Rollback,
       control(R"({"rollbackToken":")" + std::string(43, 'r') + R"("})"), nullptr, 409,
       "cloud rollback capability is not valid"},
      {"token rejected", &ControlService::Configure, control(connect), verify_as(VerifyResult::Kind::kRejected, "no"),
       401, "Brevane rejected the access token for this realm."},
      {"check timed out", &ControlService::Configure, control(connect),
       verify_as(VerifyResult::Kind::kTimedOut, "slow"), 504, "Brevane Cloud connection test timed out."},
      {"check failed", &ControlService::Configure, control(connect),
       verify_as(VerifyResult::Kind::kFailed, "Brevane Cloud connection test failed with HTTP 500 for tok"), 502,
       "Brevane Cloud connection test failed with HTTP 500 for <redacted>"},
      {"enable unconnected", &ControlService::SetEnabled, control(R"({"enabled":true})"), nullptr, 409,
       "connect a Brevane Cloud destination before enabling export"},
      {"refresher failed", &ControlService::Refresh, control(""),
       [&] { refresher_.result = Status::Error("env file must set BREVANE_REALM"); }, 400,
       "env file must set BREVANE_REALM"},
      {"forget env-file source", &ControlService::Forget, control("{}"),
       [&] {
         // A refresh that returns true marks the configuration as coming from the env file, and
         // Forget then refuses it.
         refresher_.result = true;
         ASSERT_EQ(service_->Refresh(WithControl("")).status, 200);
       },
       409, "remove BREVANE_ACCESS_TOKEN from the env file before forgetting this connection"},
  };
  // Both scripted answers are reset before each arrange step, so one row's answer cannot leak into
  // the next.
  for (const Row& row : rows) {
    verifier_.result = VerifyResult{};
    refresher_.result = false;
    if (row.arrange) row.arrange();
    // Taken after the arrange step, so only the request under test is judged for changing the
    // version.
    const std::string before = Version();
    // Calls the row's handler through a pointer to member on the shared service.
    ControlResponse response = ((*service_).*(row.route))(row.request());
    EXPECT_EQ(response.status, row.status) << row.name << ": " << response.error;
    // When the actual error is shorter than the expected prefix, substr yields the shorter text
    // and the comparison fails.
    EXPECT_EQ(response.error.substr(0, row.error.size()), row.error) << row.name;
    // A refused request carries its reason in error and nothing in body.
    EXPECT_TRUE(response.body.empty()) << row.name;
    if (std::string_view(row.name) != "forget env-file source") {
      EXPECT_EQ(Version(), before) << row.name;
    }
  }
}

TEST_F(ControlServiceTest, ControlNotConfiguredRefusesEverythingButStatus) {
  // With an empty control token, every route below answers 503, even a page request that carries
  // the correct launch token.
  Build("", ingest_.base_url());
  for (auto route : {&ControlService::Configure, &ControlService::Configuration, &ControlService::SetEnabled,
                     &ControlService::Forget, &ControlService::Rollback, &ControlService::Refresh,
                     &ControlService::ShutdownSnapshot, &ControlService::BrowserSession}) {
    ControlResponse response = ((*service_).*route)(FromPage(R"({"launchToken":")" + kLaunch + R"("})"));
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.error, "Ondrel control is not configured");
  }
  // Status needs no token and still answers 200.
  EXPECT_EQ(service_->Status().status, 200);
}

TEST_F(ControlServiceTest, ControllersRefusingTheChangeAnswer500) {
  // Realm-derived URLs that would carry the token in clear over the network.
  Build(kControl, "http://ingest.{realm}.example.test");
  // Connecting succeeds, since the check is scripted; only the enable step makes the controllers
  // refuse.
  ASSERT_EQ(Connect().status, 200);
  ControlResponse enable = service_->SetEnabled(WithControl(R"({"enabled":true})"));
  EXPECT_EQ(enable.status, 500);
  EXPECT_EQ(enable.error, "could not update Brevane Cloud export");
  // After the refusal, metrics is left disabled rather than half-enabled.
  EXPECT_FALSE(metrics_->Config().enabled) << "metrics was put back";
}

TEST_F(ControlServiceTest, ConnectEnableAndStatus) {
  json::Value status = Body(service_->Status());
  EXPECT_FALSE(status.Get("connected")->AsBool());
  // Status reports lastExport as an explicit JSON null before any export has happened.
  EXPECT_TRUE(status.Get("metrics")->Get("lastExport")->IsNull());
  EXPECT_TRUE(status.Get("traces")->Get("lastExport")->IsNull());

  ControlResponse connected = Connect();
  ASSERT_EQ(connected.status, 200) << connected.error;
  status = Body(connected);
  EXPECT_TRUE(status.Get("connected")->AsBool());
  EXPECT_FALSE(status.Get("enabled")->AsBool());
  EXPECT_EQ(status.Get("realm")->AsString(), "us0");
  EXPECT_FALSE(status.Get("metrics")->Get("enabled")->AsBool());
  EXPECT_TRUE(status.Get("metrics")->Get("configured")->AsBool());
  EXPECT_FALSE(status.Get("traces")->Get("enabled")->AsBool());
  // The token never appears in this body; only Configuration and ShutdownSnapshot return it.
  EXPECT_EQ(connected.body.find(kAccess), std::string::npos);
  EXPECT_EQ(metrics_->Config().access_token, kAccess);

  // A version taken from one answer can be sent back as expectedVersion to guard the next change.
  const std::string version = status.Get("version")->AsString();
  ControlResponse enabled =
      service_->SetEnabled(WithControl(R"({"enabled":true,"expectedVersion":")" + version + R"("})"));
  ASSERT_EQ(enabled.status, 200) << enabled.error;
  EXPECT_TRUE(Body(enabled).Get("enabled")->AsBool());
  EXPECT_TRUE(metrics_->ExportEnabled());
  EXPECT_TRUE(traces_->ExportEnabled());

  // The version taken before the change is stale after it; an empty one never is.
  EXPECT_EQ(service_->SetEnabled(WithControl(R"({"enabled":false,"expectedVersion":")" + version + R"("})")).status,
            409);
  EXPECT_EQ(service_->SetEnabled(WithControl(R"({"enabled":false,"expectedVersion":""})")).status, 200);

  // The configuration snapshot is the one answer with the token, for control-token holders.
  json::Value configuration = Body(service_->Configuration(WithControl()));
  EXPECT_EQ(configuration.Get("accessToken")->AsString(), kAccess);
  // The configuration is marked changed once it has been set through this service.
  EXPECT_TRUE(configuration.Get("changed")->AsBool());
  EXPECT_EQ(configuration.Get("realm")->AsString(), "us0");
}

TEST_F(ControlServiceTest, RollbackRestoresThePreviousConfigurationOnce) {
  ASSERT_EQ(Connect().status, 200);
  ASSERT_EQ(service_->SetEnabled(WithControl(R"({"enabled":true})")).status, 200);
  // Snapshots taken before Forget; the rollback must reproduce them exactly, version included.
  const ExporterConfig before_metrics = metrics_->Config();
  const ExporterConfig before_traces = traces_->Config();
  const std::string before_version = Version();

  const std::string rollback(43, 'R');
  ControlRequest forget = WithControl();
  // The caller supplies the capability in a header; the spaces show that it is trimmed before it
  // is echoed back.
  forget.rollback_token = " " + rollback + " ";
  ControlResponse forgotten = service_->Forget(forget);
  ASSERT_EQ(forgotten.status, 200) << forgotten.error;
  EXPECT_EQ(Body(forgotten).Get("rollbackToken")->AsString(), rollback);
  EXPECT_FALSE(Body(forgotten).Get("connected")->AsBool());
  // Forget clears the token held by the controllers.
  EXPECT_TRUE(metrics_->Config().access_token.empty());

  const std::string body = R"({"rollbackToken":")" + rollback + R"("})";
  ControlResponse restored = service_->Rollback(WithControl(body));
  ASSERT_EQ(restored.status, 200) << restored.error;
  EXPECT_EQ(metrics_->Config(), before_metrics);
  EXPECT_EQ(traces_->Config(), before_traces);
  EXPECT_EQ(Version(), before_version);
  // A rollback hands out no new capability, and the capability it used is spent, so the second
  // attempt answers 409.
  EXPECT_EQ(Body(restored).Get("rollbackToken"), nullptr);
  EXPECT_EQ(service_->Rollback(WithControl(body)).status, 409);

  // A browser session cannot ask for a capability: the header is ignored.
  ControlRequest from_page = FromPage(R"({"enabled":false})", OpenBrowserSession());
  from_page.rollback_token = rollback;
  ControlResponse disabled = service_->SetEnabled(from_page);
  ASSERT_EQ(disabled.status, 200) << disabled.error;
  EXPECT_EQ(Body(disabled).Get("rollbackToken"), nullptr);
  // Still 409, because the header sent with a browser session did not register the token again.
  EXPECT_EQ(service_->Rollback(WithControl(body)).status, 409);
}

TEST_F(ControlServiceTest, RollbackAlsoRestoresSourceAndChangedFlag) {
  // A refresh that returns true marks the source as the env file and leaves changed false.
  refresher_.result = true;
  ASSERT_EQ(service_->Refresh(WithControl("")).status, 200);
  EXPECT_EQ(Body(service_->Configuration(WithControl())).Get("source")->AsString(), "env-file");
  const std::string rollback(43, 'Q');
  ControlRequest connect = WithControl();
  connect.rollback_token = rollback;
  // A connect that carries a rollback header registers the capability, drops the env-file source
  // and sets changed.
  ASSERT_EQ(Connect(connect).status, 200);
  json::Value after = Body(service_->Configuration(WithControl()));
  EXPECT_EQ(after.Get("source"), nullptr);
  EXPECT_TRUE(after.Get("changed")->AsBool());
  // Rolling back restores the source and the changed flag along with the exporter settings.
  ASSERT_EQ(service_->Rollback(WithControl(R"({"rollbackToken":")" + rollback + R"("})")).status, 200);
  json::Value restored = Body(service_->Configuration(WithControl()));
  EXPECT_EQ(restored.Get("source")->AsString(), "env-file");
  EXPECT_FALSE(restored.Get("changed")->AsBool());
}

TEST_F(ControlServiceTest, TwoConcurrentConfiguresTheSecondIsRefusedAfterTheFirst) {
  // Holds the first connect inside its connection check.
  verifier_.gated = true;
  auto first = std::async(std::launch::async, [&] { return Connect(); });
  // Guarantees that the first connect owns the change before the second one starts.
  verifier_.WaitEntered(1);
  auto second = std::async(std::launch::async, [&] { return Connect(); });
  // The second waits for the first; then let the first finish.
  WaitForWaitingChange();
  verifier_.Open();
  ControlResponse a = first.get();
  ControlResponse b = second.get();
  EXPECT_EQ(a.status, 200) << a.error;
  // The second connect is refused only after the first has finished, and it never runs a check of
  // its own, as calls == 1 shows.
  EXPECT_EQ(b.status, 409);
  EXPECT_EQ(b.error, "A cloud configuration change is already in progress.");
  EXPECT_EQ(verifier_.calls, 1);
}

TEST_F(ControlServiceTest, BrowserSessionNeedsTheLaunchTokenOnceThenTheBrowserToken) {
  ControlResponse first = service_->BrowserSession(FromPage(R"({"launchToken":")" + kLaunch + R"("})"));
  ASSERT_EQ(first.status, 200) << first.error;
  // The session answer is limited to same-origin use.
  EXPECT_TRUE(first.same_origin_only);
  const std::string token = Body(first).Get("browserToken")->AsString();
  // The cookie name takes the port 3000 from Host, its Path covers the export API, and it is
  // HttpOnly and SameSite=Strict.
  EXPECT_EQ(first.set_cookie,
            "kelvra_cloud_browser_session_3000=" + token + "; Path=/api/brevane/export; HttpOnly; SameSite=Strict");
  EXPECT_EQ(refresher_.calls, 1) << "a session refreshes from the env file";

  // The same token for a page that already holds it, without the launch token.
  ControlResponse again = service_->BrowserSession(FromPage(R"({"launchToken":""})", token));
  ASSERT_EQ(again.status, 200) << again.error;
  EXPECT_EQ(Body(again).Get("browserToken")->AsString(), token);
  // ... and for a second page opened from the printed address.
  EXPECT_EQ(Body(service_->BrowserSession(FromPage(R"({"launchToken":")" + kLaunch + R"("})")))
                .Get("browserToken")
                ->AsString(),
            token);

  // The cookie alone carries the session too.
  ControlRequest by_cookie = FromPage(R"({"enabled":false})");
  // The session cookie is found among other cookies, with no browser token field set.
  by_cookie.cookies = "other=1; kelvra_cloud_browser_session_3000=" + token;
  EXPECT_EQ(service_->SetEnabled(by_cookie).status, 200);
  // A cookie named for another port is not accepted on port 3000.
  by_cookie.cookies = "kelvra_cloud_browser_session_4000=" + token;
  EXPECT_EQ(service_->SetEnabled(by_cookie).status, 401);

  // A refresher error becomes a warning, not a failure.
  refresher_.result = Status::Error("env file must set BREVANE_REALM");
  ControlResponse warned = service_->BrowserSession(FromPage(R"({"launchToken":""})", token));
  ASSERT_EQ(warned.status, 200);
  EXPECT_EQ(Body(warned).Get("warning")->AsString(), "env file must set BREVANE_REALM");
}

TEST_F(ControlServiceTest, ShutdownSnapshotQuiescesChangesForGood) {
  ASSERT_EQ(Connect().status, 200);
  const std::string browser = OpenBrowserSession();
  // The snapshot returns the token; after it, every change route, including the tool route,
  // answers with the shutting-down text.
  ControlResponse snapshot = service_->ShutdownSnapshot(WithControl());
  ASSERT_EQ(snapshot.status, 200);
  EXPECT_EQ(Body(snapshot).Get("accessToken")->AsString(), kAccess);

  const std::string shutting = "Ondrel is shutting down; cloud configuration changes are unavailable.";
  EXPECT_EQ(service_->SetEnabled(WithControl(R"({"enabled":true})")).error, shutting);
  EXPECT_EQ(Connect().error, shutting);
  EXPECT_EQ(service_->Forget(WithControl()).error, shutting);
  EXPECT_EQ(service_->Refresh(WithControl()).error, shutting);
  EXPECT_EQ(service_->Rollback(WithControl(R"({"rollbackToken":")" + std::string(43, 'R') + R"("})")).error, shutting);
  EXPECT_EQ(service_->BrowserSession(FromPage(R"({"launchToken":""})", browser)).error, shutting);
  EXPECT_EQ(service_->ConfigureMetrics(ExporterConfig{}).message(), shutting);
  // Reads stay available after the snapshot.
  EXPECT_EQ(service_->Status().status, 200);
  EXPECT_EQ(service_->Configuration(WithControl()).status, 200);
}

TEST_F(ControlServiceTest, ToolConfigureIsCheckedAndSerialised) {
  // The tool route applies the same realm and token checks as Configure, plus the rule that a
  // plain-http endpoint must be on loopback and a token is required when export is enabled.
  const struct {
    ExporterConfig config;
    const char* error;
  } refused[] = {
      {Cfg(true, "us-0", "", "tok"), "region is not valid"},
      {Cfg(true, "us0", "", "a b"), "access token contains whitespace or control characters"},
      {Cfg(true, "us0", "", "x***"), "paste the token secret, not a masked value"},
      {Cfg(true, "", "http://ingest.example.com/v2", "tok"),
       "invalid Brevane metrics endpoint: endpoint must use https unless its host is a loopback address"},
      {Cfg(true, "us0", "", ""), "brevane metrics export requires BREVANE_ACCESS_TOKEN"},
  };
  for (const auto& c : refused) EXPECT_EQ(service_->ConfigureMetrics(c.config).message(), c.error);

  // The realm is trimmed and lower-cased to "eu1", and only the metrics controller is changed;
  // traces stays off.
  EXPECT_TRUE(service_->ConfigureMetrics(Cfg(true, " EU1 ", "", "tok")).ok());
  EXPECT_EQ(metrics_->Config().realm, "eu1");
  EXPECT_TRUE(metrics_->ExportEnabled());
  EXPECT_FALSE(traces_->ExportEnabled());

  // While a connect runs, the tool is refused once it ended.
  verifier_.gated = true;
  auto connect = std::async(std::launch::async, [&] { return Connect(); });
  verifier_.WaitEntered(1);
  // The tool call queues behind the parked connect, like a second Configure.
  auto tool = std::async(std::launch::async, [&] { return service_->ConfigureMetrics(ExporterConfig{}); });
  WaitForWaitingChange();
  verifier_.Open();
  EXPECT_EQ(connect.get().status, 200);
  // Once the connect finishes, the queued tool call is refused with the in-progress message.
  EXPECT_EQ(tool.get().message(), "A cloud configuration change is already in progress.");
}

TEST(ControlServiceCookie, NamedAfterThePort) {
  // The suffix is the port from Host; with no port it is 80, or 443 when the second argument is
  // true. A bracketed IPv6 host with a port works too.
  EXPECT_EQ(ControlService::SessionCookieName("127.0.0.1:3000", false), "kelvra_cloud_browser_session_3000");
  EXPECT_EQ(ControlService::SessionCookieName("[::1]:8080", false), "kelvra_cloud_browser_session_8080");
  EXPECT_EQ(ControlService::SessionCookieName("localhost", false), "kelvra_cloud_browser_session_80");
  EXPECT_EQ(ControlService::SessionCookieName("[::1]", true), "kelvra_cloud_browser_session_443");
}

TEST(VerifyCloudConnection, MapsAnswersOfTheIngestHost) {
  testing::FakeIngest ingest;
  // A fresh ten-second deadline for each call, so earlier cases cannot use up a later one's time.
  const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(10); };
  const struct {
    int status;
    VerifyResult::Kind kind;
    const char* message;
  } cases[] = {
      {200, VerifyResult::Kind::kOk, ""},
      {204, VerifyResult::Kind::kOk, ""},
      {401, VerifyResult::Kind::kRejected, "Brevane rejected the access token for this realm."},
      {403, VerifyResult::Kind::kRejected, "Brevane rejected the access token for this realm."},
      {302, VerifyResult::Kind::kFailed, "Brevane Cloud connection test failed with HTTP 302"},
      {503, VerifyResult::Kind::kFailed, "Brevane Cloud connection test failed with HTTP 503"},
  };
  // 2xx maps to kOk, 401 and 403 to kRejected, and any other code to kFailed with the code in the
  // message, 302 included.
  for (const auto& c : cases) {
    ingest.Answer(c.status);
    VerifyResult result = VerifyCloudConnection(ingest.base_url(), "us0", "tok", deadline());
    EXPECT_EQ(result.kind, c.kind) << c.status;
    EXPECT_EQ(result.message, c.message) << c.status;
  }
  // The last probe went to the OTLP metrics path with the token, the protobuf content type and an
  // empty body.
  const auto got = ingest.received().back();
  EXPECT_EQ(got.path, "/v2/datapoint/otlp");
  EXPECT_EQ(got.token, "tok");
  EXPECT_EQ(got.content_type, "application/x-protobuf");
  EXPECT_TRUE(got.body.empty());

  // The fake holds the request, so the 50 ms deadline expires and the result is kTimedOut.
  ingest.Hang();
  VerifyResult slow = VerifyCloudConnection(ingest.base_url(), "us0", "tok",
                                            std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_EQ(slow.kind, VerifyResult::Kind::kTimedOut);
  // Switches the fake back to answering before it is destroyed.
  ingest.Answer(200);

  // A plain-HTTP non-loopback base fails while the test is being prepared, before any connection
  // is made.
  EXPECT_EQ(VerifyCloudConnection("http://remote.example.test", "us0", "tok", deadline()).message,
            "could not prepare the Brevane Cloud connection test");
  // Nothing listens on port 1 of the loopback address.
  EXPECT_EQ(VerifyCloudConnection("http://127.0.0.1:1", "us0", "tok", deadline()).message,
            "could not reach Brevane Cloud for this realm");
}

}  // namespace
}  // namespace kelvra::cloud
