/*
 * Drives a real Manager against a fake checker process and reads the outcome back only through the
 * ResultStore summary and findings. Each Fixture hands the wanted checker behaviour to the fake
 * through the FAKE_CHECKER_MODE environment variable before the manager starts, then polls the
 * summary until no run is active. The cases cover stored results, each failure message, joining
 * and resetting an active run, an empty telemetry store, a missing checker and the duration parser
 * behind the health timeout.
 */
#include "validator/run_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "store/store.h"

namespace kelvra::validator {
namespace {

using namespace std::chrono_literals;

// FAKE_CHECKER_PATH comes from the build; every fixture uses this path unless a test supplies its
// own locator.
std::string FakeChecker() { return FAKE_CHECKER_PATH; }

std::shared_ptr<store::Store> TelemetryWithOneSpan() {
  auto telemetry = std::make_shared<store::Store>(100, std::chrono::seconds(30));
  records::Span span;
  span.trace_id = "0102030405060708090a0b0c0d0e0f10";
  span.span_id = "1112131415161718";
  span.name = "GET /orders";
  span.resource.service_name = "shop";
  std::vector<records::Span> spans{span};
  // The single span here is the one the ok and long-line cases expect to see echoed back as a
  // finding, with its service and span names.
  telemetry->AddSpansForConnection("", std::move(spans));
  return telemetry;
}

// A manager over one span whose checker is the fake in `mode`.
struct Fixture {
  explicit Fixture(const std::string& mode, ManagerOptions options = {}) {
    ::setenv("FAKE_CHECKER_MODE", mode.c_str(), 1);
    // Only empty options are filled in, so a test's own locator or health timeout wins over these
    // defaults.
    if (!options.locate_checker) options.locate_checker = [] { return FakeChecker(); };
    if (!options.health_timeout) options.health_timeout = 20s;
    manager = std::make_unique<Manager>(results, telemetry, options);
    manager->Start();
  }

