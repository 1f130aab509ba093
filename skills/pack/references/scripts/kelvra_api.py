#!/usr/bin/env python3
"""Command-line client for a running kelvra (standard library only).

Examples:
  python3 kelvra_api.py health
  python3 kelvra_api.py status
  python3 kelvra_api.py traces --service checkout --status error --limit 5
  python3 kelvra_api.py trace 4bf92f3577b34da6a3ce929d0e0e4736
  python3 kelvra_api.py metrics --name http.server.request.duration
  python3 kelvra_api.py logs --service checkout --severity ERROR
  python3 kelvra_api.py validate --freshness fresh_required --severity violation
  python3 kelvra_api.py audit-score
  python3 kelvra_api.py dashboards-preview
  python3 kelvra_api.py lint-dashboards .observe/dashboards.preview.json
  python3 kelvra_api.py send-test --service kelvra-smoke

kelvra is found at --url, else $KELVRA_URL, else the baseUrl that a running
kelvra published in ~/.kelvra/shared-ondrel.json, else http://127.0.0.1:3000.
Every answer is printed as JSON on standard output; problems go to standard
error with exit status 1.
"""

import argparse
import json
import os
import re
import secrets
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_URL = "http://127.0.0.1:3000"
MAX_BODY = 32 * 1024 * 1024
STATE_FILE = os.path.join("~", ".kelvra", "shared-ondrel.json")


class KelvraError(Exception):
    """A problem worth one clear line to the user."""


# ---------------------------------------------------------------------------
# HTTP


def _opener():
    # kelvra runs on this machine: never send its traffic through a proxy
    # configured for the internet.
    return urllib.request.build_opener(urllib.request.ProxyHandler({}))


def http_request(url, method="GET", body=None, headers=None, timeout=30.0):
    """Returns (status, parsed JSON or text). Raises KelvraError when unreachable."""
    data = None
    all_headers = {"Accept": "application/json"}
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode("utf-8")
        all_headers["Content-Type"] = "application/json"
    all_headers.update(headers or {})
    request = urllib.request.Request(url, data=data, method=method, headers=all_headers)
    try:
        with _opener().open(request, timeout=timeout) as response:
            status, raw, ctype = response.status, response.read(MAX_BODY + 1), response.headers.get("Content-Type", "")
    except urllib.error.HTTPError as err:
        status, raw, ctype = err.code, err.read(MAX_BODY + 1), err.headers.get("Content-Type", "")
    except (urllib.error.URLError, OSError) as err:
        reason = getattr(err, "reason", err)
        raise KelvraError(f"cannot reach kelvra at {url}: {reason}") from None
    if len(raw) > MAX_BODY:
        raise KelvraError(f"answer from {url} is larger than {MAX_BODY} bytes")
    text = raw.decode("utf-8", errors="replace")
    if "json" in ctype:
        try:
            return status, json.loads(text)
        except ValueError:
            pass
    return status, text


def read_state_file(path=None):
    """The shared state record of a running kelvra, or None."""
    path = os.path.expanduser(path or STATE_FILE)
    try:
        with open(path, "r", encoding="utf-8") as handle:
            text = handle.read(64 * 1024 + 1)
    except OSError:
        return None
    try:
        state = json.loads(text)
    except ValueError:
        return None
    return state if isinstance(state, dict) else None


def is_kelvra_health(answer):
    return isinstance(answer, dict) and answer.get("kind") == "kelvra" and answer.get("apiVersion") == "v1"


def resolve_base_url(explicit=None, environ=None, state_path=None, probe=True):
    """--url, then $KELVRA_URL, then a live state file, then the default."""
    environ = os.environ if environ is None else environ
    for candidate in (explicit, environ.get("KELVRA_URL")):
        if candidate and candidate.strip():
            return candidate.strip().rstrip("/")
    state = read_state_file(state_path)
    if state and isinstance(state.get("baseUrl"), str) and state["baseUrl"].strip():
        base = state["baseUrl"].strip().rstrip("/")
        if not probe:
            return base
        health = state.get("healthUrl") or base + "/api/health"
        try:
            status, answer = http_request(health, timeout=2.0)
            if status == 200 and is_kelvra_health(answer):
                return base
        except KelvraError:
            pass
    return DEFAULT_URL


