#pragma once

#include <string>

namespace kelvra::audit {

// Where the audit report is, as the process was configured.
struct Config {
  std::string workspace_root;  // empty: the working directory
  std::string report_path;     // empty: .observe/otel-audit.json in the workspace
};

}  // namespace kelvra::audit
