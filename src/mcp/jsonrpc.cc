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

size_t SkipSpace(std::string_view text, size_t i) {
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  return i;
}

// The end of the string literal that opens at text[i].
size_t StringEnd(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the JSON value that starts at text[i].
size_t ValueEnd(std::string_view text, size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') return StringEnd(text, i);
  if (text[i] == '{' || text[i] == '[') {
    const size_t extent = ObjectExtent(text.substr(i));
    return extent == std::string_view::npos ? text.size() : i + extent;
  }
  while (i < text.size() && !IsJsonSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
  return i;
}

// The text of the last member named `key` in the object `text`, which is
// known to be valid JSON (it was parsed already); empty when there is none.
std::string_view LastMemberText(std::string_view text, std::string_view key) {
  std::string_view found;
  size_t i = SkipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return found;
  i = SkipSpace(text, i + 1);
  while (i < text.size() && text[i] == '"') {
    const size_t key_end = StringEnd(text, i);
    const std::string_view raw_key = text.substr(i, key_end - i);
    bool matches;
    if (raw_key.find('\\') == std::string_view::npos) {
      matches = raw_key.substr(1, raw_key.size() - 2) == key;
    } else {
      StatusOr<json::Value> decoded = json::ParseJson(raw_key);
      matches = decoded.ok() && decoded->IsString() && decoded->AsString() == key;
    }
    i = SkipSpace(text, key_end);
    if (i < text.size() && text[i] == ':') ++i;
    i = SkipSpace(text, i);
    const size_t value_end = ValueEnd(text, i);
    if (matches) found = text.substr(i, value_end - i);
    i = SkipSpace(text, value_end);
    if (i < text.size() && text[i] == ',') i = SkipSpace(text, i + 1);
  }
  return found;
}

// `text` is the JSON text `message` was parsed from.
StatusOr<JsonRpcRequest> DecodeRequest(const json::Value& message, std::string_view text) {
  JsonRpcRequest req;
  if (message.IsNull()) return req;
  if (!message.IsObject()) return Status::Error("message is not a JSON object");
  const json::Object& o = message.AsObject();
  if (const json::Value* id = Member(o, "id"); id != nullptr && !id->IsNull()) {
    req.id = *id;
    if (id->IsNumber()) {
      // Member() points into `o`, so the key it matched is found beside it.
      for (const auto& [k, v] : o) {
        if (&v != id) continue;
        if (std::string_view raw = LastMemberText(text, k); !raw.empty()) {
          req.id = RequestId::FromJsonText(std::string(raw));
        }
        break;
      }
    }
  }
  RETURN_IF_ERROR(ReadText(o, "jsonrpc", &req.jsonrpc));
  RETURN_IF_ERROR(ReadText(o, "method", &req.method));
  if (const json::Value* params = Member(o, "params"); params != nullptr && params->IsObject()) {
    req.params = params->AsObject();
  }
  return req;
}

}  // namespace

StatusOr<JsonRpcRequest> DecodeRequestText(std::string_view text) {
  StatusOr<json::Value> parsed = json::ParseJson(text, kMaxDepth);
  if (!parsed.ok()) return parsed.status();
  return DecodeRequest(*parsed, text);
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
  w.Raw(response.id.json());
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

std::string EncodeParseError() { return EncodeResponse(ErrorResponse(RequestId(), kParseError, "Parse error")); }

RequestId::RequestId(const json::Value& value) : json_(json::ToJson(value)) {}

RequestId RequestId::FromJsonText(std::string text) {
  RequestId id;
  id.json_ = std::move(text);
  return id;
}

JsonRpcResponse ErrorResponse(RequestId id, int code, std::string message) {
  return JsonRpcResponse{std::move(id), {}, JsonRpcError{code, std::move(message)}};
}

JsonRpcResponse ResultResponse(RequestId id, std::string result_json) {
  return JsonRpcResponse{std::move(id), std::move(result_json), std::nullopt};
}

}  // namespace kelvra::mcp
