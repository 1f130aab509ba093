/*
 * Builds ToolResult values and encodes them as the tools/call result object. A JSON result is
 * written indented by its body callback straight into the result text. EncodeToolResult then
 * embeds that text as one string field, so the indented JSON travels escaped inside a compact
 * envelope.
 */
#include "mcp/tool_result.h"

#include <utility>

namespace kelvra::mcp {

ToolResult JsonToolResult(const JsonBody& body) {
  ToolResult result;
  json::Writer w(result.text, /*indent=*/true);
  body(w);
  return result;
}

ToolResult JsonErrorResult(const JsonBody& body) {
  ToolResult result = JsonToolResult(body);
  result.is_error = true;
  return result;
}

ToolResult TextResult(std::string text, bool is_error) { return ToolResult{std::move(text), is_error}; }

std::string EncodeToolResult(const ToolResult& result) {
  std::string out;
  out.reserve(result.text.size() + result.text.size() / 8 + 64);
  json::Writer w(out);
  w.BeginObject();
  w.Key("content");
  w.BeginArray();
  w.BeginObject();
  w.Field("type", "text");
  w.Field("text", result.text);
  w.EndObject();
  w.EndArray();
  // With is_error false the key is left out entirely.
  w.FieldOmitEmpty("isError", result.is_error);
  w.EndObject();
  return out;
}

}  // namespace kelvra::mcp
