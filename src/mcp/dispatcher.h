#pragma once
// The JSON-RPC dispatcher of the MCP server: the "initialize" handshake with
// protocol version negotiation, "ping", "tools/list" and "tools/call".
// Messages without an id are notifications and are never answered; an
// unknown method with an id gets -32601.
//
// A dispatcher holds no mutable state after construction (the catalogue and
// its JSON are built once), so one instance serves concurrent calls; the
// store, the validation service and the cloud export lock for themselves.
// Each transport builds its own.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/catalogue.h"
#include "mcp/cloud_export_tools.h"
#include "mcp/jsonrpc.h"
#include "mcp/tools.h"
#include "store/store.h"
#include "validator/context.h"
#include "validator/result_store.h"
#include "validator/service.h"

namespace kelvra::mcp {

// The protocol versions accepted, newest first; the first is the answer to
// any version not in the list.
inline constexpr std::string_view kSupportedVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// The collaborators of the tools; every one may be absent.
struct DispatcherOptions {
  // Absent: a store of its own, "disabled" with "Validator unavailable".
  std::shared_ptr<validator::ResultStore> validation_store;
  // Starts validation runs. Absent: every run is refused as unavailable.
  std::shared_ptr<validator::Runner> validation_runner;
  // Present: the four cloud-export tools are offered too.
  std::shared_ptr<CloudExportTools> cloud_export;
  // The clock of validation waits (tests pass a fake). Absent: the system's.
  std::shared_ptr<validator::WaitClock> wait_clock;
  // The listeners' addresses the status tool shows; empty ones are left out.
  Endpoints endpoints;
};

class Dispatcher {
 public:
  // `store` must not be null.
  Dispatcher(std::shared_ptr<store::Store> store, DispatcherOptions options);

  // The response, or nothing for a notification.
  std::optional<JsonRpcResponse> Dispatch(const JsonRpcRequest& request) const;

  const std::vector<ToolDef>& tools() const { return tools_; }

 private:
  JsonRpcResponse HandleToolsCall(const JsonRpcRequest& request) const;

  ToolContext ctx_;
  std::shared_ptr<CloudExportTools> cloud_export_;
  std::vector<ToolDef> tools_;
  std::string tools_list_json_;
};

std::shared_ptr<const Dispatcher> NewDispatcher(std::shared_ptr<store::Store> store, DispatcherOptions options);

// The "initialize" result for the params given: the asked version when it is
// supported, else the newest.
std::string InitializeResultJson(const json::Object& params);

}  // namespace kelvra::mcp
