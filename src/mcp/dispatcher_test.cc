/*
 * Tests the dispatcher through Dispatch alone. Each test builds a Dispatcher over a fresh store
 * and feeds it hand-made JsonRpcRequest values from Request. Answers are read either as parsed
 * JSON through ResultOf or as exact encoded text. The tests pin the version negotiation of
 * "initialize", the rule that notifications are never answered, the order and shape of the tool
 * list, and the routing and error codes of "tools/call". They also check that the cloud-export
 * tools appear only when a controller is passed in the options.
 */
#include "mcp/dispatcher.h"

#include <gtest/gtest.h>

#include "json/parse.h"

namespace kelvra::mcp {
namespace {

// A new store per test, so data cleared or written by one test is never seen by another.
std::shared_ptr<store::Store> NewStore() { return std::make_shared<store::Store>(100, std::chrono::seconds(30)); }

// The id defaults to the number 1, so every request is answered unless the caller passes
// std::nullopt, which makes it a notification.
JsonRpcRequest Request(std::string method, json::Object params = {}, std::optional<json::Value> id = json::Value(1.0)) {
  JsonRpcRequest r;
  r.id = std::move(id);
  r.jsonrpc = "2.0";
  r.method = std::move(method);
  r.params = std::move(params);
  return r;
}

// Records a failure rather than aborting when the response is missing, is an error, or has result
// text that won't parse, then hands back a null value so the test carries on.
json::Value ResultOf(const std::optional<JsonRpcResponse>& response) {
  EXPECT_TRUE(response.has_value());
  if (!response) return {};
  EXPECT_FALSE(response->error.has_value()) << response->error->message;
  StatusOr<json::Value> v = json::ParseJson(response->result_json);
  EXPECT_TRUE(v.ok()) << response->result_json;
  return v.ok() ? *v : json::Value();
}

TEST(Dispatcher, InitializeNegotiatesTheProtocolVersion) {
  Dispatcher d(NewStore(), {});
  struct Case {
    json::Value asked;  // null: no protocolVersion at all
    const char* answered;
  };
  // Only an exact string match is honoured: a trailing space, a number in place of a string and an
  // absent field all fall back to the newest version, "2025-06-18".
  const Case cases[] = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},  {"2025-06-18", "2025-06-18"},
      {"2099-01-01", "2025-06-18"}, {"2024-11-05 ", "2025-06-18"}, {20241105, "2025-06-18"},
      {nullptr, "2025-06-18"},
  };
  for (const Case& c : cases) {
    json::Object params;
    // A null case leaves the field out entirely rather than sending a JSON null.
    if (!c.asked.IsNull()) params.Set("protocolVersion", c.asked);
    json::Value result = ResultOf(d.Dispatch(Request("initialize", params)));
    EXPECT_EQ(result.Get("protocolVersion")->AsString(), c.answered) << json::ToJson(c.asked);
  }
  // The exact text shows the result's keys written in sorted order when no protocolVersion is
  // asked for.
  EXPECT_EQ(d.Dispatch(Request("initialize"))->result_json,
            R"({"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2025-06-18",)"
            R"("serverInfo":{"name":"kelvra","version":"0.1.0"}})");
}

TEST(Dispatcher, MethodsPingAndNotifications) {
  Dispatcher d(NewStore(), {});
  std::optional<JsonRpcResponse> ping = d.Dispatch(Request("ping", {}, json::Value("p-1")));
  ASSERT_TRUE(ping);
  // The string id is echoed as given, and "id", "jsonrpc" and "result" come in that order,
  // followed by a closing newline.
  EXPECT_EQ(EncodeResponse(*ping), "{\"id\":\"p-1\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  std::optional<JsonRpcResponse> unknown = d.Dispatch(Request("resources/list"));
  ASSERT_TRUE(unknown && unknown->error);
  EXPECT_EQ(unknown->error->code, -32601);
  EXPECT_EQ(unknown->error->message, "Method not found: resources/list");
  // Method names are case-sensitive.
  EXPECT_EQ(d.Dispatch(Request("Tools/List"))->error->code, -32601);

  // No id: a notification, never answered, whatever the method.
  for (const char* method : {"notifications/initialized", "notifications/cancelled", "notifications/progress", "ping",
                             "tools/call", "no/such/method"}) {
    // Even "ping" and "tools/call", which are answered when they carry an id, yield no response
    // here.
    EXPECT_FALSE(d.Dispatch(Request(method, {}, std::nullopt))) << method;
  }
}

TEST(Dispatcher, ListsTenToolsWithoutCloudExport) {
  Dispatcher d(NewStore(), {});
  json::Value result = ResultOf(d.Dispatch(Request("tools/list")));
  const json::Array& tools = result.Get("tools")->AsArray();
  // The list order is fixed, and the indexes used below (3, 6, 8, 9) rely on it.
  const char* const names[] = {"ondrel_metrics_overview",
                               "ondrel_metric_detail",
                               "ondrel_traces_overview",
                               "ondrel_trace_detail",
                               "ondrel_logs_overview",
                               "ondrel_validation_status",
                               "ondrel_validation_analyze",
                               "ondrel_validation_refresh",
                               "ondrel_clear",
                               "ondrel_status"};
  ASSERT_EQ(tools.size(), std::size(names));
  for (size_t i = 0; i < tools.size(); ++i) EXPECT_EQ(tools[i].Get("name")->AsString(), names[i]);

  // One entry's shape: the keys in the order clients show them, sorted
  // properties, "required", a minimum of 0 written out, the hints.
  std::string text;
  json::Writer w(text);
  // Entry 3 is "ondrel_trace_detail", written on its own so the key order can be checked in the
  // raw text, which parsing would lose.
  WriteToolDef(w, d.tools()[3]);
  const auto at = [&](std::string_view key) { return text.find(key); };
  EXPECT_LT(at(R"("name":)"), at(R"("description":)"));
  EXPECT_LT(at(R"("description":)"), at(R"("inputSchema":)"));
  EXPECT_LT(at(R"("inputSchema":)"), at(R"("annotations":)"));
  // "eventLimit" comes before "traceId" because properties are written in sorted key order.
  EXPECT_LT(at(R"("eventLimit":{)"), at(R"("traceId":{)"));
  StatusOr<json::Value> def = json::ParseJson(text);
  ASSERT_TRUE(def.ok()) << def.status().message();
  EXPECT_FALSE(def->Get("description")->AsString().empty());
  const json::Value& schema = *def->Get("inputSchema");
  EXPECT_EQ(json::ToJson(*schema.Get("required")), R"(["traceId"])");
  EXPECT_EQ(json::ToJson(*schema.Get("properties")->Get("eventLimit")->Get("minimum")), "0");
  EXPECT_EQ(json::ToJson(*def->Get("annotations")),
            R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true,)"
            R"("title":"Ondrel Trace Detail"})");
  // A tool without arguments has no "properties".
  EXPECT_EQ(json::ToJson(*tools[9].Get("inputSchema")), R"({"additionalProperties":false,"type":"object"})");
  // Entry 8, "ondrel_clear", is the tool checked for destructiveHint true.
  EXPECT_EQ(tools[8].Get("annotations")->Get("destructiveHint")->AsBool(), true);
  // Entry 6, "ondrel_validation_analyze", defaults "freshness" to "auto".
  EXPECT_EQ(tools[6].Get("inputSchema")->Get("properties")->Get("freshness")->Get("default")->AsString(), "auto");
}

