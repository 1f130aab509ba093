/*
 * Fills a ServerInfo's empty fields with defaults and writes its fields into a JSON object that
 * the caller has already opened, so the health answer can append its own members after them.
 */
#include "api/server_info.h"

namespace kelvra::api {
namespace {

void DefaultIfEmpty(std::string& field, const char* fallback) {
  if (field.empty()) field = fallback;
}

}  // namespace

// Only an unset (zero) started_at takes `now`; a caller's own start time is kept as given.
ServerInfo WithDefaults(ServerInfo info, Timestamp now) {
  DefaultIfEmpty(info.api_version, "v1");
  DefaultIfEmpty(info.kind, "kelvra");
  DefaultIfEmpty(info.mode, "standalone");
  DefaultIfEmpty(info.owner, "unknown");
  DefaultIfEmpty(info.version, "dev");
  if (info.started_at.IsZero()) info.started_at = now;
  return info;
}

void WriteJson(json::Writer& w, const ExporterInfo& exporter) {
  w.BeginObject();
  w.Field("enabled", exporter.enabled);
  w.FieldOmitEmpty("endpoint", exporter.endpoint);
  w.EndObject();
}

// Writes no braces of its own. Exporters appear in std::map key order, and the key is left out
// entirely when there are none.
void WriteServerInfoFields(json::Writer& w, const ServerInfo& info) {
  w.Field("apiVersion", info.api_version);
  w.Field("kind", info.kind);
  w.Field("mode", info.mode);
  w.Field("owner", info.owner);
  w.Field("startedAt", info.started_at);
  w.Field("version", info.version);
  if (!info.exporters.empty()) {
    w.Key("exporters");
    w.BeginObject();
    for (const auto& [name, exporter] : info.exporters) {
      w.Key(name);
      WriteJson(w, exporter);
    }
    w.EndObject();
  }
}

}  // namespace kelvra::api
