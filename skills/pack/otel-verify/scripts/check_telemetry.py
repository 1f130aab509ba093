#!/usr/bin/env python3
"""Checks whether a service's traces, metrics and logs arrive in the running
kelvra, and points out common problems in what arrived (standard library only).

Usage:
  python3 check_telemetry.py --service checkout
  python3 check_telemetry.py --service checkout --wait 60 --signals traces,metrics
  python3 check_telemetry.py --service checkout --json

With --wait it asks again every --interval seconds until every requested signal
has arrived or the time is up. Exit status: 0 all requested signals arrived,
2 some did not, 1 kelvra could not be asked.
kelvra is found at --url, $KELVRA_URL, the baseUrl in ~/.kelvra/shared-ondrel.json,
or http://127.0.0.1:3000.
"""

import argparse
import json
import os
import re
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_BASE = "http://127.0.0.1:3000"
SIGNALS = ("traces", "metrics", "logs")
MAX_BODY = 32 * 1024 * 1024
_ID_LIKE = re.compile(r"/\d{2,}(?:/|$)|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-|\b[0-9a-f]{24,}\b|@", re.I)


class CheckError(Exception):
    pass


def base_url(explicit=None, environ=None):
    environ = os.environ if environ is None else environ
    for candidate in (explicit, environ.get("KELVRA_URL")):
        if candidate and candidate.strip():
            return candidate.strip().rstrip("/")
    try:
        with open(os.path.expanduser(os.path.join("~", ".kelvra", "shared-ondrel.json")), encoding="utf-8") as f:
            state = json.loads(f.read(65536))
        if isinstance(state, dict) and isinstance(state.get("baseUrl"), str) and state["baseUrl"].strip():
            return state["baseUrl"].strip().rstrip("/")
    except (OSError, ValueError):
        pass
    return DEFAULT_BASE


def get_json(base, path, params=None, timeout=20.0):
    url = base + path
    if params:
        url += "?" + urllib.parse.urlencode(params)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(url, timeout=timeout) as response:
            raw = response.read(MAX_BODY + 1)
    except urllib.error.HTTPError as err:
        raise CheckError(f"GET {path} answered {err.code}") from None
    except (urllib.error.URLError, OSError) as err:
        raise CheckError(f"cannot reach kelvra at {base}: {getattr(err, 'reason', err)}") from None
    if len(raw) > MAX_BODY:
        raise CheckError(f"GET {path}: answer too large")
    try:
        return json.loads(raw.decode("utf-8"))
    except ValueError:
        raise CheckError(f"GET {path}: not JSON; is {base} kelvra?") from None


def collect(base, service):
    """What kelvra holds for the service right now."""
    traces = get_json(base, "/api/query/traces", {"serviceName": service, "limit": 200}) or []
    metrics = get_json(base, "/api/query/metrics", {"serviceName": service, "limit": 500}) or []
    logs = get_json(base, "/api/query/logs", {"serviceName": service, "limit": 500}) or []
    stats = get_json(base, "/api/query/stats") or {}
    return {"traces": traces, "metrics": metrics, "logs": logs,
            "services": sorted(stats.get("serviceNames") or [])}


