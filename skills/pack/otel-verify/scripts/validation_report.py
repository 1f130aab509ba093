#!/usr/bin/env python3
"""Asks the running kelvra to validate the telemetry it holds against the
OpenTelemetry semantic conventions and prints the issues by severity
(standard library only).

Usage:
  python3 validation_report.py --service checkout
  python3 validation_report.py --service checkout --fresh --fail-on improvement
  python3 validation_report.py --json

--fresh runs a new check now (after a fix, once the service sent new
telemetry); without it a retained result is reused when there is one.
Exit status: 0 nothing at or above --fail-on (default: violation), 3 issues at
or above it, 1 validation could not be done.
"""

import argparse
import json
import os
import sys
import urllib.error
import urllib.request

DEFAULT_BASE = "http://127.0.0.1:3000"
SEVERITIES = ("violation", "improvement", "information")
RANK = {"violation": 3, "improvement": 2, "information": 1}
MAX_BODY = 32 * 1024 * 1024


class ValidationError(Exception):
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


def analyze(base, body, timeout):
    request = urllib.request.Request(base + "/api/validation/analyze", data=json.dumps(body).encode("utf-8"),
                                     method="POST", headers={"Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=timeout) as response:
            raw = response.read(MAX_BODY + 1)
    except urllib.error.HTTPError as err:
        raw = err.read(MAX_BODY + 1)
        try:
            payload = json.loads(raw.decode("utf-8"))
        except ValueError:
            payload = {"error": raw.decode("utf-8", "replace").strip()}
        message = payload.get("error", f"HTTP {err.code}") if isinstance(payload, dict) else str(payload)
        action = payload.get("nextAction") if isinstance(payload, dict) else None
        if isinstance(action, dict) and action.get("path"):
            message += f" (next: {action.get('method', 'GET')} {action['path']})"
        raise ValidationError(message) from None
    except (urllib.error.URLError, OSError) as err:
        raise ValidationError(f"cannot reach kelvra at {base}: {getattr(err, 'reason', err)}") from None
    if len(raw) > MAX_BODY:
        raise ValidationError("the analysis is too large")
    try:
        return json.loads(raw.decode("utf-8"))
    except ValueError:
        raise ValidationError("kelvra's answer is not JSON") from None


def worst(analysis):
    issues = analysis.get("issues") or []
    return max((RANK.get(i.get("severity"), 0) for i in issues), default=0)


def to_text(analysis):
    summary = analysis.get("summary") or {}
    lines = [f"basis: {analysis.get('analysisBasis', '?')}"]
    if analysis.get("analysisMessage"):
        lines.append(analysis["analysisMessage"])
    lines.append(f"entities checked: {summary.get('totalEntities', 0)}, advisories: "
                 f"{summary.get('totalAdvisories', 0)}, without advice: {summary.get('noAdviceCount', 0)}")
    issues = analysis.get("issues") or []
    if not issues:
        lines.append("no issues")
    for severity in SEVERITIES:
        group = [i for i in issues if i.get("severity") == severity]
        if not group:
            continue
        lines.append(f"\n{severity.upper()} ({len(group)})")
        for issue in sorted(group, key=lambda i: -(i.get("count") or 0)):
            where = " ".join(x for x in (issue.get("serviceName"), issue.get("signalType"), issue.get("targetLabel"))
                             if x)
            lines.append(f"  - {issue.get('message', '')}  [{where}] x{issue.get('count', 0)}")
            rules = sorted({f.get("ruleId") for f in issue.get("findings") or [] if f.get("ruleId")})
            if rules:
                lines.append(f"    rule: {', '.join(rules)}")
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="validation_report.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", help="only this service.name")
    parser.add_argument("--severity", choices=SEVERITIES, help="only this severity")
    parser.add_argument("--signal-type", choices=("resource", "span", "span_event", "metric", "log"))
    parser.add_argument("--fresh", action="store_true", help="run a new check now")
    parser.add_argument("--latest", action="store_true", help="never run; use the retained result")
    parser.add_argument("--limit", type=int, default=200, help="findings to fetch (default 200)")
    parser.add_argument("--timeout", type=int, default=90, help="seconds to wait for a check (5 to 300)")
    parser.add_argument("--fail-on", choices=SEVERITIES + ("never",), default="violation")
    parser.add_argument("--url", help="kelvra's base URL")
    parser.add_argument("--json", action="store_true", help="print kelvra's analysis as JSON")
    args = parser.parse_args(argv)
    if args.fresh and args.latest:
        print("validation_report.py: --fresh and --latest exclude each other", file=sys.stderr)
        return 1
    timeout = min(300, max(5, args.timeout))
    body = {"freshness": "fresh_required" if args.fresh else ("latest_ok" if args.latest else "auto"),
            "timeoutSeconds": timeout, "limit": max(1, args.limit)}
    for key, value in (("serviceName", args.service), ("severity", args.severity),
                       ("signalType", args.signal_type)):
        if value:
            body[key] = value
    try:
        analysis = analyze(base_url(args.url), body, timeout + 15)
    except ValidationError as err:
        print(f"validation_report.py: {err}", file=sys.stderr)
        return 1
    sys.stdout.write(json.dumps(analysis, indent=2) + "\n" if args.json else to_text(analysis))
    if args.fail_on != "never" and worst(analysis) >= RANK[args.fail_on]:
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