class Client:
    def __init__(self, base_url, timeout=30.0):
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout

    def get(self, path, params=None):
        return self._call("GET", path, params=params)

    def post(self, path, body):
        return self._call("POST", path, body=body)

    def delete(self, path):
        return self._call("DELETE", path)

    def _call(self, method, path, params=None, body=None):
        url = self.base_url + path
        if params:
            query = urllib.parse.urlencode([(k, v) for k, v in params.items() if v not in (None, "")])
            if query:
                url += "?" + query
        status, answer = http_request(url, method=method, body=body, timeout=self.timeout)
        if status >= 400:
            raise KelvraError(f"{method} {path} answered {status}: {_describe_error(answer)}")
        return answer

    def health(self):
        answer = self.get("/api/health")
        if not is_kelvra_health(answer):
            raise KelvraError(f"{self.base_url} does not answer as kelvra")
        return answer


def _describe_error(answer):
    if isinstance(answer, dict):
        text = str(answer.get("error") or json.dumps(answer))
        action = answer.get("nextAction")
        if isinstance(action, dict) and action.get("path"):
            text += f" (next: {action.get('method', 'GET')} {action['path']})"
        return text
    return str(answer).strip()[:2000]


# ---------------------------------------------------------------------------
# Offline check of a dashboard preview spec, with the same reading of chart
# program texts as kelvra's preview.

CHART_TYPES = {"time_series", "single_value", "list", "heatmap", "table", "text", "event"}
_DATA_CALL = re.compile(r"(?:^|[^A-Za-z0-9_.])data\(\s*'([^']+)'")
_NOT_GROUP = re.compile(r"(?i)\bnot\s*\(")
_MULTI_FILTER = re.compile(r"filter\(\s*'([^']+)'((?:\s*,\s*'[^']*')+)\s*\)")
_SINGLE_FILTER = re.compile(r"filter\(\s*'([^']+)'\s*,\s*'([^']*)'\s*\)")
_QUOTED = re.compile(r"'([^']*)'")
_NEGATED_BEFORE = re.compile(r"(?i)\bnot\s*(?:\(\s*)*$")
_PERCENTILE = re.compile(r"\.percentile\(\s*pct\s*=\s*([0-9.]+)\s*\)")
_AGGREGATIONS = [(".sum(", "sum"), (".mean(", "mean"), (".count(", "count"), (".min(", "min"), (".max(", "max")]
SERVICE_KEYS = ("service.name", "qx_service")


def _closing_paren(text, open_index):
    """Index of the parenthesis closing the one at open_index, or -1."""
    depth, quoted = 0, False
    for i in range(open_index, len(text)):
        ch = text[i]
        if ch == "'":
            quoted = not quoted
        elif not quoted and ch == "(":
            depth += 1
        elif not quoted and ch == ")":
            depth -= 1
            if depth == 0:
                return i
    return -1


def _add_value(table, key, value):
    for existing in table:
        if existing == key:
            table[existing].append(value)
            return
    for existing in table:
        if existing.lower() == key.lower():
            table[existing].append(value)
            return
    table[key] = [value]


def _usable(value):
    return value != "" and "${" not in value


