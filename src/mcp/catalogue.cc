/*
 * Builds a fixed list of tool definitions and writes each one as JSON. Every tool is a ToolDef
 * holding a name, a description, an input schema made from the small JsonSchema builders below,
 * and four annotation hints. BuildToolDefs assembles the list and adds the cloud export tools only
 * when asked. WriteToolDef, with the recursive WriteSchema, turns one definition into a JSON
 * object through json::Writer.
 */
#include "mcp/catalogue.h"

#include <algorithm>

namespace kelvra::mcp {
namespace {

using Properties = std::vector<std::pair<std::string, JsonSchema>>;

// A string property. A non-empty enum_values limits the accepted values, and an empty one writes
// no enum key.
JsonSchema Text(std::string description, std::vector<std::string> enum_values = {}) {
  JsonSchema s;
  s.type = "string";
  s.description = std::move(description);
  s.enum_values = std::move(enum_values);
  return s;
}

// An integer property bounded on both sides. A fallback adds a default, and std::nullopt leaves
// that key out. For example, Integer(..., 1, 100, 20) writes minimum 1, maximum 100 and default
// 20.
JsonSchema Integer(std::string description, int64_t minimum, int64_t maximum, std::optional<int64_t> fallback) {
  JsonSchema s;
  s.type = "integer";
  s.description = std::move(description);
  s.minimum = minimum;
  s.maximum = maximum;
  if (fallback) s.default_value = json::Value(*fallback);
  return s;
}

JsonSchema Boolean(std::string description) {
  JsonSchema s;
  s.type = "boolean";
  s.description = std::move(description);
  return s;
}

// The top-level schema of a tool's arguments is an object with additionalProperties false, so the
// schema admits no argument beyond the listed properties. The default empty lists give a tool with
// no arguments.
JsonSchema Input(Properties properties = {}, std::vector<std::string> required = {}) {
  JsonSchema s;
  s.type = "object";
  s.additional_properties = false;
  s.required = std::move(required);
  s.properties = std::move(properties);
  return s;
}

// Hints in the order read-only, destructive, idempotent, open-world.
ToolAnnotations Hints(std::string title, bool read_only, bool destructive, bool idempotent, bool open_world) {
  // Aggregate initialization assigns by position, so this argument order has to follow the field
  // order of ToolAnnotations.
  return ToolAnnotations{std::move(title), read_only, destructive, idempotent, open_world};
}
// Read-only tools are also marked idempotent, and neither destructive nor open-world.
ToolAnnotations ReadOnly(std::string title) { return Hints(std::move(title), true, false, true, false); }

// Shared description for every serviceName property in the list.
const char* const kServiceNameFilter = "Optional case-insensitive service.name filter.";

// The filters shared by validation analyze and refresh.
Properties ValidationFilters() {
  // Returns a fresh vector on each call, so analyze and refresh can each append their own extra
  // properties without affecting the other.
  return {
      {"serviceName", Text(kServiceNameFilter)},
      {"signalType", Text("Optional signal type filter.", {"resource", "span", "span_event", "metric", "log"})},
      {"severity", Text("Optional severity filter.", {"information", "improvement", "violation"})},
      {"ruleId", Text("Optional case-insensitive rule identifier filter.")},
      {"traceId", Text("Optional exact trace id filter.")},
      {"spanId", Text("Optional exact span id filter.")},
      {"metricName", Text("Optional exact metric name filter.")},
      {"logBody", Text("Optional substring filter for log body findings.")},
  };
}

std::vector<ToolDef> BaseTools() {
  std::vector<ToolDef> tools;
  // The order of push_back calls is the order of the returned list. Ten base tools are added here.
  tools.push_back(ToolDef{
      "ondrel_metrics_overview",
      "List metrics currently present in the OTLP in-memory store, with compact summaries and bounded datapoint "
      "previews. Use this when the user asks what metrics are flowing right now or wants a quick metrics inventory.",
      Input({
          {"metricName", Text("Optional case-insensitive exact metric name filter.")},
          {"resourceAttribute", Text("Optional substring that must appear in the serialized resource attributes.")},
          {"scopeName", Text("Optional case-insensitive instrumentation scope name filter.")},
          {"serviceName", Text(kServiceNameFilter)},
          {"type",
           Text("Optional metric type filter.", {"sum", "gauge", "histogram", "summary", "exponential_histogram"})},
          {"limit", Integer("Maximum number of metric groups to return.", 1, 100, 20)},
          {"dataPointLimit", Integer("Maximum datapoints to include per metric summary.", 0, 200, 3)},
      }),
      ReadOnly("Ondrel Metrics Overview")});
  // Unlike the overview tool, dataPointLimit starts at 1 here. metricName is required, listed in
  // Input's second argument.
  tools.push_back(ToolDef{
      "ondrel_metric_detail",
      "Fetch a single metric by exact name with resource and scope context plus a larger datapoint window. Use this "
      "when the user asks about one specific metric or wants to inspect a metric mentioned by validation.",
      Input(
          {
              {"metricName", Text("Exact metric name to return.")},
              {"scopeName", Text("Optional case-insensitive scope filter.")},
              {"serviceName", Text(kServiceNameFilter)},
              {"dataPointLimit", Integer("Maximum datapoints to include for each matching metric series.", 1, 200, 50)},
          },
          {"metricName"}),
      ReadOnly("Ondrel Metric Detail")});
  // spanPreviewCount allows 0, which gives traces with no span preview. The status enum lists four
  // trace-level states.
  tools.push_back(ToolDef{
      "ondrel_traces_overview",
      "List recent traces from the OTLP in-memory store with compact span previews and status summaries. Use this "
      "when the user asks what traces are flowing, whether tracing is working, or which recent traces look "
      "interesting.",
      Input({
          {"serviceName", Text(kServiceNameFilter)},
          {"spanName", Text("Optional case-insensitive span name filter.")},
          {"traceIdPrefix", Text("Optional lowercase hex traceId prefix filter.")},
          {"status", Text("Optional top-level trace status filter.", {"error", "mixed", "ok", "unset"})},
          {"limit", Integer("Maximum number of traces to return.", 1, 50, 20)},
          {"spanPreviewCount", Integer("Maximum number of spans to include in each trace preview.", 0, 12, 5)},
      }),
      ReadOnly("Ondrel Traces Overview")});
  tools.push_back(ToolDef{
      "ondrel_trace_detail",
      "Fetch one trace by traceId with ordered spans, attributes, links, and bounded event details. Use this after "
      "ondrel_traces_overview or when validation points at a specific trace/span.",
      Input(
          {
              {"traceId", Text("Lowercase hex traceId to fetch.")},
              {"eventLimit", Integer("Maximum number of events to include per span.", 0, 32, 12)},
          },
          {"traceId"}),
      ReadOnly("Ondrel Trace Detail")});
  tools.push_back(ToolDef{
      "ondrel_logs_overview",
      "List recent log records from the OTLP in-memory store, with filtering by service, severity, body text, and "
      "trace correlation. Use this when the user asks what logs are flowing or wants logs related to a trace or "
      "validation issue.",
      Input({
          {"serviceName", Text(kServiceNameFilter)},
          {"body", Text("Optional case-insensitive substring filter on the log body.")},
          {"traceId", Text("Optional traceId to find logs correlated with a specific trace.")},
          {"severityText",
           Text("Optional severity level filter.", {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"})},
          {"limit", Integer("Maximum number of log records to return.", 1, 200, 50)},
      }),
      ReadOnly("Ondrel Logs Overview")});
  // An empty Input() still writes an object schema with additionalProperties false, so the schema
  // accepts only an empty arguments object.
  tools.push_back(ToolDef{
      "ondrel_validation_status",
      "Return validator runtime state, freshness metadata, run identifiers, and summary counts for the latest "
      "retained validation result. Use this when the user explicitly asks whether validation has run, whether a "
      "result exists, whether it is stale, or whether a run is currently in progress.",
      Input(), ReadOnly("Ondrel Validation Status")});

  Properties analyze = ValidationFilters();
  JsonSchema freshness = Text(
      "Choose how strictly to require a fresh validation. auto runs validation only when no retained result exists. "
      "fresh_required always runs validation now. latest_ok never auto-runs and only uses the latest retained "
      "result.",
      {"auto", "fresh_required", "latest_ok"});
  // Text takes no default, so the default is set on the returned schema before it moves into the
  // list.
  freshness.default_value = json::Value("auto");
  analyze.emplace_back("freshness", std::move(freshness));
  // The analyze schema ends with eleven properties: the eight filters, then freshness,
  // timeoutSeconds and limit. WriteSchema still writes them in alphabetical order.
  analyze.emplace_back("timeoutSeconds",
                       Integer("Maximum time to wait for a fresh validation run to finish.", 5, 300, 90));
  analyze.emplace_back("limit", Integer("Maximum findings to include in the returned report.", 1, 500, 50));
  // All four hints are false. The tool is not marked read-only, matching its description, which
  // says it can start a validation run.
  tools.push_back(ToolDef{
      "ondrel_validation_analyze",
      "Primary validation tool. Use this for almost all user requests about validation, missing telemetry, semantic "
      "convention issues, or what needs fixing. If validation has never run, this automatically runs validation and "
      "returns the result. If the latest retained result is stale, it still returns analysis and explicitly says the "
      "analysis is based on the prior run time.",
      Input(std::move(analyze)), Hints("Ondrel Validation Analyze", false, false, false, false)});

  // Refresh takes the same filters but has no freshness choice, giving ten properties.
  Properties refresh = ValidationFilters();
  refresh.emplace_back("timeoutSeconds",
                       Integer("Maximum time to wait for the new validation run to finish.", 5, 300, 90));
  refresh.emplace_back("limit", Integer("Maximum findings to return.", 1, 500, 50));
  tools.push_back(
      ToolDef{"ondrel_validation_refresh",
              "Explicitly run validation against the current in-memory telemetry snapshot and wait for that run to "
              "complete. Use this only when the user explicitly asks to run, re-run, refresh, or validate the current "
              "telemetry now.",
              Input(std::move(refresh)), Hints("Ondrel Validation Refresh", false, false, false, false)});

  // Destructive and idempotent are both true. This is the only tool in either list marked
  // destructive.
  tools.push_back(
      ToolDef{"ondrel_clear",
              "Clear all telemetry data (traces, metrics, logs) from the in-memory store. Use this only when the user "
              "explicitly asks to clear or reset the ondrel state.",
              Input(), Hints("Ondrel Clear Data", false, true, true, false)});
  tools.push_back(ToolDef{
      "ondrel_status",
      "Return the collector's listening endpoints (OTLP HTTP, OTLP gRPC, REST/Web UI) and current telemetry stats. "
      "Use this when the user asks whether telemetry is arriving, what ports to send OTLP to, or whether the ondrel "
      "backend is up.",
      Input(), ReadOnly("Ondrel Status")});
  return tools;
}

// Adds four tools after the base list. Only the realm and status lookups are read-only.
void AppendCloudExportTools(std::vector<ToolDef>& tools) {
  tools.push_back(ToolDef{
      "ondrel_brevane_connection_realm",
      "Return only the non-secret Brevane Cloud realm stored with the current VNT connection. Use this realm as the "
      "default when the user has not supplied one. This tool never returns an access token or token metadata.",
      Input(), ReadOnly("Brevane Connection Realm")});
  tools.push_back(ToolDef{
      "ondrel_brevane_metrics_export_status",
      "Return the current Brevane Cloud metrics forwarding status, including configured endpoints, token presence, "
      "and the last export attempt. Use this to check whether Brevane metrics export is active.",
      Input(), ReadOnly("Brevane Metrics Export Status")});
  // No property is required. timeoutSeconds passes std::nullopt, so its schema has bounds 1 to 120
  // but no default. The tool is marked idempotent but not read-only.
  tools.push_back(ToolDef{
      "ondrel_brevane_metrics_export_configure",
      "Update the Brevane Cloud metrics forwarding configuration at runtime. Use this to enable, disable, or change "
      "the realm, endpoint, or access token without restarting kelvra.",
      Input({
          {"enabled", Boolean("Enable or disable Brevane metrics forwarding.")},
          {"realm", Text("Brevane realm (e.g. us0, us1, eu0). Ignored when endpoint is set.")},
          {"endpoint", Text("Custom OTLP ingest endpoint URL. Overrides realm-derived URL.")},
          {"accessToken", Text("Brevane access token for authentication.")},
          {"timeoutSeconds", Integer("Per-export HTTP timeout in seconds.", 1, 120, std::nullopt)},
      }),
      Hints("Brevane Metrics Export Configure", false, false, true, false)});
  // Its one property is optional. The default metric name appears only in the description text,
  // not as a schema default.
  tools.push_back(
      ToolDef{"ondrel_brevane_metrics_export_test",
              "Send a single canary metric to the configured Brevane Cloud endpoint to verify connectivity and token "
              "validity. Returns the updated export status including the outcome of the test send.",
              Input({{"metricName", Text("Optional metric name for the canary datapoint. Defaults to "
                                         "kelvra.brevane_exporter.test.")}}),
              Hints("Brevane Metrics Export Test", false, false, false, false)});
}

// Keys are written in a fixed order: type, additionalProperties, required, properties,
// description, enum, minimum, maximum, default. Each optional part appears only when set or
// non-empty.
void WriteSchema(json::Writer& out, const JsonSchema& s) {
  out.BeginObject();
  out.Field("type", s.type);
  if (s.additional_properties) out.Field("additionalProperties", *s.additional_properties);
  if (!s.required.empty()) {
    out.Key("required");
    out.BeginArray();
    for (const std::string& name : s.required) out.String(name);
    out.EndArray();
  }
  if (!s.properties.empty()) {
    // Sorting pointers rather than copies puts property names in byte order without copying nested
    // schemas, and the declared order in the vector is left as it is.
    std::vector<const std::pair<std::string, JsonSchema>*> sorted;
    for (const auto& p : s.properties) sorted.push_back(&p);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    out.Key("properties");
    out.BeginObject();
    for (const auto* p : sorted) {
      out.Key(p->first);
      // Recursion handles nested schemas, though the builders in this file nest only one level.
      WriteSchema(out, p->second);
    }
    out.EndObject();
  }
  out.FieldOmitEmpty("description", s.description);
  if (!s.enum_values.empty()) {
    out.Key("enum");
    out.BeginArray();
    for (const std::string& v : s.enum_values) out.String(v);
    out.EndArray();
  }
  // Bounds are written only when set, which among the builders here means integer properties only.
  if (s.minimum) out.Field("minimum", *s.minimum);
  if (s.maximum) out.Field("maximum", *s.maximum);
  if (s.default_value) {
    out.Key("default");
    out.Write(*s.default_value);
  }
  out.EndObject();
}

}  // namespace

// Base tools always come first, so adding the cloud export tools never moves the others. With the
// flag set, the list holds fourteen tools.
std::vector<ToolDef> BuildToolDefs(bool include_cloud_export) {
  std::vector<ToolDef> tools = BaseTools();
  if (include_cloud_export) AppendCloudExportTools(tools);
  return tools;
}

// Writes name, description and inputSchema, then an annotations object whose hint keys are
// camelCase forms of the ToolAnnotations fields.
void WriteToolDef(json::Writer& out, const ToolDef& tool) {
  out.BeginObject();
  out.Field("name", tool.name);
  out.Field("description", tool.description);
  out.Key("inputSchema");
  WriteSchema(out, tool.input_schema);
  out.Key("annotations");
  out.BeginObject();
  out.Field("title", tool.annotations.title);
  // Field is used rather than FieldOmitEmpty, so hints that are false are written too.
  out.Field("readOnlyHint", tool.annotations.read_only);
  out.Field("destructiveHint", tool.annotations.destructive);
  out.Field("idempotentHint", tool.annotations.idempotent);
  out.Field("openWorldHint", tool.annotations.open_world);
  out.EndObject();
  out.EndObject();
}

}  // namespace kelvra::mcp
