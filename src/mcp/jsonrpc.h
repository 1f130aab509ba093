#pragma once
// The JSON-RPC 2.0 messages of the MCP server: decoding one request, and
// encoding one response as a compact line.
//
// Decoding is lenient where clients differ and strict where the shape is
// wrong: "jsonrpc" is accepted whatever it says, "params" other than an object
// count as an empty object, but a message that is not an object, or whose
// "method" or "jsonrpc" is not a string, is undecodable (-32700).

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "json/value.h"

namespace kelvra::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// A request id, held as the JSON text it is echoed with: a number exactly as
// the client wrote it (9007199254740993 does not survive a float), any other
// value as the writer encodes it.
class RequestId {
 public:
  RequestId() = default;                // null
  RequestId(const json::Value& value);  // implicit: ids are mostly made from values
  // `text` must be one JSON value.
  static RequestId FromJsonText(std::string text);

  const std::string& json() const { return json_; }
  bool operator==(const RequestId& other) const = default;

 private:
  std::string json_ = "null";
};

struct JsonRpcRequest {
  // Absent for a notification, which is never answered.
  std::optional<RequestId> id;
  std::string jsonrpc;
  std::string method;
  json::Object params;
};

struct JsonRpcError {
  int code = 0;
  std::string message;
};

struct JsonRpcResponse {
  RequestId id;  // null when the request had none or could not be decoded
  // The encoded JSON of the result; used when `error` is absent.
  std::string result_json;
  std::optional<JsonRpcError> error;
};

// Exactly one JSON value (white space around it allowed), as a stdio line. A
// JSON null decodes to an empty request (no id, no method).
StatusOr<JsonRpcRequest> DecodeRequestText(std::string_view text);

// The first JSON value of an HTTP body; whatever follows it is ignored.
StatusOr<JsonRpcRequest> DecodeFirstRequest(std::string_view body);

// The compact JSON of the response followed by "\n".
std::string EncodeResponse(const JsonRpcResponse& response);

// {"id": null, "jsonrpc": "2.0", "error": {"code": -32700, ...}} with its "\n".
std::string EncodeParseError();

JsonRpcResponse ErrorResponse(RequestId id, int code, std::string message);
JsonRpcResponse ResultResponse(RequestId id, std::string result_json);

}  // namespace kelvra::mcp