def parse_program_text(text):
    """The metric, filters and aggregation that the preview reads from a chart."""
    text = text or ""
    matches = list(_DATA_CALL.finditer(text))
    if not matches:
        return {"parseError": "no data('<metric>') call found in program_text"}
    first = matches[0]
    query = {"metricName": first.group(1)}
    open_paren = first.start() + first.group(0).index("(")
    close = _closing_paren(text, open_paren)
    span = text[first.start(): close + 1] if close >= 0 else text
    stream = text[first.start(): matches[1].start()] if len(matches) > 1 else text[first.start():]

    groups = []
    for m in _NOT_GROUP.finditer(span):
        paren = m.end() - 1
        end = _closing_paren(span, paren)
        end = len(span) if end < 0 else end
        inner = span[paren:end]
        groups.append((paren, end, len(_SINGLE_FILTER.findall(inner)) > 1))

    filters, negated, ignored = {}, {}, []

    def ignore(key):
        if any(k.lower() == key.lower() for k in filters):
            return
        if any(k.lower() == key.lower() for k in ignored):
            return
        ignored.append(key)

    def negation(start):
        inside = [g for g in groups if g[0] <= start < g[1]]
        if inside:
            return True, any(g[2] for g in inside)
        return bool(_NEGATED_BEFORE.search(span[:start])), False

    handled = set()
    for m in _MULTI_FILTER.finditer(span):
        handled.add(m.start())
        key = m.group(1)
        values = [v for v in _QUOTED.findall(m.group(2)) if _usable(v)]
        is_negated, compound = negation(m.start())
        if is_negated and compound:
            ignore(key)
        elif not values:
            ignore(key)
        else:
            for v in values:
                _add_value(negated if is_negated else filters, key, v)
    for m in _SINGLE_FILTER.finditer(span):
        if m.start() in handled:
            continue
        key, value = m.group(1), m.group(2)
        is_negated, compound = negation(m.start())
        if is_negated and compound:
            ignore(key)
        elif is_negated:
            _add_value(negated, key, value)
            if not _usable(value):
                ignore(key)
        elif not _usable(value):
            ignore(key)
        else:
            _add_value(filters, key, value)
    ignored = [k for k in ignored if not any(f.lower() == k.lower() for f in filters)]

    if filters:
        query["filters"] = filters
    if negated:
        query["negatedFilters"] = negated
    if ignored:
        query["ignoredFilters"] = ignored
    pct = _PERCENTILE.search(stream)
    if pct:
        query["aggregation"] = "percentile"
        try:
            value = float(pct.group(1))
            query["percentile"] = int(value) if value.is_integer() else value
        except ValueError:
            pass
    else:
        for token, name in _AGGREGATIONS:
            if token in stream:
                query["aggregation"] = name
                break
    return query


def lint_dashboard_spec(spec):
    """Problems (errors) and advice (warnings) about a preview spec."""
    errors, warnings = [], []
    if not isinstance(spec, dict):
        return ["the spec is not a JSON object"], warnings
    if spec.get("schemaVersion") != 1:
        errors.append(f"schemaVersion is {spec.get('schemaVersion')!r}, expected 1")
    if "generatedAt" in spec and not isinstance(spec["generatedAt"], str):
        errors.append("generatedAt: expected a string")
    groups = spec.get("groups")
    if not isinstance(groups, list) or not groups:
        errors.append("groups: expected a non-empty list")
        return errors, warnings
    for gi, group in enumerate(groups):
        gp = f"groups[{gi}]"
        if not isinstance(group, dict):
            errors.append(f"{gp}: expected an object")
            continue
        for di, dash in enumerate(group.get("dashboards") or []):
            dp = f"{gp}.dashboards[{di}]"
            if not isinstance(dash, dict):
                errors.append(f"{dp}: expected an object")
                continue
            if not dash.get("name"):
                warnings.append(f"{dp}: no name")
            labels = set()
            for ci, chart in enumerate(dash.get("charts") or []):
                cp = f"{dp}.charts[{ci}]"
                if not isinstance(chart, dict):
                    errors.append(f"{cp}: expected an object")
                    continue
                for key in ("label", "title", "chartType", "programText", "text"):
                    if key in chart and chart[key] is not None and not isinstance(chart[key], str):
                        errors.append(f"{cp}.{key}: expected a string")
                layout = chart.get("layout")
                if layout is not None:
                    if not isinstance(layout, dict):
                        errors.append(f"{cp}.layout: expected an object")
                    else:
                        for key in ("column", "row", "width", "height"):
                            v = layout.get(key)
                            if v is not None and (not isinstance(v, int) or isinstance(v, bool)):
                                errors.append(f"{cp}.layout.{key}: expected an integer")
                ctype = chart.get("chartType")
                if ctype not in CHART_TYPES:
                    warnings.append(f"{cp}: chartType {ctype!r} is not one of {sorted(CHART_TYPES)}")
                if chart.get("label") in labels:
                    warnings.append(f"{cp}: label {chart.get('label')!r} repeats in this dashboard")
                labels.add(chart.get("label"))
                if ctype in ("text", "event"):
                    continue
                query = parse_program_text(chart.get("programText") if isinstance(chart.get("programText"), str) else "")
                if "parseError" in query:
                    errors.append(f"{cp}: {query['parseError']}")
                    continue
                for key in query.get("ignoredFilters", []):
                    warnings.append(f"{cp}: filter on {key!r} cannot be previewed locally")
    return errors, warnings