  // Waits until no run is active (bounded, so a hang fails instead of blocking).
  Summary Settled() {
    // 600 polls of 50 ms cap the wait at about 30 s, longer than the 20 s default health timeout,
    // so even a slow failure settles before this gives up.
    for (int i = 0; i < 600; ++i) {
      Summary s = results->Summary();
      if (s.active_run_id.empty()) return s;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the run did not end";
    return results->Summary();
  }

  std::shared_ptr<ResultStore> results = std::make_shared<ResultStore>();
  std::shared_ptr<store::Store> telemetry = TelemetryWithOneSpan();
  std::unique_ptr<Manager> manager;
};

TEST(RunManagerTest, OutcomesOfACheckerRun) {
  struct Case {
    std::string mode;
    RuntimeStatus status;
    std::string message;  // the run's error, or "" for a stored result
  } cases[] = {
      {"ok", RuntimeStatus::kReady, ""},
      {"long-line", RuntimeStatus::kReady, ""},  // an over-long line is skipped, the rest still read
      {"exit2", RuntimeStatus::kError, "validation failed: weaver exit: exit status 2"},
      {"no-stats", RuntimeStatus::kError, "validation failed: weaver ended without reporting its statistics"},
      {"ignore-stop", RuntimeStatus::kError,
       "validation failed: weaver did not exit within 300ms of being asked to stop"},
      {"partial", RuntimeStatus::kError, "validation failed: export traces: partial success: 1 rejected: bad record"},
      {"never-healthy", RuntimeStatus::kError, "validation failed: validator startup failed: boom: registry missing"},
      // Ends as soon as the checker exits, long before the 20 s health limit.
      {"exit-at-start", RuntimeStatus::kError, "validation failed: validator startup failed: exit status 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ManagerOptions options;
    // The ignore-stop message quotes this grace period, so the expected 300ms text depends on this
    // value.
    options.stop_grace = 300ms;
    // A 1 s health limit lets the never-healthy case fail quickly instead of waiting out the
    // fixture's 20 s default.
    if (c.mode == "never-healthy") options.health_timeout = 1s;
    Fixture fx(c.mode, options);
    Summary started = fx.manager->Run(Context());
    EXPECT_EQ(started.active_run_id, "run-1");
    Summary s = fx.Settled();
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.last_error, c.message);
    if (c.message.empty()) {
      EXPECT_TRUE(s.has_result);
      EXPECT_EQ(s.result_run_id, "run-1");
      auto findings = fx.results->QueryFindings(Query{});
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_EQ(findings[0].rule_id, "deprecated");
      EXPECT_EQ(findings[0].signal.service_name, "shop");
      EXPECT_EQ(findings[0].signal.span_name, "GET /orders");
      EXPECT_EQ(findings[0].context.Find("exports")->AsInt(), 1);  // the one span, in one call
    } else {
      EXPECT_FALSE(s.has_result);
    }
  }
}

TEST(RunManagerTest, NoTelemetryCompletesWithoutStartingTheChecker) {
  ManagerOptions options;
  // The path is non-empty, so Start leaves validation enabled, yet it points nowhere; the run can
  // only complete because an empty snapshot never launches the checker.
  options.locate_checker = [] { return std::string("/nonexistent/weaver"); };
  Fixture fx("ok", options);
  fx.telemetry->Clear();
  fx.manager->Run(Context());
  Summary s = fx.Settled();
  EXPECT_EQ(s.status, RuntimeStatus::kReady);
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.total_entities, 0);
}

TEST(RunManagerTest, CallersJoinTheActiveRunAndResetCancelsIt) {
  // With never-healthy and the 20 s default limit, run-1 is certain to still be waiting for health
  // when the second Run call arrives, so that call joins it.
  Fixture fx("never-healthy");
  EXPECT_EQ(fx.manager->Run(Context()).active_run_id, "run-1");
  Summary joined = fx.manager->Run(Context());
  EXPECT_EQ(joined.active_run_id, "run-1");
  EXPECT_EQ(joined.status, RuntimeStatus::kRunning);

  // Reset both kills the checker and clears the store, which is why the status returns to idle
  // with no error rather than error.
  fx.manager->Reset();
  Summary s = fx.Settled();
  EXPECT_EQ(s.status, RuntimeStatus::kIdle);
  EXPECT_FALSE(s.has_result);
  EXPECT_EQ(s.last_error, "");
  // The cancelled run writes nothing when it ends.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(fx.results->Summary().status, RuntimeStatus::kIdle);
}

TEST(RunManagerTest, MissingCheckerDisablesValidation) {
  ManagerOptions options;
  // An empty locator result is the missing-checker signal: Start marks validation disabled and Run
  // then starts nothing.
  options.locate_checker = [] { return std::string(); };
  Fixture fx("ok", options);
  EXPECT_EQ(fx.results->Summary().status, RuntimeStatus::kDisabled);
  Summary s = fx.manager->Run(Context());
  EXPECT_EQ(s.status, RuntimeStatus::kDisabled);
  EXPECT_EQ(s.message, kMessageCheckerNotFound);
  EXPECT_EQ(s.active_run_id, "");
}

TEST(RunManagerTest, DurationTexts) {
  struct Case {
    std::string text;
    std::optional<std::chrono::nanoseconds> want;
  } cases[] = {
      {"2s", 2s},   {"90s", 90s}, {"2m30s", 150s}, {"1.5m", 90s}, {"250ms", 250ms}, {"0", 0s},
      {"-3s", -3s}, {"", {}},     {"abc", {}},     {"10", {}},    {"5 s", {}},      {"1d", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDurationText(c.text), c.want) << c.text;

  ::setenv("KELVRA_VALIDATOR_HEALTH_TIMEOUT", "2s", 1);
  EXPECT_EQ(HealthTimeoutFromEnv(), 2s);
  // Zero, negative and unreadable values all fall back to the 90 s default rather than failing.
  for (const char* fallback : {"0", "-5s", "soon"}) {
    ::setenv("KELVRA_VALIDATOR_HEALTH_TIMEOUT", fallback, 1);
    EXPECT_EQ(HealthTimeoutFromEnv(), 90s) << fallback;
  }
  ::unsetenv("KELVRA_VALIDATOR_HEALTH_TIMEOUT");
}

}  // namespace
}  // namespace kelvra::validator
