"""The scripts that ask a running kelvra, against a stand-in HTTP server:
otel_env.py, check_telemetry.py, validation_report.py and kelvra_api.py."""

import json
import os
import shutil
import tempfile
import unittest

from helpers import FakeKelvra, load_script, run_main

otel_env = load_script("otel-instrument/scripts/otel_env.py")
check = load_script("otel-verify/scripts/check_telemetry.py")
report = load_script("otel-verify/scripts/validation_report.py")
api = load_script("references/scripts/kelvra_api.py")


class OtelEnvTest(unittest.TestCase):
    def test_endpoints_come_from_kelvra(self):
        with FakeKelvra() as kelvra:
            kelvra.health(otlp_http="http://0.0.0.0:14318", otlp_grpc="[::]:14317")
            status, out, err = run_main(otel_env.main, ["--service", "shop", "--url", kelvra.url])
            self.assertEqual(status, 0, err)
            self.assertIn("export OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:14318\n", out)
            status, out, _ = run_main(otel_env.main, ["--service", "shop", "--url", kelvra.url,
                                                      "--protocol", "grpc", "--format", "json"])
            values = json.loads(out)
            self.assertEqual(values["OTEL_EXPORTER_OTLP_ENDPOINT"], "http://127.0.0.1:14317")
            self.assertEqual(values["OTEL_EXPORTER_OTLP_PROTOCOL"], "grpc")

    def test_defaults_when_kelvra_is_not_running(self):
        status, out, err = run_main(otel_env.main, ["--service", "shop", "--url", "http://127.0.0.1:9",
                                                    "--format", "dotenv", "--signals", "traces,metrics", "--fast"])
        self.assertEqual(status, 0)
        self.assertIn("does not answer", err)
        self.assertIn("OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4318\n", out)
        self.assertIn("OTEL_LOGS_EXPORTER=none\n", out)
        self.assertIn("OTEL_METRIC_EXPORT_INTERVAL=5000\n", out)

    def test_formats_and_refusals(self):
        values = otel_env.settings("shop", "http/protobuf", resource=["service.version=1.2", "team=a b"])
        self.assertIn(("OTEL_RESOURCE_ATTRIBUTES", "service.version=1.2,team=a%20b"), values)
        self.assertIn("$env:OTEL_SERVICE_NAME = 'shop'\n", otel_env.render(values, "powershell"))
        self.assertIn('  OTEL_SERVICE_NAME: "shop"\n', otel_env.render(values, "compose"))
        self.assertIn("export OTEL_SERVICE_NAME='it'\"'\"'s'\n",
                      otel_env.render([("OTEL_SERVICE_NAME", "it's")], "shell"))
        for args, message in ((["--service", " "], "--service must not be empty"),
                              (["--service", "s", "--resource", "novalue"], "--resource takes key=value"),
                              (["--service", "s", "--resource", "a=1,2"], "must not contain a comma"),
                              (["--service", "s", "--signals", "spans"], "--signals takes")):
            status, _, err = run_main(otel_env.main, args + ["--offline"])
            self.assertEqual(status, 1, args)
            self.assertIn(message, err)


def trace(name, status="unset", spans=2, kinds=("SERVER", "CLIENT")):
    return {"traceId": "a" * 32, "rootSpanName": name, "serviceName": "shop", "spanCount": spans,
            "status": status, "spans": [{"kind": k} for k in kinds]}