# ---------------------------------------------------------------------------
# A test signal over OTLP/HTTP JSON.


def _attr(key, value):
    if isinstance(value, bool):
        return {"key": key, "value": {"boolValue": value}}
    if isinstance(value, int):
        return {"key": key, "value": {"intValue": str(value)}}
    return {"key": key, "value": {"stringValue": str(value)}}


def test_payloads(service, now_ns=None, trace_id=None, span_id=None):
    """One span, one log record in it and one gauge point, as OTLP/JSON."""
    now_ns = now_ns or time.time_ns()
    trace_id = trace_id or secrets.token_hex(16)
    span_id = span_id or secrets.token_hex(8)
    resource = {"attributes": [_attr("service.name", service), _attr("telemetry.sdk.language", "python")]}
    scope = {"name": "kelvra_api.send-test", "version": "1"}
    traces = {"resourceSpans": [{"resource": resource, "scopeSpans": [{"scope": scope, "spans": [{
        "traceId": trace_id, "spanId": span_id, "name": "kelvra send-test", "kind": 1,
        "startTimeUnixNano": str(now_ns - 5_000_000), "endTimeUnixNano": str(now_ns),
        "attributes": [_attr("test.run", True)], "status": {}}]}]}]}
    logs = {"resourceLogs": [{"resource": resource, "scopeLogs": [{"scope": scope, "logRecords": [{
        "timeUnixNano": str(now_ns), "observedTimeUnixNano": str(now_ns), "severityNumber": 9,
        "severityText": "INFO", "body": {"stringValue": "kelvra send-test log record"},
        "traceId": trace_id, "spanId": span_id, "attributes": []}]}]}]}
    metrics = {"resourceMetrics": [{"resource": resource, "scopeMetrics": [{"scope": scope, "metrics": [{
        "name": "kelvra.send_test.value", "unit": "1", "description": "kelvra send-test gauge",
        "gauge": {"dataPoints": [{"timeUnixNano": str(now_ns), "asDouble": 1.0, "attributes": []}]}}]}]}]}
    return trace_id, {"traces": traces, "logs": logs, "metrics": metrics}


def send_test(client, otlp_http, service, signals, attempts=50, interval=0.2):
    """Sends the test signals and waits (in this process, whose data kelvra
    keeps only while it runs) until kelvra shows them."""
    trace_id, payloads = test_payloads(service)
    for signal in signals:
        status, answer = http_request(f"{otlp_http.rstrip('/')}/v1/{signal}", method="POST", body=payloads[signal])
        if status != 200:
            raise KelvraError(f"POST /v1/{signal} answered {status}: {_describe_error(answer)}")
    seen = {}
    for _ in range(attempts):
        if "traces" in signals and "traces" not in seen:
            if client.get("/api/query/traces", {"traceId": trace_id, "limit": 1}):
                seen["traces"] = True
        if "logs" in signals and "logs" not in seen:
            if client.get("/api/query/logs", {"traceId": trace_id, "limit": 1}):
                seen["logs"] = True
        if "metrics" in signals and "metrics" not in seen:
            if client.get("/api/query/metrics", {"metricName": "kelvra.send_test.value", "serviceName": service}):
                seen["metrics"] = True
        if len(seen) == len(signals):
            break
        time.sleep(interval)
    return {"service": service, "traceId": trace_id, "otlpHttp": otlp_http,
            "arrived": {s: bool(seen.get(s)) for s in signals}}


