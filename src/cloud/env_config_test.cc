/*
 * Tests reading cloud export settings from the process environment and from env-file values, the
 * refresher that compares or reapplies env-file settings on two configurators, and the health
 * summary of running exporters. ScopedEnv sets real environment variables around each table case,
 * FakeConfigurator stands in for a controller and counts Configure calls, and Refresh wires both
 * fakes into a freshly built refresher for a single call. Expected configurations are built with
 * Cfg, so a time-out of 0 stands for one that was not given.
 */
#include "cloud/env_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "cloud/fake_ingest.h"

namespace kelvra::cloud {
namespace {

// A configuration with the fields not named left at their defaults.
ExporterConfig Cfg(bool enabled, std::string realm = "", std::string endpoint = "", std::string token = "",
                   std::chrono::nanoseconds timeout = std::chrono::nanoseconds(0)) {
  // The zero default time-out is what ExporterConfigFromEnv yields when no time-out variable is
  // set, which the environment cases below expect.
  return ExporterConfig{enabled, std::move(realm), std::move(endpoint), std::move(token), timeout};
}

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The names ScopedEnv clears before and after each case, so a case sees only the variables it
// lists; a variable outside this list keeps whatever value the process already had.
constexpr const char* kVariables[] = {
    "KELVRA_BREVANE_METRICS_EXPORT",  "BREVANE_METRICS_EXPORT",
    "KELVRA_BREVANE_TRACES_EXPORT",   "BREVANE_TRACES_EXPORT",
    "KELVRA_BREVANE_REALM",           "BREVANE_REALM",
    "BREVANE_ACCESS_TOKEN",           "KELVRA_BREVANE_METRICS_ENDPOINT",
    "KELVRA_BREVANE_TRACES_ENDPOINT", "KELVRA_BREVANE_METRICS_TIMEOUT",
    "KELVRA_BREVANE_TRACES_TIMEOUT",
};

// Sets the cloud export variables to exactly `set` for the life of the object.
class ScopedEnv {
 public:
  // Clearing comes first so values from an earlier case or from the shell cannot leak in; setenv
  // is called with overwrite set to 1.
  explicit ScopedEnv(const cli::EnvValues& set) {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Cleared again on destruction so later tests start without these variables.
  ~ScopedEnv() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
};

TEST(ExporterConfigFromEnv, PrecedenceAndDefaults) {
  // The cases show which words turn a signal on: "Yes", "true" and " ON " (blanks allowed) do, "t"
  // and "enabled" do not. A truthy KELVRA_ name wins even when the BREVANE_ one says "no", a
  // metrics variable never affects traces, an empty KELVRA_BREVANE_REALM falls back to
  // BREVANE_REALM, and a time-out is read as whole seconds ("30") or a duration ("1.5s").
  const struct {
    cli::EnvValues env;
    Signal signal;
    ExporterConfig want;
  } cases[] = {
      {{}, Signal::kMetrics, ExporterConfig{}},
      {{{"BREVANE_METRICS_EXPORT", "Yes"}}, Signal::kMetrics, Cfg(true)},
      {{{"BREVANE_METRICS_EXPORT", "t"}}, Signal::kMetrics, Cfg(false)},
      {{{"BREVANE_METRICS_EXPORT", "enabled"}}, Signal::kMetrics, Cfg(false)},
      {{{"KELVRA_BREVANE_METRICS_EXPORT", " ON "}, {"BREVANE_METRICS_EXPORT", "no"}}, Signal::kMetrics, Cfg(true)},
      {{{"BREVANE_METRICS_EXPORT", "1"}}, Signal::kTraces, Cfg(false)},
      {{{"BREVANE_TRACES_EXPORT", "true"}}, Signal::kTraces, Cfg(true)},
      {{{"KELVRA_BREVANE_REALM", "eu0"}, {"BREVANE_REALM", "us0"}}, Signal::kMetrics, Cfg(false, "eu0")},
      {{{"KELVRA_BREVANE_REALM", ""}, {"BREVANE_REALM", "us0"}}, Signal::kMetrics, Cfg(false, "us0")},
      // Blanks still hide BREVANE_REALM (and become an empty realm once trimmed).
      {{{"KELVRA_BREVANE_REALM", "  "}, {"BREVANE_REALM", "us0"}}, Signal::kMetrics, Cfg(false, "  ")},
      {{{"BREVANE_ACCESS_TOKEN", "tok"},
        {"KELVRA_BREVANE_TRACES_ENDPOINT", "https://t"},
        {"KELVRA_BREVANE_METRICS_ENDPOINT", "https://m"}},
       Signal::kTraces,
       Cfg(false, "", "https://t", "tok")},
      {{{"KELVRA_BREVANE_METRICS_TIMEOUT", "30"}}, Signal::kMetrics, Cfg(false, "", "", "", seconds(30))},
      {{{"KELVRA_BREVANE_METRICS_TIMEOUT", "1.5s"}}, Signal::kMetrics, Cfg(false, "", "", "", milliseconds(1500))},
      {{{"KELVRA_BREVANE_METRICS_TIMEOUT", "1.5s"}}, Signal::kTraces, ExporterConfig{}},
  };
  // Each case gets its own ScopedEnv, destroyed at the end of the iteration, so cases cannot see
  // each other's variables.
  for (size_t i = 0; i < std::size(cases); ++i) {
    ScopedEnv env(cases[i].env);
    auto config = ExporterConfigFromEnv(cases[i].signal);
    ASSERT_TRUE(config.ok()) << i;
    EXPECT_EQ(*config, cases[i].want) << "case " << i;
  }
  // A time-out that is neither a duration nor whole seconds fails the whole config, and the
  // message names the variable of the signal being read.
  ScopedEnv bad(cli::EnvValues{{"KELVRA_BREVANE_TRACES_TIMEOUT", "soon"}});
  EXPECT_EQ(ExporterConfigFromEnv(Signal::kTraces).status().message(),
            "KELVRA_BREVANE_TRACES_TIMEOUT must be a duration like 5s or a whole number of seconds");
}

// Unlike the environment path, env-file values are trimmed: the blank KELVRA_BREVANE_REALM is
// skipped in favour of " us1 ", the token and endpoint lose their blanks, and upper-case "YES"
// still counts as on.
TEST(ExporterConfigFromValues, TrimsAndTakesTheFirstNonBlankRealm) {
  auto config = ExporterConfigFromValues(Signal::kMetrics, {{"KELVRA_BREVANE_REALM", "  "},
                                                            {"BREVANE_REALM", " us1 "},
                                                            {"BREVANE_ACCESS_TOKEN", " tok "},
                                                            {"BREVANE_METRICS_EXPORT", "YES"},
                                                            {"KELVRA_BREVANE_METRICS_ENDPOINT", " https://m "}});
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, (Cfg(true, "us1", "https://m", "tok")));
}

// A controller stand-in that remembers what it was told.
class FakeConfigurator : public ExportConfigurator {
 public:
  // Normalised on entry and on each accepted Configure, which is why the tests compare Config()
  // against Normalize of the expected config.
  explicit FakeConfigurator(ExporterConfig config) : config_(Normalize(std::move(config))) {}
  ExporterConfig Config() const override { return config_; }
  Status Configure(ExporterConfig config) override {
    // Counted before the refusal check, so a refused call still counts.
    ++configure_calls;
    // A refusal leaves config_ as it was.
    if (refuse) return Status::Error("refused");
    config_ = Normalize(std::move(config));
    return Status::Ok();
  }
  int configure_calls = 0;
  bool refuse = false;

