#!/usr/bin/env python3
"""Creates, checks, scores and renders the instrumentation audit report that
kelvra reads from .observe/otel-audit.json (standard library only).

Commands:
  init      write a draft report (from an audit_inventory.py file when given)
  validate  check the report exactly as kelvra does; exit 1 when kelvra would refuse it
  score     print the score and breakdown kelvra will show
  render    write the HTML rendering (.observe/otel.html beside the report)
  finalize  stamp the current git commit and time, validate, render, print the score

Examples:
  python3 audit_report.py init --service checkout --inventory .observe/otel-inventory.json
  python3 audit_report.py validate
  python3 audit_report.py finalize

Paths default to .observe/otel-audit.json under --workspace (default: the
current folder). Files are replaced atomically (temporary file and rename).
"""

import argparse
import datetime
import html
import json
import os
import re
import subprocess
import sys
import tempfile

REPORT_NAME = os.path.join(".observe", "otel-audit.json")
HTML_NAME = "otel.html"
MAX_REPORT_BYTES = 8 * 1024 * 1024
SCHEMA_VERSION = 2
STATUSES = ("Pass", "Partial", "Blocked")
UNRESOLVED = ("proposed", "approved", "in_progress")
SEVERITY_COST = {"critical": 8, "high": 5, "medium": 3, "low": 1, "info": 0}
SEVERITY_ORDER = ["critical", "high", "medium", "low", "info"]
FINDING_STATUSES = ("proposed", "approved", "in_progress", "done", "rejected")
READINESS_VALUE = {"covered": 1.0, "partial": 0.5}
DEFAULT_READINESS = ["Request health", "Dependencies", "Error diagnosis", "Saturation", "Business outcome",
                     "Release tracking"]
_HEX_COMMIT = re.compile(r"^[0-9a-fA-F]{7,64}$")


class ReportError(Exception):
    """A problem with the report or the command line, for one clear line."""


# ---------------------------------------------------------------------------
# Files


