/*
 * Builds per-signal ExporterConfig values from the process environment or from parsed env-file
 * values, and makes the refresher that re-reads the env file and reconfigures the metrics and
 * traces configurators. If the file names an endpoint or timeout key, the refresher only compares
 * the file against the active configurations. Otherwise it applies one realm and token to both
 * signals, keeping each signal's active timeout, and rolls metrics back if traces fail. The reader
 * locates the file and treats a missing default file as absent. SummariseExporters reports the
 * first endpoint of each controller that has a running exporter.
 */
#include "cloud/env_config.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/strings.h"

namespace kelvra::cloud {
namespace {

struct SignalKeys {
  const char* export_flag;
  const char* export_flag_short;
  const char* endpoint;
  const char* timeout;
};

const SignalKeys& KeysOf(Signal signal) {
  static constexpr SignalKeys kMetrics{"KELVRA_BREVANE_METRICS_EXPORT", "BREVANE_METRICS_EXPORT",
                                       "KELVRA_BREVANE_METRICS_ENDPOINT", "KELVRA_BREVANE_METRICS_TIMEOUT"};
  static constexpr SignalKeys kTraces{"KELVRA_BREVANE_TRACES_EXPORT", "BREVANE_TRACES_EXPORT",
                                      "KELVRA_BREVANE_TRACES_ENDPOINT", "KELVRA_BREVANE_TRACES_TIMEOUT"};
  // Any signal other than kMetrics gets the traces keys.
  return signal == Signal::kMetrics ? kMetrics : kTraces;
}

// Keys the refresher never applies itself: their presence makes it only compare.
constexpr const char* kCompareOnlyKeys[] = {
    "KELVRA_BREVANE_METRICS_ENDPOINT",
    "KELVRA_BREVANE_TRACES_ENDPOINT",
    "KELVRA_BREVANE_METRICS_TIMEOUT",
    "KELVRA_BREVANE_TRACES_TIMEOUT",
};

std::string ValueOf(const cli::EnvValues& values, const char* key) {
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

// True when any key holds a value IsTrueWord accepts. A missing key reads as empty.
bool ValueTruthy(const cli::EnvValues& values, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (IsTrueWord(ValueOf(values, key))) return true;
  }
  return false;
}

// Counts a key as present even when its value is empty or false. For example,
// BREVANE_METRICS_EXPORT=false still marks the file as Brevane-related.
bool HasAnyKey(const cli::EnvValues& values, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (values.count(key) > 0) return true;
  }
  return false;
}

bool SameFields(const ExporterConfig& a, const ExporterConfig& b) { return a == b; }

}  // namespace

StatusOr<ExporterConfig> ExporterConfigFromEnv(Signal signal) {
  const SignalKeys& keys = KeysOf(signal);
  // An invalid timeout fails the whole configuration before any other key is read.
  StatusOr<std::chrono::nanoseconds> timeout = DurationSetting(keys.timeout, GetEnv(keys.timeout));
  if (!timeout.ok()) return timeout.status();
  ExporterConfig config;
  config.timeout = *timeout;
  config.enabled = EnvBool(keys.export_flag) || EnvBool(keys.export_flag_short);
  // Not trimmed: a blank KELVRA_BREVANE_REALM still hides BREVANE_REALM.
  config.realm = GetEnv("KELVRA_BREVANE_REALM");
  if (config.realm.empty()) config.realm = GetEnv("BREVANE_REALM");
  // Endpoint and token are used as the environment holds them; the env-file path trims both.
  config.endpoint = GetEnv(keys.endpoint);
  config.access_token = GetEnv("BREVANE_ACCESS_TOKEN");
  return config;
}

StatusOr<ExporterConfig> ExporterConfigFromValues(Signal signal, const cli::EnvValues& values) {
  const SignalKeys& keys = KeysOf(signal);
  StatusOr<std::chrono::nanoseconds> timeout = DurationSetting(keys.timeout, ValueOf(values, keys.timeout));
  if (!timeout.ok()) return timeout.status();
  ExporterConfig config;
  config.timeout = *timeout;
  config.enabled = ValueTruthy(values, {keys.export_flag, keys.export_flag_short});
  config.realm = cli::FirstNonEmpty({ValueOf(values, "KELVRA_BREVANE_REALM"), ValueOf(values, "BREVANE_REALM")});
  config.endpoint = std::string(TrimSpace(ValueOf(values, keys.endpoint)));
  config.access_token = std::string(TrimSpace(ValueOf(values, "BREVANE_ACCESS_TOKEN")));
  return config;
}

StatusOr<bool> ActiveConfigurationMatchesValues(const cli::EnvValues& values, const ExportConfigurator& metrics,
                                                const ExportConfigurator& traces) {
  for (auto [signal, controller] : {std::pair<Signal, const ExportConfigurator*>{Signal::kMetrics, &metrics},
                                    std::pair<Signal, const ExportConfigurator*>{Signal::kTraces, &traces}}) {
    StatusOr<ExporterConfig> expected = ExporterConfigFromValues(signal, values);
    if (!expected.ok()) return expected.status();
    const ExporterConfig active = controller->Config();
    // A non-positive expected timeout adopts the active one, so only an explicit positive timeout
    // can cause a mismatch.
    if (expected->timeout <= std::chrono::nanoseconds::zero()) expected->timeout = active.timeout;
    // Metrics are checked first. On a metrics mismatch the function returns false, and a bad
    // traces timeout is then never reported.
    if (!SameFields(*expected, active)) return false;
  }
  return true;
}

