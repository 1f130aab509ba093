#pragma once
// The server's identity, fixed at start-up and repeated in every health
// answer.

#include <map>
#include <string>

#include "base/endpoints.h"
#include "base/timestamp.h"
#include "json/writer.h"

namespace kelvra::api {

// One cloud exporter as the health answer shows it.
struct ExporterInfo {
  bool enabled = false;
  std::string endpoint;  // omitted when empty
};

struct ServerInfo {
  std::string api_version;                        // "v1" when empty
  std::string kind;                               // "kelvra" when empty
  std::string mode;                               // "standalone" when empty
  std::string owner;                              // "unknown" when empty
  Timestamp started_at;                           // the moment of registration when never set
  std::string version;                            // "dev" when empty
  std::map<std::string, ExporterInfo> exporters;  // omitted when empty
  Endpoints endpoints;                            // empty ones shown as ""
};

// Fills every empty field with its default; `now` stands in for an unset start.
ServerInfo WithDefaults(ServerInfo info, Timestamp now);

void WriteJson(json::Writer& w, const ExporterInfo& exporter);
// The fields only, for embedding in a larger object (the health answer).
void WriteServerInfoFields(json::Writer& w, const ServerInfo& info);

}  // namespace kelvra::api