# ---------------------------------------------------------------------------
# Command line


def _print(value, compact):
    if isinstance(value, str):
        print(value)
    else:
        print(json.dumps(value, indent=None if compact else 2, ensure_ascii=False))


def build_parser():
    parser = argparse.ArgumentParser(
        prog="kelvra_api.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--url", help="kelvra's base URL (default: $KELVRA_URL, the state file, http://127.0.0.1:3000)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds per request (default 30)")
    parser.add_argument("--compact", action="store_true", help="print JSON on one line")
    sub = parser.add_subparsers(dest="command", required=True, metavar="command")

    sub.add_parser("health", help="kelvra's identity and endpoints")
    sub.add_parser("status", help="store statistics and per-service statistics")

    p = sub.add_parser("traces", help="trace summaries, newest first")
    p.add_argument("--service")
    p.add_argument("--status", choices=["error", "mixed", "ok", "unset"])
    p.add_argument("--root-span", help="root span name")
    p.add_argument("--min-duration-ms", type=float)
    p.add_argument("--query", help="free text")
    p.add_argument("--limit", type=int, default=20)

    p = sub.add_parser("trace", help="one trace with every span")
    p.add_argument("trace_id")
    p.add_argument("--event-limit", type=int, default=12)

    p = sub.add_parser("metrics", help="metric groups")
    p.add_argument("--name")
    p.add_argument("--service")
    p.add_argument("--type", choices=["sum", "gauge", "histogram", "summary", "exponential_histogram"])
    p.add_argument("--limit", type=int, default=50)

    p = sub.add_parser("logs", help="log records, newest first")
    p.add_argument("--service")
    p.add_argument("--severity", help="severity text, e.g. ERROR")
    p.add_argument("--body", help="substring of the body")
    p.add_argument("--trace-id")
    p.add_argument("--limit", type=int, default=50)

    p = sub.add_parser("validate", help="semantic-convention analysis of the telemetry held")
    p.add_argument("--freshness", choices=["auto", "fresh_required", "latest_ok"], default="auto")
    p.add_argument("--service")
    p.add_argument("--signal-type", choices=["resource", "span", "span_event", "metric", "log"])
    p.add_argument("--severity", choices=["violation", "improvement", "information"])
    p.add_argument("--rule-id")
    p.add_argument("--limit", type=int, default=50)
    p.add_argument("--wait", type=int, default=90, help="seconds to wait for a run (5 to 300)")

    sub.add_parser("validation-status", help="whether a validation result exists and is fresh")
    sub.add_parser("audit-score", help="score of .observe/otel-audit.json as kelvra reads it")
    sub.add_parser("dashboards-preview", help="preview of .observe/dashboards.preview.json")

    p = sub.add_parser("lint-dashboards", help="check a dashboard preview spec offline")
    p.add_argument("path", nargs="?", default=os.path.join(".observe", "dashboards.preview.json"))

    p = sub.add_parser("parse-chart", help="what the preview reads from one chart program text")
    p.add_argument("program_text")

    p = sub.add_parser("send-test", help="send a test span, log and gauge, and wait until kelvra shows them")
    p.add_argument("--service", default="kelvra-send-test")
    p.add_argument("--signals", default="traces,logs,metrics", help="comma-separated: traces, logs, metrics")
    p.add_argument("--otlp-http", help="OTLP/HTTP base URL (default: from /api/health)")

    p = sub.add_parser("clear", help="delete all telemetry and validation results")
    p.add_argument("--yes", action="store_true", help="required: confirms the deletion")
    return parser


