#pragma once
// What a tool call returns: one text item, marked as an error when the tool
// failed. Tool failures are results, never JSON-RPC errors.

#include <functional>
#include <string>

#include "json/writer.h"

namespace kelvra::mcp {

struct ToolResult {
  std::string text;
  bool is_error = false;
};

// Writes one JSON value through the writer it is given.
using JsonBody = std::function<void(json::Writer&)>;

// The value as JSON indented by two spaces.
ToolResult JsonToolResult(const JsonBody& body);
// The same, always marked as an error.
ToolResult JsonErrorResult(const JsonBody& body);
ToolResult TextResult(std::string text, bool is_error);

// {"content":[{"type":"text","text":...}],"isError":true}, "isError" left
// out when false.
std::string EncodeToolResult(const ToolResult& result);

}  // namespace kelvra::mcp
