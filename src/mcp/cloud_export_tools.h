#pragma once
// The metrics cloud export as the MCP tools reach it. The cloud export module
// implements this over its controllers; when the server has none, the four
// cloud-export tools are neither listed nor callable.

#include "json/value.h"
#include "mcp/tool_result.h"

namespace kelvra::mcp {

class CloudExportTools {
 public:
  virtual ~CloudExportTools() = default;

  // ondrel_brevane_connection_realm: {"realm": ...} and never a secret.
  virtual ToolResult ConnectionRealm() = 0;
  // ondrel_brevane_metrics_export_status
  virtual ToolResult MetricsExportStatus() = 0;
  // ondrel_brevane_metrics_export_configure
  virtual ToolResult MetricsExportConfigure(const json::Object& arguments) = 0;
  // ondrel_brevane_metrics_export_test
  virtual ToolResult MetricsExportTest(const json::Object& arguments) = 0;
};

}  // namespace kelvra::mcp