class CheckTelemetryTest(unittest.TestCase):
    def kelvra(self, traces=(), metrics=(), logs=(), services=("shop",)):
        return FakeKelvra({
            ("GET", "/api/query/traces"): (200, list(traces)),
            ("GET", "/api/query/metrics"): (200, list(metrics)),
            ("GET", "/api/query/logs"): (200, list(logs)),
            ("GET", "/api/query/stats"): (200, {"serviceNames": list(services)}),
        })

    def test_all_signals_arrived(self):
        metrics = [{"name": "http.server.request.duration", "type": "histogram", "unit": "s", "seriesCount": 3}]
        logs = [{"traceId": "a" * 32, "severityText": "INFO"}, {"traceId": "", "severityText": "ERROR"}]
        with self.kelvra([trace("GET /orders/{id}"), trace("POST /orders", "error")], metrics, logs) as kelvra:
            status, out, err = run_main(check.main, ["--service", "shop", "--url", kelvra.url])
            self.assertEqual(status, 0, err)
            self.assertIn("traces   arrived", out)
            self.assertIn("logs: 2 (1 with traceId)", out)
            self.assertNotIn("warning", out)
            self.assertEqual(kelvra.requests[0][2], {"serviceName": "shop", "limit": "200"})

    def test_quality_warnings(self):
        traces = [trace(f"GET /orders/{1000 + i}", spans=1, kinds=("INTERNAL",)) for i in range(5)]
        metrics = [{"name": "shop.request.duration", "type": "sum", "unit": "ms", "seriesCount": 500},
                   {"name": "shop.things", "type": "sum", "unit": "", "seriesCount": 1}]
        logs = [{"traceId": "", "severityText": "INFO"}]
        with self.kelvra(traces, metrics, logs) as kelvra:
            status, out, _ = run_main(check.main, ["--service", "shop", "--url", kelvra.url, "--json"])
        warnings = "\n".join(json.loads(out)["warnings"])
        for expected in ("looks like it holds an id", "every trace has a single span", "no SERVER or CONSUMER",
                         "unit 'ms'", "durations belong in a histogram", "500 series", "shop.things has no unit",
                         "no log record carries a traceId"):
            self.assertIn(expected, warnings)
        self.assertEqual(status, 0)

    def test_missing_signals_wait_and_hint(self):
        with self.kelvra(services=("unknown_service:node", "other")) as kelvra:
            sleeps = []
            clock = iter([0.0, 0.0, 5.0, 11.0])
            status, out, _ = run_main(lambda argv: check.main(argv, sleep=sleeps.append, clock=lambda: next(clock)),
                                      ["--service", "shop", "--url", kelvra.url, "--wait", "10", "--interval", "3"])
            self.assertEqual(status, 2)
            self.assertEqual(sleeps, [3.0, 3.0])
            self.assertIn("traces   MISSING", out)
            self.assertIn("hint: kelvra holds telemetry from unknown_service:node", out)

    def test_unreachable_kelvra_and_bad_arguments(self):
        status, _, err = run_main(check.main, ["--service", "shop", "--url", "http://127.0.0.1:9"])
        self.assertEqual(status, 1)
        self.assertIn("cannot reach kelvra", err)
        status, _, err = run_main(check.main, ["--service", "shop", "--signals", "events"])
        self.assertEqual(status, 1)
        self.assertIn("--signals takes", err)


def analysis(*severities):
    issues = [{"severity": s, "message": f"{s} thing", "signalType": "span", "targetLabel": "GET /x",
               "serviceName": "shop", "count": 2, "findings": [{"ruleId": "deprecated_attribute"}]}
              for s in severities]
    return {"analysisBasis": "fresh_run", "summary": {"totalEntities": 4, "totalAdvisories": len(issues)},
            "findings": [], "issues": issues}


class ValidationReportTest(unittest.TestCase):
    def test_exit_status_follows_fail_on(self):
        cases = [((), "violation", 0), (("improvement",), "violation", 0), (("improvement",), "improvement", 3),
                 (("violation", "information"), "violation", 3), (("violation",), "never", 0)]
        for severities, fail_on, expected in cases:
            with FakeKelvra({("POST", "/api/validation/analyze"): (200, analysis(*severities))}) as kelvra:
                status, out, _ = run_main(report.main, ["--url", kelvra.url, "--fail-on", fail_on, "--fresh",
                                                        "--service", "shop", "--timeout", "900"])
                self.assertEqual(status, expected, (severities, fail_on))
                body = kelvra.requests[0][3]
                self.assertEqual(body["freshness"], "fresh_required")
                self.assertEqual(body["timeoutSeconds"], 300)
                self.assertEqual(body["serviceName"], "shop")
        self.assertIn("VIOLATION (1)", out)
        self.assertIn("rule: deprecated_attribute", out)

    def test_service_errors_name_the_next_step(self):
        payload = {"error": "validation has not been run yet and no retained result is available",
                   "nextAction": {"method": "POST", "path": "/api/validation/refresh"}}
        with FakeKelvra({("POST", "/api/validation/analyze"): (409, payload)}) as kelvra:
            status, _, err = run_main(report.main, ["--url", kelvra.url, "--latest"])
        self.assertEqual(status, 1)
        self.assertIn("no retained result is available (next: POST /api/validation/refresh)", err)
        status, _, err = run_main(report.main, ["--fresh", "--latest"])
        self.assertEqual(status, 1)