def write_atomic(path, text):
    """Writes through a temporary file beside `path` and a rename (mode 0644)."""
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".tmp-", dir=folder)
    try:
        os.fchmod(fd, 0o644)
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            handle.write(text)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def load_report(path):
    try:
        with open(path, "rb") as handle:
            raw = handle.read(MAX_REPORT_BYTES + 1)
    except FileNotFoundError:
        raise ReportError(f"no report at {path}; run `audit_report.py init` first") from None
    except OSError as err:
        raise ReportError(f"cannot read {path}: {err.strerror or err}") from None
    if len(raw) > MAX_REPORT_BYTES:
        raise ReportError(f"{path} is larger than {MAX_REPORT_BYTES} bytes; kelvra will not read it")
    try:
        return json.loads(raw.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as err:
        raise ReportError(f"{path} is not valid JSON: {err}") from None


def git_commit(workspace):
    """HEAD of the workspace's git repository, or ''."""
    try:
        done = subprocess.run(["git", "-C", workspace, "rev-parse", "HEAD"], capture_output=True, text=True,
                              timeout=20, check=False)
    except (OSError, subprocess.SubprocessError):
        return ""
    commit = done.stdout.strip()
    return commit.lower() if done.returncode == 0 and _HEX_COMMIT.match(commit) else ""


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z")


# ---------------------------------------------------------------------------
# Checks: the member types kelvra decodes, then its usability rules, in its
# order. The first problem is what kelvra would show.


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def type_problems(report):
    problems = []

    def string(obj, key, path):
        v = obj.get(key)
        if v is not None and not isinstance(v, str):
            problems.append(f"{path}: expected a string")

    def listing(obj, key, path):
        v = obj.get(key)
        if v is not None and not isinstance(v, list):
            problems.append(f"{path}: expected a list")
            return []
        return v or []

    def obj_member(obj, key, path):
        v = obj.get(key)
        if v is not None and not isinstance(v, dict):
            problems.append(f"{path}: expected an object")
            return None
        return v

    if not isinstance(report, dict):
        return ["the report is not a JSON object"]
    v = report.get("schema_version")
    if v is not None and not _is_int(v):
        problems.append("schema_version: expected an integer")
    string(report, "kind", "kind")
    meta = obj_member(report, "meta", "meta")
    for key in ("audit_id", "service_name", "commit", "language", "framework", "date", "status"):
        if meta:
            string(meta, key, f"meta.{key}")
    for i, item in enumerate(listing(report, "summary", "summary")):
        if item is not None and not isinstance(item, str):
            problems.append(f"summary[{i}]: expected a string")
    for i, route in enumerate(listing(report, "routes", "routes")):
        if route is None:
            continue
        if not isinstance(route, dict):
            problems.append(f"routes[{i}]: expected an object")
            continue
        string(route, "method", f"routes[{i}].method")
        string(route, "path", f"routes[{i}].path")
    current = obj_member(report, "current_instrumentation", "current_instrumentation")
    if current:
        for key in ("spans", "metrics", "logs"):
            listing(current, key, f"current_instrumentation.{key}")
        rows = listing(current, "incident_readiness", "current_instrumentation.incident_readiness")
        for i, row in enumerate(rows):
            path = f"current_instrumentation.incident_readiness[{i}]"
            if row is None:
                continue
            if not isinstance(row, dict):
                problems.append(f"{path}: expected an object")
                continue
            string(row, "area", path + ".area")
            string(row, "status", path + ".status")
    for i, finding in enumerate(listing(report, "findings", "findings")):
        if finding is None:
            continue
        if not isinstance(finding, dict):
            problems.append(f"findings[{i}]: expected an object")
            continue
        for key in ("id", "title", "severity", "status", "area", "gap"):
            string(finding, key, f"findings[{i}].{key}")
    listing(report, "anti_patterns", "anti_patterns")
    for i, item in enumerate(listing(report, "recommendation", "recommendation")):
        if item is not None and not isinstance(item, str):
            problems.append(f"recommendation[{i}]: expected a string")
    return problems


def usability_problem(report):
    """kelvra's reason to refuse a well-typed report, or ''."""
    kind = report.get("kind") or ""
    if kind == "":
        return "missing kind"
    if kind != "otel-audit":
        return f"kind is {json.dumps(kind)}, not \"otel-audit\""
    version = report.get("schema_version") or 0
    if version <= 0:
        return "missing schema_version"
    if version > SCHEMA_VERSION:
        return f"unsupported schema_version {version} (expected {SCHEMA_VERSION} or lower)"
    meta = report.get("meta") or {}
    if not (meta.get("service_name") or "").strip():
        return "missing meta.service_name"
    status = meta.get("status") or ""
    if status.strip() not in STATUSES:
        return f"meta.status is {json.dumps(status)}, expected Pass, Partial, or Blocked"
    if "current_instrumentation" not in report:
        return "missing current_instrumentation"
    if "findings" not in report:
        return "missing findings"
    return ""


def advice(report):
    """Things kelvra accepts but a careful audit would not."""
    notes = []
    meta = report.get("meta") or {}
    commit = (meta.get("commit") or "").strip()
    if not commit:
        notes.append("meta.commit is empty: kelvra cannot tell whether the report matches the code (run finalize)")
    elif not _HEX_COMMIT.match(commit):
        notes.append("meta.commit is not a git commit (7 to 64 hexadecimal digits)")
    if not (meta.get("date") or "").strip():
        notes.append("meta.date is empty")
    current = report.get("current_instrumentation") or {}
    if not current.get("incident_readiness"):
        notes.append("no incident_readiness rows: the score leaves readiness out")
    for i, row in enumerate(current.get("incident_readiness") or []):
        if isinstance(row, dict) and (row.get("status") or "").strip().lower() not in ("covered", "partial",
                                                                                         "missing"):
            notes.append(f"incident_readiness[{i}].status should be covered, partial or missing")
    ids = set()
    for i, f in enumerate(report.get("findings") or []):
        if not isinstance(f, dict):
            continue
        if (f.get("severity") or "").strip().lower() not in SEVERITY_COST:
            notes.append(f"findings[{i}].severity should be one of {', '.join(SEVERITY_ORDER)} (counts as medium)")
        if (f.get("status") or "").strip().lower() not in FINDING_STATUSES:
            notes.append(f"findings[{i}].status should be one of {', '.join(FINDING_STATUSES)}")
        fid = (f.get("id") or "").strip()
        if not fid:
            notes.append(f"findings[{i}] has no id")
        elif fid in ids:
            notes.append(f"findings[{i}].id {fid!r} repeats")
        ids.add(fid)
        if not (f.get("title") or "").strip():
            notes.append(f"findings[{i}] has no title")
    return notes


def check(report):
    """(errors, advice): errors mean kelvra shows no score."""
    problems = type_problems(report)
    if problems:
        return problems, []
    reason = usability_problem(report)
    if reason:
        return [f"not a usable $otel-audit report: {reason}"], []
    return [], advice(report)


# ---------------------------------------------------------------------------
# Score, as kelvra computes it.


def _round2(value):
    return int(value * 100 + 0.5) / 100


def unresolved_gaps(findings):
    gaps = []
    for f in findings or []:
        if not isinstance(f, dict) or (f.get("status") or "").strip().lower() not in UNRESOLVED:
            continue
        fid = (f.get("id") or "").strip()
        text = (f.get("title") or "").strip() or (f.get("gap") or "").strip() or fid
        if not text:
            continue
        gaps.append(f"{fid} \u2014 {text}" if fid else text)
    return gaps


def anti_pattern_texts(items):
    texts = []
    for item in items or []:
        if isinstance(item, str) and item.strip():
            texts.append(item.strip())
        elif isinstance(item, dict):
            for key in ("title", "issue", "description", "detail", "name"):
                v = item.get(key)
                if isinstance(v, str) and v.strip():
                    texts.append(v.strip())
                    break
    return texts


def score(report):
    current = report.get("current_instrumentation") or {}
    present = {k: bool(current.get(k)) for k in ("spans", "metrics", "logs")}
    components = []
    for key, label in (("spans", "Spans"), ("metrics", "Metrics"), ("logs", "Logs")):
        components.append({"label": label, "earned": 15 if present[key] else 0, "max": 15,
                           "detail": "present" if present[key] else "none detected"})
    coverage = sum(c["earned"] for c in components)
    coverage_max = 45
    rows = [r for r in current.get("incident_readiness") or [] if r is not None]
    if rows:
        fractions = [READINESS_VALUE.get(((r.get("status") if isinstance(r, dict) else "") or "").strip().lower(), 0.0)
                     for r in rows]
        earned = sum(fractions) * 25 / len(fractions)
        full = sum(1 for f in fractions if f == 1.0)
        components.append({"label": "Incident readiness", "earned": earned, "max": 25,
                           "detail": f"{full} {'area' if full == 1 else 'areas'} covered of {len(rows)}"})
        coverage += earned
        coverage_max = 70
    gaps = unresolved_gaps(report.get("findings"))
    cost = 0
    for f in report.get("findings") or []:
        if isinstance(f, dict) and (f.get("status") or "").strip().lower() in UNRESOLVED:
            cost += SEVERITY_COST.get((f.get("severity") or "").strip().lower(), 3)
    findings_earned = min(20, max(0, 20 - cost))
    components.append({"label": "Findings", "earned": findings_earned, "max": 20, "detail": f"{len(gaps)} unresolved"})
    anti = anti_pattern_texts(report.get("anti_patterns"))
    anti_earned = min(10, max(0, 10 - 5 * len(anti)))
    components.append({"label": "Anti-patterns", "earned": anti_earned, "max": 10,
                       "detail": f"{len(anti)} {'anti-pattern' if len(anti) == 1 else 'anti-patterns'}"})
    total = int(0.5 + (coverage + findings_earned + anti_earned) * 100 / (coverage_max + 30))
    for c in components:
        c["earned"] = _round2(c["earned"])
    return {
        "score": total,
        "breakdown": {"coverage": _round2(coverage), "coverageMax": coverage_max,
                      "quality": _round2(findings_earned + anti_earned), "qualityMax": 30,
                      "components": components},
        "gaps": gaps,
        "antiPatterns": anti,
        "recommendations": list(report.get("recommendation") or []),
    }


# ---------------------------------------------------------------------------
# Draft


def draft_report(service, workspace, inventory=None):
    inventory = inventory or {}
    language = inventory.get("primary_language") or ""
    frameworks = inventory.get("frameworks") or []
    routes = [{"method": r.get("method", ""), "path": r.get("path", "")}
              for r in inventory.get("routes") or [] if isinstance(r, dict)]
    otel = inventory.get("otel_packages") or []
    summary = []
    if language:
        summary.append(f"{language} service" + (f" using {', '.join(frameworks)}" if frameworks else ""))
    summary.append(f"OpenTelemetry packages declared: {', '.join(otel)}" if otel
                   else "No OpenTelemetry packages declared")
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%d%H%M%S")
    return {
        "schema_version": SCHEMA_VERSION,
        "kind": "otel-audit",
        "meta": {
            "audit_id": f"audit-{stamp}-{re.sub(r'[^a-z0-9]+', '-', service.lower()).strip('-') or 'service'}",
            "service_name": service,
            "commit": git_commit(workspace),
            "language": language,
            "framework": ", ".join(frameworks),
            "date": now_rfc3339(),
            "status": "Partial",
        },
        "summary": summary,
        "routes": routes,
        "current_instrumentation": {
            "spans": [],
            "metrics": [],
            "logs": [],
            "incident_readiness": [{"area": area, "status": "missing"} for area in DEFAULT_READINESS],
        },
        "findings": [],
        "anti_patterns": [],
        "recommendation": [],
    }


# ---------------------------------------------------------------------------
# HTML

_CSS = """
body{font:14px/1.5 system-ui,-apple-system,Segoe UI,sans-serif;margin:0;color:#1c2430;background:#f6f7f9}
main{max-width:980px;margin:0 auto;padding:24px}
h1{font-size:22px;margin:0 0 4px}h2{font-size:16px;margin:28px 0 8px;border-bottom:1px solid #d8dde4;padding-bottom:4px}
.meta{color:#5b6675}.score{font-size:40px;font-weight:700}.pill{display:inline-block;padding:1px 8px;border-radius:10px;
font-size:12px;font-weight:600;background:#e4e8ee}.Pass{background:#d4f2dc}.Partial{background:#fdf0c8}.Blocked{background:#f9d6d6}
.critical,.high{color:#a61b1b;font-weight:600}.medium{color:#8a5a00}.low,.info{color:#5b6675}
table{border-collapse:collapse;width:100%;background:#fff}th,td{text-align:left;padding:6px 8px;border-bottom:1px solid #e4e8ee;
vertical-align:top}th{background:#eef1f5;font-weight:600}ul{margin:4px 0 0 18px;padding:0}
.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:12px}.card{background:#fff;border:1px solid #e4e8ee;border-radius:6px;
padding:10px 12px}code{font-family:ui-monospace,monospace;font-size:12px}
"""


def _e(value):
    return html.escape(str(value), quote=True)


def _item_text(item):
    if isinstance(item, str):
        return item
    if isinstance(item, dict):
        return "; ".join(f"{k}: {v}" for k, v in item.items())
    return json.dumps(item)


def _list(items, empty="none"):
    items = [i for i in items or [] if i is not None]
    if not items:
        return f'<p class="meta">{_e(empty)}</p>'
    return "<ul>" + "".join(f"<li>{_e(_item_text(i))}</li>" for i in items) + "</ul>"


def render_html(report):
    meta = report.get("meta") or {}
    result = score(report)
    current = report.get("current_instrumentation") or {}
    status = (meta.get("status") or "").strip()
    parts = [
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">",
        f"<title>Instrumentation audit: {_e(meta.get('service_name', ''))}</title>",
        f"<style>{_CSS}</style></head><body><main>",
        f"<h1>Instrumentation audit: {_e(meta.get('service_name', ''))}</h1>",
        f"<p class=\"meta\"><span class=\"pill {_e(status)}\">{_e(status)}</span> "
        f"{_e(meta.get('language', ''))} {_e(meta.get('framework', ''))} &middot; "
        f"commit <code>{_e((meta.get('commit') or 'unknown')[:12])}</code> &middot; {_e(meta.get('date', ''))}</p>",
        f"<p><span class=\"score\">{result['score']}</span> / 100</p>",
        "<h2>Summary</h2>", _list(report.get("summary")),
        "<h2>Score</h2><table><tr><th>Component</th><th>Earned</th><th>Detail</th></tr>",
    ]
    for c in result["breakdown"]["components"]:
        parts.append(f"<tr><td>{_e(c['label'])}</td><td>{_e(c['earned'])} / {_e(c['max'])}</td>"
                     f"<td>{_e(c['detail'])}</td></tr>")
    parts.append("</table><h2>Current instrumentation</h2><div class=\"grid\">")
    for key, label in (("spans", "Traces"), ("metrics", "Metrics"), ("logs", "Logs")):
        parts.append(f"<div class=\"card\"><strong>{label}</strong>{_list(current.get(key), 'none detected')}</div>")
    parts.append("</div>")
    rows = [r for r in current.get("incident_readiness") or [] if isinstance(r, dict)]
    if rows:
        parts.append("<h2>Incident readiness</h2><table><tr><th>Area</th><th>Status</th></tr>")
        for r in rows:
            parts.append(f"<tr><td>{_e(r.get('area', ''))}</td><td>{_e(r.get('status', ''))}</td></tr>")
        parts.append("</table>")
    findings = [f for f in report.get("findings") or [] if isinstance(f, dict)]
    order = {s: i for i, s in enumerate(SEVERITY_ORDER)}
    findings.sort(key=lambda f: (order.get((f.get("severity") or "").lower(), 2), f.get("id") or ""))
    parts.append("<h2>Findings</h2>")
    if findings:
        parts.append("<table><tr><th>Id</th><th>Severity</th><th>Status</th><th>Area</th><th>Finding</th></tr>")
        for f in findings:
            sev = (f.get("severity") or "").lower()
            parts.append(
                f"<tr><td>{_e(f.get('id', ''))}</td><td class=\"{_e(sev)}\">{_e(sev)}</td>"
                f"<td>{_e(f.get('status', ''))}</td><td>{_e(f.get('area', ''))}</td>"
                f"<td><strong>{_e(f.get('title', ''))}</strong><br>{_e(f.get('gap', ''))}</td></tr>")
        parts.append("</table>")
    else:
        parts.append('<p class="meta">none</p>')
    parts += ["<h2>Anti-patterns</h2>", _list(result["antiPatterns"]),
              "<h2>Recommendations</h2>", _list(report.get("recommendation"))]
    routes = [r for r in report.get("routes") or [] if isinstance(r, dict)]
    if routes:
        parts.append("<h2>Routes</h2><table><tr><th>Method</th><th>Path</th></tr>")
        for r in routes:
            parts.append(f"<tr><td>{_e(r.get('method', ''))}</td><td><code>{_e(r.get('path', ''))}</code></td></tr>")
        parts.append("</table>")
    parts.append("</main></body></html>\n")
    return "".join(parts)


# ---------------------------------------------------------------------------
# Command line


def _report_path(args):
    return args.path or os.path.join(args.workspace, REPORT_NAME)


def _validated(path):
    report = load_report(path)
    errors, notes = check(report)
    if errors:
        raise ReportError(f"{path}: " + "; ".join(errors))
    return report, notes


def build_parser():
    parser = argparse.ArgumentParser(prog="audit_report.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workspace", default=".", help="workspace root (default: the current folder)")
    sub = parser.add_subparsers(dest="command", required=True, metavar="command")
    p = sub.add_parser("init", help="write a draft report")
    p.add_argument("--service", required=True, help="service.name of the audited service")
    p.add_argument("--inventory", help="JSON written by audit_inventory.py")
    p.add_argument("--force", action="store_true", help="replace an existing report")
    p.add_argument("path", nargs="?", help="report path (default .observe/otel-audit.json)")
    for name, text in (("validate", "check the report as kelvra does"), ("score", "print kelvra's score"),
                       ("render", "write the HTML rendering"),
                       ("finalize", "stamp commit and date, validate, render and score")):
        p = sub.add_parser(name, help=text)
        p.add_argument("path", nargs="?", help="report path (default .observe/otel-audit.json)")
        if name in ("render", "finalize"):
            p.add_argument("--html", help="HTML path (default: otel.html beside the report)")
    return parser


def run(argv=None):
    args = build_parser().parse_args(argv)
    path = _report_path(args)
    if args.command == "init":
        if os.path.exists(path) and not args.force:
            raise ReportError(f"{path} exists; edit it, or pass --force to start over")
        if not args.service.strip():
            raise ReportError("--service must not be blank")
        inventory = None
        if args.inventory:
            try:
                with open(args.inventory, "r", encoding="utf-8") as handle:
                    inventory = json.load(handle)
            except (OSError, ValueError) as err:
                raise ReportError(f"cannot read inventory {args.inventory}: {err}") from None
            if not isinstance(inventory, dict):
                raise ReportError(f"inventory {args.inventory} is not a JSON object")
        report = draft_report(args.service.strip(), args.workspace, inventory)
        write_atomic(path, json.dumps(report, indent=2, ensure_ascii=False) + "\n")
        print(f"wrote draft {path}")
        return 0
    if args.command == "validate":
        report = load_report(path)
        errors, notes = check(report)
        for e in errors:
            print(f"error: {e}")
        for n in notes:
            print(f"advice: {n}")
        if not errors:
            print(f"{path}: kelvra will accept this report")
        return 1 if errors else 0
    if args.command == "score":
        report, _ = _validated(path)
        print(json.dumps(score(report), indent=2, ensure_ascii=False))
        return 0
    if args.command == "finalize":
        report = load_report(path)
        if isinstance(report, dict) and isinstance(report.get("meta"), dict):
            report["meta"]["commit"] = git_commit(args.workspace) or report["meta"].get("commit", "")
            report["meta"]["date"] = now_rfc3339()
            write_atomic(path, json.dumps(report, indent=2, ensure_ascii=False) + "\n")
    report, notes = _validated(path)
    html_path = args.html or os.path.join(os.path.dirname(os.path.abspath(path)), HTML_NAME)
    write_atomic(html_path, render_html(report))
    print(f"wrote {html_path}")
    if args.command == "finalize":
        for n in notes:
            print(f"advice: {n}")
        result = score(report)
        print(f"score {result['score']} / 100 with {len(result['gaps'])} unresolved gaps")
    return 0


def main(argv=None):
    try:
        return run(argv)
    except ReportError as err:
        print(f"audit_report.py: {err}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