def run(argv=None):
    args = build_parser().parse_args(argv)
    if args.command == "lint-dashboards":
        try:
            with open(args.path, "rb") as handle:
                raw = handle.read(4 * 1024 * 1024 + 1)
        except OSError as err:
            raise KelvraError(f"cannot read {args.path}: {err.strerror or err}")
        if len(raw) > 4 * 1024 * 1024:
            raise KelvraError(f"{args.path} is larger than 4 MiB; kelvra will not read it")
        try:
            spec = json.loads(raw.decode("utf-8"))
        except (ValueError, UnicodeDecodeError) as err:
            raise KelvraError(f"{args.path} is not valid JSON: {err}")
        errors, warnings = lint_dashboard_spec(spec)
        _print({"path": args.path, "ok": not errors, "errors": errors, "warnings": warnings}, args.compact)
        return 0 if not errors else 1
    if args.command == "parse-chart":
        _print(parse_program_text(args.program_text), args.compact)
        return 0

    client = Client(resolve_base_url(args.url), timeout=args.timeout)
    cmd = args.command
    if cmd == "health":
        result = client.health()
    elif cmd == "status":
        result = {"stats": client.get("/api/query/stats"), "services": client.get("/api/query/stats/services")}
    elif cmd == "traces":
        result = client.get("/api/query/traces", {
            "serviceName": args.service, "status": args.status, "rootSpanName": args.root_span,
            "minDurationMs": args.min_duration_ms, "query": args.query, "limit": args.limit})
    elif cmd == "trace":
        result = client.get(f"/api/query/traces/{urllib.parse.quote(args.trace_id, safe='')}",
                            {"eventLimit": args.event_limit})
    elif cmd == "metrics":
        result = client.get("/api/query/metrics", {
            "metricName": args.name, "serviceName": args.service, "type": args.type, "limit": args.limit})
    elif cmd == "logs":
        result = client.get("/api/query/logs", {
            "serviceName": args.service, "severityText": args.severity, "body": args.body,
            "traceId": args.trace_id, "limit": args.limit})
    elif cmd == "validate":
        body = {"freshness": args.freshness, "limit": args.limit, "timeoutSeconds": args.wait}
        for key, value in (("serviceName", args.service), ("signalType", args.signal_type),
                           ("severity", args.severity), ("ruleId", args.rule_id)):
            if value:
                body[key] = value
        client.timeout = max(client.timeout, args.wait + 10)
        result = client.post("/api/validation/analyze", body)
    elif cmd == "validation-status":
        result = client.get("/api/query/validation/summary")
    elif cmd == "audit-score":
        result = client.get("/api/audit/score")
    elif cmd == "dashboards-preview":
        result = client.get("/api/dashboards/preview")
    elif cmd == "send-test":
        signals = [s.strip() for s in args.signals.split(",") if s.strip()]
        unknown = [s for s in signals if s not in ("traces", "logs", "metrics")]
        if unknown or not signals:
            raise KelvraError(f"--signals takes traces, logs and metrics, not {', '.join(unknown) or 'nothing'}")
        otlp = args.otlp_http or client.health().get("endpoints", {}).get("otlpHttp") or "http://127.0.0.1:4318"
        result = send_test(client, otlp, args.service, signals)
        _print(result, args.compact)
        return 0 if all(result["arrived"].values()) else 2
    elif cmd == "clear":
        if not args.yes:
            raise KelvraError("clear deletes all telemetry and validation results; add --yes to confirm")
        result = client.delete("/api/data")
    else:  # pragma: no cover - argparse refuses unknown commands
        raise KelvraError(f"unknown command {cmd}")
    _print(result, args.compact)
    return 0


def main(argv=None):
    try:
        return run(argv)
    except KelvraError as err:
        print(f"kelvra_api.py: {err}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