class ChartProgramTest(unittest.TestCase):
    """The preview's reading of chart program texts, case by case."""

    def test_cases(self):
        cases = [
            ("data('m', filter=filter('service.name', 'a') and filter('Region', 'eu')).mean().publish()",
             {"metricName": "m", "filters": {"service.name": ["a"], "Region": ["eu"]}, "aggregation": "mean"}),
            ("data('m', filter=not filter('service.name', 'a'))",
             {"metricName": "m", "negatedFilters": {"service.name": ["a"]}}),
            ("data('m', filter=not (filter('a', '1') and filter('b', '2')))",
             {"metricName": "m", "ignoredFilters": ["a", "b"]}),
            ("data('m', filter=filter('env', '${env}') and filter('k', 'x', '${y}'))",
             {"metricName": "m", "filters": {"k": ["x"]}, "ignoredFilters": ["env"]}),
            ("data('m', filter=filter('env', '${env}') and filter('env', 'prod'))",
             {"metricName": "m", "filters": {"env": ["prod"]}}),
            ("data('m', filter=filter('service.name', 'a', 'b')).percentile(pct=95)",
             {"metricName": "m", "filters": {"service.name": ["a", "b"]}, "aggregation": "percentile",
              "percentile": 95}),
            ("A = data('m').sum(); B = data('n').max()", {"metricName": "m", "aggregation": "sum"}),
            ("data('m'); x = data('n').max()", {"metricName": "m"}),
            ("metadata('m')", {"parseError": "no data('<metric>') call found in program_text"}),
            ("", {"parseError": "no data('<metric>') call found in program_text"}),
            ("data('m', filter=filter('k', 'a(b)'))", {"metricName": "m", "filters": {"k": ["a(b)"]}}),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(api.parse_program_text(text), expected)

    def test_lint(self):
        spec = {"schemaVersion": 1, "groups": [{"name": "g", "dashboards": [{"name": "d", "charts": [
            {"label": "A", "chartType": "time_series", "programText": "data('m').mean()",
             "layout": {"column": 0, "row": 0, "width": 6, "height": 1}},
            {"label": "A", "chartType": "pie", "programText": "nothing", "layout": {"row": "1"}},
            {"label": "T", "chartType": "text", "text": "hello"},
            {"label": "C", "chartType": "time_series", "programText": "data('m', filter=filter('e', '${e}'))"},
        ]}]}]}
        errors, warnings = api.lint_dashboard_spec(spec)
        self.assertEqual(errors, ["groups[0].dashboards[0].charts[1].layout.row: expected an integer",
                                  "groups[0].dashboards[0].charts[1]: no data('<metric>') call found in program_text"])
        self.assertEqual(len(warnings), 3, warnings)
        self.assertEqual(api.lint_dashboard_spec({"schemaVersion": 2, "groups": []})[0],
                         ["schemaVersion is 2, expected 1", "groups: expected a non-empty list"])


class KelvraApiTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kelvra-api-")

    def tearDown(self):
        shutil.rmtree(self.home)

    def state_file(self, base):
        path = os.path.join(self.home, "shared-ondrel.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"baseUrl": base, "healthUrl": base + "/api/health", "controlToken": "x" * 43}, f)
        return path

    def test_base_url_resolution(self):
        with FakeKelvra() as kelvra:
            kelvra.health()
            live = self.state_file(kelvra.url)
            self.assertEqual(api.resolve_base_url("http://given/", {"KELVRA_URL": "http://env"}, live), "http://given")
            self.assertEqual(api.resolve_base_url(None, {"KELVRA_URL": " http://env/ "}, live), "http://env")
            self.assertEqual(api.resolve_base_url(None, {}, live), kelvra.url)
        stale = self.state_file("http://127.0.0.1:9")
        self.assertEqual(api.resolve_base_url(None, {}, stale), api.DEFAULT_URL)
        self.assertEqual(api.resolve_base_url(None, {}, os.path.join(self.home, "none.json")), api.DEFAULT_URL)

    def test_send_test_posts_otlp_json_and_waits_for_it(self):
        sent = {}

        def receive(signal):
            def handler(query, body):
                sent[signal] = body
                return {}
            return handler

        def traces(query, body):
            return [{"traceId": query.get("traceId")}] if "traces" in sent else []

        with FakeKelvra({("POST", "/v1/traces"): (200, receive("traces")),
                         ("POST", "/v1/logs"): (200, receive("logs")),
                         ("POST", "/v1/metrics"): (200, receive("metrics")),
                         ("GET", "/api/query/traces"): (200, traces),
                         ("GET", "/api/query/logs"): (200, lambda q, b: [{}]),
                         ("GET", "/api/query/metrics"): (200, lambda q, b: [{}])}) as kelvra:
            result = api.send_test(api.Client(kelvra.url), kelvra.url, "smoke", ["traces", "logs", "metrics"],
                                   interval=0)
        self.assertEqual(result["arrived"], {"traces": True, "logs": True, "metrics": True})
        span = sent["traces"]["resourceSpans"][0]["scopeSpans"][0]["spans"][0]
        self.assertEqual(span["traceId"], result["traceId"])
        self.assertRegex(span["traceId"], r"^[0-9a-f]{32}$")
        self.assertRegex(span["spanId"], r"^[0-9a-f]{16}$")
        resource = sent["logs"]["resourceLogs"][0]["resource"]["attributes"]
        self.assertIn({"key": "service.name", "value": {"stringValue": "smoke"}}, resource)
        record = sent["logs"]["resourceLogs"][0]["scopeLogs"][0]["logRecords"][0]
        self.assertEqual(record["traceId"], result["traceId"])
        self.assertIn("gauge", sent["metrics"]["resourceMetrics"][0]["scopeMetrics"][0]["metrics"][0])

    def test_commands_and_errors(self):
        with FakeKelvra({("GET", "/api/query/traces"): (200, [{"traceId": "t"}]),
                         ("POST", "/api/validation/analyze"): (503, {"error": "validation runner unavailable",
                                                                     "nextAction": {"method": "GET",
                                                                                    "path": "/api/query/validation/status"}}),
                         ("DELETE", "/api/data"): (200, {"status": "cleared"})}) as kelvra:
            status, out, _ = run_main(api.main, ["--url", kelvra.url, "--compact", "traces", "--service", "shop",
                                                 "--status", "error", "--limit", "5"])
            self.assertEqual((status, out), (0, '[{"traceId": "t"}]\n'))
            self.assertEqual(kelvra.requests[-1][2], {"serviceName": "shop", "status": "error", "limit": "5"})
            status, _, err = run_main(api.main, ["--url", kelvra.url, "validate"])
            self.assertEqual(status, 1)
            self.assertIn("answered 503: validation runner unavailable (next: GET /api/query/validation/status)", err)
            status, _, err = run_main(api.main, ["--url", kelvra.url, "clear"])
            self.assertEqual(status, 1)
            self.assertIn("add --yes", err)
            self.assertNotIn("DELETE", [r[0] for r in kelvra.requests])
            status, _, _ = run_main(api.main, ["--url", kelvra.url, "clear", "--yes"])
            self.assertEqual(status, 0)
            status, _, err = run_main(api.main, ["--url", kelvra.url, "health"])
            self.assertEqual(status, 1)
            self.assertIn("answered 404", err)
        status, _, err = run_main(api.main, ["--url", "http://127.0.0.1:9", "status"])
        self.assertEqual(status, 1)
        self.assertIn("cannot reach kelvra", err)

    def test_lint_dashboards_file(self):
        path = os.path.join(self.home, "d.json")
        with open(path, "w", encoding="utf-8") as f:
            f.write("{broken")
        status, _, err = run_main(api.main, ["lint-dashboards", path])
        self.assertEqual(status, 1)
        self.assertIn("is not valid JSON", err)
        status, _, err = run_main(api.main, ["lint-dashboards", os.path.join(self.home, "none.json")])
        self.assertEqual(status, 1)
        self.assertIn("cannot read", err)


if __name__ == "__main__":
    unittest.main()
