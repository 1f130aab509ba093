#pragma once

#include <string>

namespace kelvra::dashboards {

// Where the dashboard preview spec is, as the process was configured.
struct Config {
  std::string workspace_root;  // empty: the working directory
  std::string spec_path;       // empty: .observe/dashboards.preview.json in the workspace
};

}  // namespace kelvra::dashboards
