#include "mcp/jsonrpc.h"

#include <utility>

#include "base/strings.h"
#include "json/parse.h"
#include "json/writer.h"

namespace kelvra::mcp {
namespace {

// Nesting allowed in a message; tool arguments are flat objects.
constexpr size_t kMaxDepth = 64;

// A member by exact key, else by a key equal ignoring ASCII case, as clients
// that capitalise "Method" still expect to be understood.
const json::Value* Member(const json::Object& o, std::string_view key) {
  if (const json::Value* v = o.Find(key)) return v;
  for (const auto& [k, v] : o) {
    if (EqualFoldAscii(k, key)) return &v;
  }
  return nullptr;
}

// A text member: absent or null leaves `out` empty; another type fails.
Status ReadText(const json::Object& o, std::string_view key, std::string* out) {
  const json::Value* v = Member(o, key);
  if (v == nullptr || v->IsNull()) return Status::Ok();
  if (!v->IsString()) return Status::Error(StrFormat("field %s is not a string", std::string(key).c_str()));
  *out = v->AsString();
  return Status::Ok();
}

// The end of the object that starts `text`, or npos when it never closes.
size_t ObjectExtent(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

StatusOr<JsonRpcRequest> DecodeRequest(const json::Value& message) {
  JsonRpcRequest req;
  if (message.IsNull()) return req;
  if (!message.IsObject()) return Status::Error("message is not a JSON object");
  const json::Object& o = message.AsObject();
  if (const json::Value* id = Member(o, "id"); id != nullptr && !id->IsNull()) {
    req.id = id->IsInt() ? json::Value(static_cast<double>(id->AsInt())) : *id;
  }
  if (Status s = ReadText(o, "jsonrpc", &req.jsonrpc); !s.ok()) return s;
  if (Status s = ReadText(o, "method", &req.method); !s.ok()) return s;
  if (const json::Value* params = Member(o, "params"); params != nullptr && params->IsObject()) {
    req.params = params->AsObject();
  }
  return req;
}

StatusOr<JsonRpcRequest> DecodeRequestText(std::string_view text) {
  StatusOr<json::Value> parsed = json::ParseJson(text, kMaxDepth);
  if (!parsed.ok()) return parsed.status();
  return DecodeRequest(*parsed);
}

StatusOr<JsonRpcRequest> DecodeFirstRequest(std::string_view body) {
  size_t start = 0;
  while (start < body.size() && IsJsonSpace(body[start])) ++start;
  body.remove_prefix(start);
  if (StartsWith(body, "null")) return JsonRpcRequest{};
  // Only an object can hold a request; a batch array, a scalar or nothing at
  // all is undecodable.
  if (body.empty() || body.front() != '{') return Status::Error("message is not a JSON object");
  const size_t end = ObjectExtent(body);
  if (end == std::string_view::npos) return Status::Error("unexpected end of JSON input");
  return DecodeRequestText(body.substr(0, end));
}

std::string EncodeResponse(const JsonRpcResponse& response) {
  std::string out;
  out.reserve(response.result_json.size() + 64);
  json::Writer w(out);
  w.BeginObject();
  w.Key("id");
  w.Write(response.id);
  w.Field("jsonrpc", "2.0");
  if (response.error) {
    w.Key("error");
    w.BeginObject();
    w.Field("code", response.error->code);
    w.Field("message", response.error->message);
    w.EndObject();
  } else {
    w.Key("result");
    w.Raw(response.result_json);
  }
  w.EndObject();
  out += '\n';
  return out;
}

std::string EncodeParseError() { return EncodeResponse(ErrorResponse(nullptr, kParseError, "Parse error")); }

JsonRpcResponse ErrorResponse(json::Value id, int code, std::string message) {
  return JsonRpcResponse{std::move(id), {}, JsonRpcError{code, std::move(message)}};
}

JsonRpcResponse ResultResponse(json::Value id, std::string result_json) {
  return JsonRpcResponse{std::move(id), std::move(result_json), std::nullopt};
}

}  // namespace kelvra::mcp