TEST(Dispatcher, ToolsCallRouting) {
  Dispatcher d(NewStore(), {});
  json::Object params;
  // Without a controller, a cloud-export tool name is an unknown tool and is answered with -32602,
  // not the -32601 of an unknown method.
  params.Set("name", "ondrel_brevane_metrics_export_status");
  std::optional<JsonRpcResponse> r = d.Dispatch(Request("tools/call", params));
  ASSERT_TRUE(r && r->error);
  EXPECT_EQ(r->error->code, -32602);
  EXPECT_EQ(r->error->message, "Unknown tool: ondrel_brevane_metrics_export_status");

  params.Set("name", 5);  // not a string: an empty name
  EXPECT_EQ(d.Dispatch(Request("tools/call", params))->error->message, "Unknown tool: ");

  params.Set("name", "ondrel_clear");
  // A non-object "arguments" doesn't stop the call: "ondrel_clear" runs, and a result that is not
  // an error carries no "isError" key.
  params.Set("arguments", "not an object");
  EXPECT_EQ(d.Dispatch(Request("tools/call", params))->result_json,
            R"({"content":[{"type":"text","text":"All telemetry data cleared."}]})");
}

// Each tool answers fixed text, but configure echoes its arguments and flags itself as an error,
// so the test can see both the arguments and isError pass through the dispatcher.
class FakeCloudExport final : public CloudExportTools {
 public:
  ToolResult ConnectionRealm() override { return TextResult("realm", false); }
  ToolResult MetricsExportStatus() override { return TextResult("status", false); }
  ToolResult MetricsExportConfigure(const json::Object& args) override {
    return TextResult("configure " + json::ToJson(args), true);
  }
  ToolResult MetricsExportTest(const json::Object&) override { return TextResult("test", false); }
};

TEST(Dispatcher, CloudExportToolsOnlyWithAController) {
  DispatcherOptions options;
  options.cloud_export = std::make_shared<FakeCloudExport>();
  Dispatcher d(NewStore(), options);
  json::Value list = ResultOf(d.Dispatch(Request("tools/list")));
  const json::Array& tools = list.Get("tools")->AsArray();
  // The four cloud-export tools follow the ten base tools, at indexes 10 to 13.
  ASSERT_EQ(tools.size(), 14u);
  EXPECT_EQ(tools[10].Get("name")->AsString(), "ondrel_brevane_connection_realm");
  EXPECT_EQ(tools[13].Get("name")->AsString(), "ondrel_brevane_metrics_export_test");
  // Entry 12 is the configure tool, and its timeoutSeconds property is written with no default.
  EXPECT_FALSE(tools[12].Get("inputSchema")->Get("properties")->Get("timeoutSeconds")->Get("default"));

  json::Object params;
  params.Set("name", "ondrel_brevane_metrics_export_configure");
  json::Object args;
  args.Set("enabled", true);
  params.Set("arguments", args);
  // The arguments reach the controller unchanged, and "isError":true appears in the result.
  EXPECT_EQ(d.Dispatch(Request("tools/call", params))->result_json,
            R"({"content":[{"type":"text","text":"configure {\"enabled\":true}"}],"isError":true})");
}

}  // namespace
}  // namespace kelvra::mcp