 private:
  ExporterConfig config_;
};

StatusOr<bool> Refresh(std::optional<cli::EnvValues> values, FakeConfigurator& metrics, FakeConfigurator& traces) {
  // The shared_ptr's deleter does nothing, so the refresher can hold the stack-owned fakes without
  // deleting them; they outlive the refresher, which is built, called once and dropped within this
  // function.
  auto keep = [](FakeConfigurator& c) { return std::shared_ptr<ExportConfigurator>(&c, [](auto*) {}); };
  // The reader captures the values by copy and returns them on every call.
  EnvFileReader reader = [values]() -> StatusOr<std::optional<cli::EnvValues>> { return values; };
  return NewConfigurationRefresher(reader, keep(metrics), keep(traces))();
}

TEST(ConfigurationRefresher, AppliesComparesOrLeavesAlone) {
  // Metrics is held disabled and traces enabled, both with realm us0, token tok and a 7 s
  // time-out; `same` describes exactly that and gives no time-out, so any held time-out matches.
  const ExporterConfig held{false, "us0", "", "tok", seconds(7)};
  const ExporterConfig held_traces{true, "us0", "", "tok", seconds(7)};
  const cli::EnvValues same{
      {"BREVANE_REALM", "us0"}, {"BREVANE_ACCESS_TOKEN", "tok"}, {"BREVANE_TRACES_EXPORT", "true"}};
  // No file or no cloud key gives false and touches nothing; a partial set of cloud keys is an
  // error naming a missing key, BREVANE_ACCESS_TOKEN when both are missing; a matching file gives
  // true with no Configure call; a new realm reconfigures both, trims the token, turns traces off
  // since no export flag is set and keeps the held 7 s; the compare-only cases give true or false
  // with no Configure call, and report a bad duration rather than the missing token.
  const struct {
    const char* name;
    std::optional<cli::EnvValues> values;
    StatusOr<bool> want;
    int metrics_calls;
    int traces_calls;
    ExporterConfig metrics_after;
    ExporterConfig traces_after;
  } cases[] = {
      {"no file", std::nullopt, false, 0, 0, held, held_traces},
      {"no cloud key", cli::EnvValues{{"OTHER", "1"}}, false, 0, 0, held, held_traces},
      {"realm only", cli::EnvValues{{"BREVANE_REALM", "us0"}}, Status::Error("env file must set BREVANE_ACCESS_TOKEN"),
       0, 0, held, held_traces},
      {"token only", cli::EnvValues{{"BREVANE_ACCESS_TOKEN", "x"}}, Status::Error("env file must set BREVANE_REALM"), 0,
       0, held, held_traces},
      {"export flag only", cli::EnvValues{{"BREVANE_METRICS_EXPORT", "0"}},
       Status::Error("env file must set BREVANE_ACCESS_TOKEN"), 0, 0, held, held_traces},
      {"same as held", same, true, 0, 0, held, held_traces},
      {"new realm", cli::EnvValues{{"KELVRA_BREVANE_REALM", "eu1"}, {"BREVANE_ACCESS_TOKEN", " tok2 "}}, true, 1, 1,
       Cfg(false, "eu1", "", "tok2", seconds(7)), Cfg(false, "eu1", "", "tok2", seconds(7))},
      {"compare only, equal",
       [&] {
         // A copy of `same` with an empty metrics endpoint key, built in a lambda because the
         // table entry must be a single expression.
         auto v = same;
         v["KELVRA_BREVANE_METRICS_ENDPOINT"] = "";
         return v;
       }(),
       true, 0, 0, held, held_traces},
      {"compare only, different",
       cli::EnvValues{{"BREVANE_REALM", "eu1"}, {"BREVANE_ACCESS_TOKEN", "tok"}, {"KELVRA_BREVANE_TRACES_TIMEOUT", ""}},
       false, 0, 0, held, held_traces},
      {"compare only, bad duration",
       cli::EnvValues{{"BREVANE_REALM", "us0"}, {"KELVRA_BREVANE_METRICS_TIMEOUT", "soon"}},
       Status::Error("KELVRA_BREVANE_METRICS_TIMEOUT must be a duration like 5s or a whole number of seconds"), 0, 0,
       held, held_traces},
  };
  for (const auto& c : cases) {
    // Fresh fakes for every case, so call counts start at zero and each case starts from the held
    // configs.
    FakeConfigurator metrics(held), traces(held_traces);
    StatusOr<bool> got = Refresh(c.values, metrics, traces);
    // Success or failure is compared first; only then is the value or the message compared.
    ASSERT_EQ(got.ok(), c.want.ok()) << c.name << ": " << got.status().message();
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.status().message(), c.want.status().message()) << c.name;
    }
    EXPECT_EQ(metrics.configure_calls, c.metrics_calls) << c.name;
    EXPECT_EQ(traces.configure_calls, c.traces_calls) << c.name;
    // The fakes store normalised configs, so the expectations are normalised too.
    EXPECT_EQ(metrics.Config(), Normalize(c.metrics_after)) << c.name;
    EXPECT_EQ(traces.Config(), Normalize(c.traces_after)) << c.name;
  }
}