def assess(service, held, signals):
    """A report: per-signal facts, arrival, and warnings about quality."""
    traces, metrics, logs = held["traces"], held["metrics"], held["logs"]
    warnings = []

    roots = {}
    for t in traces:
        roots[t.get("rootSpanName", "")] = roots.get(t.get("rootSpanName", ""), 0) + 1
    statuses = {}
    for t in traces:
        statuses[t.get("status", "")] = statuses.get(t.get("status", ""), 0) + 1
    single = sum(1 for t in traces if t.get("spanCount") == 1)
    for name in roots:
        if _ID_LIKE.search(name or ""):
            warnings.append(f"span name {name!r} looks like it holds an id or address: use a template")
    if traces and single == len(traces) and len(traces) >= 5:
        warnings.append("every trace has a single span: outgoing calls are not instrumented or context is lost")
    kinds = {p.get("kind") for t in traces for p in (t.get("spans") or [])}
    if len(traces) >= 3 and "SERVER" not in kinds and "CONSUMER" not in kinds:
        warnings.append("no SERVER or CONSUMER span in the recent traces: is the server instrumentation loaded?")

    metric_rows = []
    for g in metrics:
        metric_rows.append({"name": g.get("name"), "type": g.get("type"), "unit": g.get("unit"),
                            "seriesCount": g.get("seriesCount"), "dataPointCount": g.get("dataPointCount")})
        name, unit = g.get("name") or "", g.get("unit") or ""
        if "duration" in name and unit not in ("s", ""):
            warnings.append(f"metric {name} has unit {unit!r}: durations are recorded in seconds (s)")
        if "duration" in name and g.get("type") not in ("histogram", "exponential_histogram"):
            warnings.append(f"metric {name} is a {g.get('type')}: durations belong in a histogram")
        if (g.get("seriesCount") or 0) > 100:
            warnings.append(f"metric {name} has {g.get('seriesCount')} series: an attribute is unbounded")
        if not unit:
            warnings.append(f"metric {name} has no unit")

    with_trace = sum(1 for r in logs if r.get("traceId"))
    severities = {}
    for r in logs:
        severities[r.get("severityText") or "?"] = severities.get(r.get("severityText") or "?", 0) + 1
    if logs and traces and with_trace == 0:
        warnings.append("no log record carries a traceId: add the logging bridge/appender")

    arrived = {"traces": bool(traces), "metrics": bool(metrics), "logs": bool(logs)}
    report = {
        "service": service,
        "arrived": {s: arrived[s] for s in signals},
        "traces": {"count": len(traces), "statuses": statuses, "singleSpanTraces": single,
                   "rootSpans": dict(sorted(roots.items(), key=lambda kv: -kv[1])[:15])},
        "metrics": metric_rows[:100],
        "logs": {"count": len(logs), "withTraceId": with_trace, "severities": severities},
        "warnings": warnings,
    }
    if not any(arrived.values()):
        report["servicesInKelvra"] = held["services"]
        similar = [s for s in held["services"] if service.lower() in s.lower() or s.startswith("unknown_service")]
        if similar:
            report["hint"] = f"kelvra holds telemetry from {', '.join(similar)}: is OTEL_SERVICE_NAME set as expected?"
    return report


def to_text(report):
    lines = [f"service {report['service']}"]
    for signal, ok in report["arrived"].items():
        lines.append(f"  {signal:8} {'arrived' if ok else 'MISSING'}")
    t = report["traces"]
    if t["count"]:
        lines.append(f"traces: {t['count']} (statuses {t['statuses']}), root spans:")
        lines += [f"  {n}  x{c}" for n, c in t["rootSpans"].items()]
    if report["metrics"]:
        lines.append("metrics:")
        lines += [f"  {m['name']}  {m['type']}  unit={m['unit'] or '-'}  series={m['seriesCount']}"
                  for m in report["metrics"]]
    lg = report["logs"]
    if lg["count"]:
        lines.append(f"logs: {lg['count']} ({lg['withTraceId']} with traceId), severities {lg['severities']}")
    for w in report["warnings"]:
        lines.append(f"warning: {w}")
    if "servicesInKelvra" in report:
        lines.append(f"services kelvra holds: {', '.join(report['servicesInKelvra']) or 'none'}")
    if "hint" in report:
        lines.append(f"hint: {report['hint']}")
    return "\n".join(lines) + "\n"


def main(argv=None, sleep=time.sleep, clock=time.monotonic):
    parser = argparse.ArgumentParser(prog="check_telemetry.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", required=True, help="service.name to look for")
    parser.add_argument("--signals", default="traces,metrics,logs", help="comma-separated: traces, metrics, logs")
    parser.add_argument("--wait", type=float, default=0, help="seconds to keep asking until everything arrived")
    parser.add_argument("--interval", type=float, default=2.0, help="seconds between questions (default 2)")
    parser.add_argument("--url", help="kelvra's base URL")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    args = parser.parse_args(argv)
    signals = [s.strip() for s in args.signals.split(",") if s.strip()]
    bad = [s for s in signals if s not in SIGNALS]
    if bad or not signals:
        print(f"check_telemetry.py: --signals takes traces, metrics and logs, not {', '.join(bad) or 'nothing'}",
              file=sys.stderr)
        return 1
    if not args.service.strip():
        print("check_telemetry.py: --service must not be empty", file=sys.stderr)
        return 1
    base = base_url(args.url)
    deadline = clock() + max(0.0, args.wait)
    try:
        while True:
            report = assess(args.service.strip(), collect(base, args.service.strip()), signals)
            if all(report["arrived"].values()) or clock() >= deadline:
                break
            sleep(max(0.2, args.interval))
    except CheckError as err:
        print(f"check_telemetry.py: {err}", file=sys.stderr)
        return 1
    sys.stdout.write(json.dumps(report, indent=2) + "\n" if args.json else to_text(report))
    return 0 if all(report["arrived"].values()) else 2


if __name__ == "__main__":
    sys.exit(main())
