/*
 * Checks JSON-RPC decoding and encoding with tables of messages: which HTTP bodies and stdio lines
 * decode, and to which method; how ids and params come out; and that each id returns in the
 * response as the exact text the client sent. Each id case goes through both decoders, which must
 * agree. The encoding cases fix the exact compact line: field order is id, jsonrpc, then result or
 * error, and the writer escapes < and & in strings.
 */
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

namespace kelvra::mcp {
namespace {

// An HTTP body decodes from its first value only: `ok` says whether decoding succeeds, and
// `method` is the method it should yield. A JSON null yields an empty request. A batch array, a
// bare number or string, a truncated object, a non-string method or jsonrpc, and a trailing comma
// all fail.
TEST(JsonRpcDecode, FirstValueOfHttpBody) {
  struct Case {
    const char* body;
    bool ok;
    const char* method;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", true, "tools/list"},
      {R"(  {"id":1,"method":"a"} {"id":2,"method":"b"})", true, "a"},  // the rest is ignored
      {R"({"id":1,"method":"a"}garbage)", true, "a"},
      {R"({"id":1,"method":"a}{"})", true, "a}{"},    // braces inside strings
      {R"({"Method":"ping","id":1})", true, "ping"},  // keys match ignoring case
      {R"({"jsonrpc":"1.0","method":"x","id":1})", true, "x"},
      {"null", true, ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", false, ""},  // batches are not accepted
      {"", false, ""},
      {"   ", false, ""},
      {"42", false, ""},
      {R"("initialize")", false, ""},
      {R"({"id":1,"method":"a")", false, ""},
      {R"({"id":1,"method":5})", false, ""},
      {R"({"id":1,"jsonrpc":2,"method":"a"})", false, ""},
      {R"({"id":1,"method":"a",})", false, ""},
  };
  for (const Case& c : cases) {
    StatusOr<JsonRpcRequest> r = DecodeFirstRequest(c.body);
    EXPECT_EQ(r.ok(), c.ok) << c.body;
    // The method is compared only for bodies that decode, since a failed StatusOr holds no
    // request.
    if (r.ok()) {
      EXPECT_EQ(r->method, c.method) << c.body;
    }
  }
}

// Unlike the HTTP decoder, a stdio line fails on anything after its value, even a second object,
// and on a line of blanks alone.
TEST(JsonRpcDecode, StdioLineMustBeExactlyOneValue) {
  EXPECT_TRUE(DecodeRequestText(R"( {"id":1,"method":"ping"} )").ok());
  EXPECT_FALSE(DecodeRequestText(R"({"id":1,"method":"ping"} x)").ok());
  EXPECT_FALSE(DecodeRequestText(R"({"id":1,"method":"ping"}{"id":2})").ok());
  EXPECT_FALSE(DecodeRequestText("   ").ok());
}

// A params value that is not an object decodes as an empty object instead of failing the request.
TEST(JsonRpcDecode, IdsAndParams) {
  auto r = DecodeFirstRequest(R"({"id":7,"method":"m","params":[1,2]})");
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->id.has_value());
  EXPECT_EQ(r->id->json(), "7");
  EXPECT_TRUE(r->params.empty());  // non-object params count as none

  r = DecodeFirstRequest(R"({"id":null,"method":"m","params":{"name":"x"}})");
  ASSERT_TRUE(r.ok());
  // An explicit null id is treated like a missing one, so both requests come out as notifications
  // with no id.
  EXPECT_FALSE(r->id.has_value());
  EXPECT_TRUE(r->params.Contains("name"));

  r = DecodeFirstRequest(R"({"method":"notifications/cancelled"})");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->id.has_value());
}

TEST(JsonRpcDecode, IdsAreEchoedExactlyAsSent) {
  struct Case {
    const char* message;
    const char* echoed;  // the "id" of the answer
  };
  const Case cases[] = {
      {R"({"id":9007199254740993,"method":"ping"})", "9007199254740993"},  // 2^53 + 1: no float holds it
      {R"({"id":-9223372036854775808,"method":"ping"})", "-9223372036854775808"},
      {R"({"id":18446744073709551615,"method":"ping"})", "18446744073709551615"},
      {R"({"id":1.50,"method":"ping"})", "1.50"},
      {R"({"id":1e2,"method":"ping"})", "1e2"},
      {R"({"id":-0,"method":"ping"})", "-0"},
      {R"({ "method" : "ping" , "id" : 42 })", "42"},
      {R"({"id":{"a":[1,"}"]},"x":1,"id":7,"method":"ping"})", "7"},  // a later duplicate wins
      {R"({"id":7,"id":"s","method":"ping"})", R"("s")"},
      {R"({"ID":12345678901234567890,"method":"ping"})", "12345678901234567890"},  // keys ignore case
      {R"({"i\u0064":9007199254740993,"method":"ping"})", "9007199254740993"},     // an escaped key
      {R"({"id":"a<b","method":"ping"})", R"("a\u003cb")"},  // strings follow the writer's escaping
      {R"({"id":"9007199254740993","method":"ping"})", R"("9007199254740993")"},
      {R"({"id":true,"method":"ping"})", "true"},
  };
  for (const Case& c : cases) {
    StatusOr<JsonRpcRequest> r = DecodeFirstRequest(c.message);
    ASSERT_TRUE(r.ok()) << c.message;
    ASSERT_TRUE(r->id.has_value()) << c.message;
    // The echoed id is spliced into the whole expected line, so every case also pins the field
    // order of a result response.
    EXPECT_EQ(EncodeResponse(ResultResponse(*r->id, "{}")),
              std::string("{\"id\":") + c.echoed + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n")
        << c.message;
    StatusOr<JsonRpcRequest> line = DecodeRequestText(c.message);
    ASSERT_TRUE(line.ok()) << c.message;
    // For every case the stdio decoder must produce the same RequestId as the HTTP decoder.
    EXPECT_EQ(line->id, r->id) << c.message;
  }
}

TEST(JsonRpcEncode, CompactLineInFieldOrder) {
  EXPECT_EQ(EncodeResponse(ResultResponse(json::Value(7.0), "{}")), "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(EncodeResponse(ResultResponse(json::Value(1.5), "{}")), "{\"id\":1.5,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(EncodeResponse(ErrorResponse(json::Value("a<b"), kMethodNotFound, "Method not found: x&y")),
            "{\"id\":\"a\\u003cb\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found: "
            "x\\u0026y\"}}\n");
  EXPECT_EQ(EncodeParseError(),
            "{\"id\":null,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"Parse error\"}}\n");
}

}  // namespace
}  // namespace kelvra::mcp