// When the traces controller refuses, the refresher returns its error and metrics ends up back at
// held after two Configure calls, one to apply eu1 and one to put held back.
TEST(ConfigurationRefresher, PutsMetricsBackWhenTracesRefuse) {
  const ExporterConfig held{false, "us0", "", "tok", seconds(5)};
  FakeConfigurator metrics(held), traces(held);
  traces.refuse = true;
  StatusOr<bool> got =
      Refresh(cli::EnvValues{{"BREVANE_REALM", "eu1"}, {"BREVANE_ACCESS_TOKEN", "tok"}}, metrics, traces);
  EXPECT_EQ(got.status().message(), "refused");
  EXPECT_EQ(metrics.configure_calls, 2);
  EXPECT_EQ(metrics.Config(), Normalize(held));
}

// Real controllers pointed at a fake ingest server: unconfigured controllers list nothing, a null
// controller is skipped, and the configured but disabled traces controller is left out, so the
// count stays 1. With no explicit endpoint, the metrics endpoint is the fake base plus the metrics
// path.
TEST(SummariseExporters, ListsRunningExportersOnly) {
  testing::FakeIngest ingest;
  ControllerOptions options;
  options.ingest_base = ingest.base_url();
  MetricsExportController metrics(options);
  TracesExportController traces(options);
  EXPECT_TRUE(SummariseExporters(&metrics, &traces).empty());
  ASSERT_TRUE(metrics.Configure(Cfg(true, "us0", "", "tok")).ok());
  ASSERT_TRUE(traces.Configure(Cfg(false, "us0", "", "tok")).ok());
  auto summary = SummariseExporters(&metrics, nullptr);
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].key, "brevaneMetrics");
  EXPECT_TRUE(summary[0].enabled);
  EXPECT_EQ(summary[0].endpoint, ingest.base_url() + "/v2/datapoint/otlp");
  EXPECT_EQ(SummariseExporters(&metrics, &traces).size(), 1u);
}

}  // namespace
}  // namespace kelvra::cloud
