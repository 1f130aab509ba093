#pragma once
// Cloud export configured from the environment: at start-up from the
// process environment (which the env file may have filled), and later again
// from the env file on request, through the refresher.
//
//   KELVRA_BREVANE_METRICS_EXPORT, BREVANE_METRICS_EXPORT   metrics on (either truthy)
//   KELVRA_BREVANE_TRACES_EXPORT, BREVANE_TRACES_EXPORT     traces on
//   KELVRA_BREVANE_REALM (when not empty), else BREVANE_REALM
//   BREVANE_ACCESS_TOKEN
//   KELVRA_BREVANE_METRICS_ENDPOINT, KELVRA_BREVANE_TRACES_ENDPOINT   explicit ingest URLs
//   KELVRA_BREVANE_METRICS_TIMEOUT, KELVRA_BREVANE_TRACES_TIMEOUT     per-request time-outs
//   KELVRA_BREVANE_INGEST_BASE   base of realm-derived ingest URLs ("{realm}" replaced)

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "cli/env_file.h"
#include "cloud/controller.h"

namespace kelvra::cloud {

inline constexpr char kIngestBaseVariable[] = "KELVRA_BREVANE_INGEST_BASE";

// From the process environment. Errors: a bad time-out.
StatusOr<ExporterConfig> ExporterConfigFromEnv(Signal signal);
// From env-file values (realm, endpoint and token trimmed).
StatusOr<ExporterConfig> ExporterConfigFromValues(Signal signal, const cli::EnvValues& values);

// True when both controllers hold exactly what the values configure (an
// expected time-out of 0 or less matches any).
StatusOr<bool> ActiveConfigurationMatchesValues(const cli::EnvValues& values, const ExportConfigurator& metrics,
                                                const ExportConfigurator& traces);

// Re-reads the env file and reconfigures the controllers when it says
// something else than they hold. Returns whether the env file supplies the
// active configuration. Called only under the control service's lock.
using ConfigurationRefresher = std::function<StatusOr<bool>()>;

// `read_env_file` gives the env file's values with shell precedence applied,
// or nothing when no file was configured and the default one is missing.
using EnvFileReader = std::function<StatusOr<std::optional<cli::EnvValues>>()>;
ConfigurationRefresher NewConfigurationRefresher(EnvFileReader read_env_file,
                                                 std::shared_ptr<ExportConfigurator> metrics,
                                                 std::shared_ptr<ExportConfigurator> traces);
// The reader of the env file named by --env-file (or KELVRA_ENV_FILE, or the
// default path).
EnvFileReader ConfiguredEnvFileReader(std::string env_file_flag);

// One running exporter as the health answer lists it.
struct ExporterSummary {
  std::string key;  // "brevaneMetrics" / "brevaneTraces"
  bool enabled = false;
  std::string endpoint;
};
// Each controller that has an exporter running with an endpoint.
std::vector<ExporterSummary> SummariseExporters(const ExportController* metrics, const ExportController* traces);

}  // namespace kelvra::cloud