ConfigurationRefresher NewConfigurationRefresher(EnvFileReader read_env_file,
                                                 std::shared_ptr<ExportConfigurator> metrics,
                                                 std::shared_ptr<ExportConfigurator> traces) {
  return [read_env_file = std::move(read_env_file), metrics = std::move(metrics),
          traces = std::move(traces)]() -> StatusOr<bool> {
    // Returns false when there is no file, the file is not about Brevane, or in compare mode the
    // file disagrees. Returns true after applying, or when it matches.
    StatusOr<std::optional<cli::EnvValues>> read = read_env_file();
    if (!read.ok()) return read.status();
    if (!read->has_value()) return false;
    const cli::EnvValues& values = **read;

    for (const char* key : kCompareOnlyKeys) {
      // With any compare-only key present, nothing is configured; only the match against both
      // active configurations is returned.
      if (values.count(key) > 0) return ActiveConfigurationMatchesValues(values, *metrics, *traces);
    }
    const std::string realm =
        cli::FirstNonEmpty({ValueOf(values, "KELVRA_BREVANE_REALM"), ValueOf(values, "BREVANE_REALM")});
    const std::string token(TrimSpace(ValueOf(values, "BREVANE_ACCESS_TOKEN")));
    const SignalKeys& metric_keys = KeysOf(Signal::kMetrics);
    const SignalKeys& trace_keys = KeysOf(Signal::kTraces);
    const bool export_flag = HasAnyKey(values, {metric_keys.export_flag, metric_keys.export_flag_short}) ||
                             HasAnyKey(values, {trace_keys.export_flag, trace_keys.export_flag_short});
    // A file with no realm, no token and no export flag key is ignored.
    if (realm.empty() && token.empty() && !export_flag) return false;
    // The token is checked before the realm, so a file missing both reports the token.
    if (token.empty()) return Status::Error("env file must set BREVANE_ACCESS_TOKEN");
    if (realm.empty()) return Status::Error("env file must set BREVANE_REALM");

    const ExporterConfig active_metrics = metrics->Config();
    const ExporterConfig active_traces = traces->Config();
    // The endpoint is left empty so the URL comes from the realm, and the active timeout is kept,
    // so a refresh never changes a timeout.
    ExporterConfig wanted_metrics{ValueTruthy(values, {metric_keys.export_flag, metric_keys.export_flag_short}), realm,
                                  "", token, active_metrics.timeout};
    ExporterConfig wanted_traces{ValueTruthy(values, {trace_keys.export_flag, trace_keys.export_flag_short}), realm, "",
                                 token, active_traces.timeout};
    const bool metrics_changed = !SameFields(wanted_metrics, active_metrics);
    if (metrics_changed) {
      // If metrics fail to configure, traces are not touched.
      RETURN_IF_ERROR(metrics->Configure(wanted_metrics));
    }
    if (!SameFields(wanted_traces, active_traces)) {
      if (Status s = traces->Configure(wanted_traces); !s.ok()) {
        if (metrics_changed) {
          // Restores the metrics configuration active before this refresh. If that also fails,
          // both errors are returned together.
          if (Status back = metrics->Configure(active_metrics); !back.ok())
            return Status::Error("configure traces: " + s.message() + "; rollback metrics: " + back.message());
        }
        return s;
      }
    }
    return true;
  };
}

EnvFileReader ConfiguredEnvFileReader(std::string env_file_flag) {
  return [flag = std::move(env_file_flag)]() -> StatusOr<std::optional<cli::EnvValues>> {
    const cli::EnvFilePath where = cli::ConfiguredEnvFilePath(flag);
    // No configured path means no file.
    if (where.path.empty()) return std::optional<cli::EnvValues>();
    struct stat info {};
    // A missing default path counts as no file. An explicit path, or any other stat failure, goes
    // on to ReadEnvFile, whose error is returned.
    if (!where.explicit_path && ::stat(where.path.c_str(), &info) != 0 && errno == ENOENT) {
      return std::optional<cli::EnvValues>();
    }
    StatusOr<cli::EnvValues> values = cli::ReadEnvFile(where.path);
    if (!values.ok()) return values.status();
    return std::optional<cli::EnvValues>(cli::ApplyEnvFileShellPrecedence(std::move(*values)));
  };
}

std::vector<ExporterSummary> SummariseExporters(const ExportController* metrics, const ExportController* traces) {
  std::vector<ExporterSummary> out;
  for (auto [key, controller] : {std::pair<const char*, const ExportController*>{"brevaneMetrics", metrics},
                                 std::pair<const char*, const ExportController*>{"brevaneTraces", traces}}) {
    if (!controller) continue;
    const ExportStatus status = controller->CurrentStatus();
    // Controllers with no running exporter or no endpoint are left out, and only the first
    // endpoint is reported.
    if (!status.configured || status.endpoints.empty()) continue;
    out.push_back(ExporterSummary{key, status.enabled, status.endpoints.front()});
  }
  return out;
}

}  // namespace kelvra::cloud
