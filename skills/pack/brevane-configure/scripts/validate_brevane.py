#!/usr/bin/env python3
"""Checks Brevane Cloud settings before kelvra or the team uses them
(standard library only). It never prints an access token.

Commands:
  env [FILE]         the cloud export keys of kelvra's env file (default: --env-file,
                     $KELVRA_ENV_FILE, ~/.kelvra/env), read the way kelvra reads it
  detectors [FILE]   a detector definition file (default .observe/detectors.json)

Exit status: 0 no errors (warnings may be printed), 1 errors, 2 unusable input.

Examples:
  python3 validate_brevane.py env
  python3 validate_brevane.py env ./kelvra.env
  python3 validate_brevane.py detectors .observe/detectors.json
"""

import argparse
import json
import os
import re
import stat
import sys

MAX_LINE = 64 * 1024
MAX_FILE = 4 * 1024 * 1024
TRUE_WORDS = ("1", "y", "on", "yes", "true")
REALM = re.compile(r"^[a-z]{2,12}[0-9]+$")
KEY = re.compile(r"^[A-Za-z0-9_]+$")
DURATION = re.compile(r"^[-+]?(?:(?:\d+(?:\.\d*)?|\.\d+)(?:ns|us|\u00b5s|ms|s|m|h))+$")
ENDPOINT_KEYS = ("KELVRA_BREVANE_METRICS_ENDPOINT", "KELVRA_BREVANE_TRACES_ENDPOINT",
                 "KELVRA_BREVANE_METRICS_TIMEOUT", "KELVRA_BREVANE_TRACES_TIMEOUT")
PRECEDENCE_KEYS = ("KELVRA_BREVANE_REALM", "BREVANE_REALM", "BREVANE_ACCESS_TOKEN", "KELVRA_BREVANE_METRICS_EXPORT",
                   "BREVANE_METRICS_EXPORT", "KELVRA_BREVANE_TRACES_EXPORT", "BREVANE_TRACES_EXPORT")
SEVERITIES = ("critical", "major", "minor", "warning", "info")
AGGREGATIONS = ("percentile", "mean", "sum", "count", "min", "max", "rate")
OPERATORS = (">", ">=", "<", "<=")
WINDOW = re.compile(r"^\d+(?:s|m|h)$")


class InputError(Exception):
    """The input cannot be checked at all."""


# ---------------------------------------------------------------------------
# Env file


def parse_env_text(text, path="env file"):
    """KEY=VALUE lines as kelvra reads them; the first assignment of a key wins."""
    values = {}
    for number, raw in enumerate(text.split("\n"), 1):
        if len(raw.encode("utf-8")) > MAX_LINE:
            raise InputError(f"read env file {path!r}: line {number} is longer than 64 KiB")
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("export "):
            line = line[len("export "):].strip()
        if "=" not in line:
            raise InputError(f"parse env file {path!r} line {number}: expected KEY=VALUE")
        key, value = line.split("=", 1)
        key, value = key.strip(), value.strip()
        if not key:
            raise InputError(f"parse env file {path!r} line {number}: missing key")
        if not KEY.match(key):
            raise InputError(f"parse env file {path!r} line {number}: invalid key {json.dumps(key)}")
        if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
            value = value[1:-1]
        values.setdefault(key, value)
    return values


def is_true(value):
    return (value or "").strip().lower() in TRUE_WORDS


def redact(token):
    return f"<redacted len={len(token.encode('utf-8'))}>" if token.strip() else ""


def check_env(values, environ=None, mode=None):
    """(errors, warnings, facts) for the cloud export keys."""
    environ = os.environ if environ is None else environ
    errors, warnings = [], []

    def first(*keys):
        for k in keys:
            if (values.get(k) or "").strip():
                return values[k].strip()
        return ""

    realm = first("KELVRA_BREVANE_REALM", "BREVANE_REALM")
    token = (values.get("BREVANE_ACCESS_TOKEN") or "").strip()
    metrics = is_true(values.get("KELVRA_BREVANE_METRICS_EXPORT")) or is_true(values.get("BREVANE_METRICS_EXPORT"))
    traces = is_true(values.get("KELVRA_BREVANE_TRACES_EXPORT")) or is_true(values.get("BREVANE_TRACES_EXPORT"))
    flags_present = any(k in values for k in ("KELVRA_BREVANE_METRICS_EXPORT", "BREVANE_METRICS_EXPORT",
                                              "KELVRA_BREVANE_TRACES_EXPORT", "BREVANE_TRACES_EXPORT"))
    endpoint_keys = [k for k in ENDPOINT_KEYS if k in values]

    for key in ("KELVRA_BREVANE_METRICS_EXPORT", "BREVANE_METRICS_EXPORT", "KELVRA_BREVANE_TRACES_EXPORT",
                "BREVANE_TRACES_EXPORT"):
        v = values.get(key)
        if v is not None and v.strip() and not is_true(v) and v.strip().lower() not in ("0", "n", "no", "off",
                                                                                          "false"):
            warnings.append(f"{key}={v.strip()!r} is not a true value (use true or false); it counts as false")

    configures = bool(realm or token or flags_present)
    if configures:
        if not token:
            errors.append("env file must set BREVANE_ACCESS_TOKEN")
        elif not realm and not endpoint_keys:
            errors.append("env file must set BREVANE_REALM")
    if realm and not REALM.match(realm.lower()):
        errors.append(f"realm {realm!r} is not valid: lower-case letters followed by digits, such as us1")
    if token:
        if len(token.encode("utf-8")) > 4096:
            errors.append("access token length is not valid (at most 4096 bytes)")
        if any(c.isspace() or ord(c) < 0x20 or ord(c) == 0x7f for c in token):
            errors.append("access token contains whitespace or control characters")
        if "***" in token or "redacted" in token.lower():
            errors.append("paste the token secret, not a masked value")
    for key in ("KELVRA_BREVANE_METRICS_TIMEOUT", "KELVRA_BREVANE_TRACES_TIMEOUT"):
        v = (values.get(key) or "").strip()
        if v and not DURATION.match(v) and not re.fullmatch(r"[-+]?\d+", v):
            errors.append(f"{key} must be a duration like 5s or a whole number of seconds")
    for key in ("KELVRA_BREVANE_METRICS_ENDPOINT", "KELVRA_BREVANE_TRACES_ENDPOINT"):
        v = (values.get(key) or "").strip()
        if v and not re.match(r"^[A-Za-z][A-Za-z0-9+.\-]*://[^/\s]+", v):
            errors.append(f"{key} must include scheme and host")
    if endpoint_keys:
        warnings.append(f"{', '.join(endpoint_keys)} present: a running kelvra's refresh only compares these "
                        "settings; restart kelvra to apply changes")
    if token and not (metrics or traces):
        warnings.append("a destination is configured but neither BREVANE_METRICS_EXPORT nor BREVANE_TRACES_EXPORT "
                        "is true: nothing will be forwarded")
    shadowed = [k for k in PRECEDENCE_KEYS + ENDPOINT_KEYS if k in environ and k in values]
    if shadowed:
        warnings.append(f"set in the current shell, which wins over the file if kelvra starts from it: "
                        f"{', '.join(shadowed)}")
    if mode is not None and mode & (stat.S_IRWXG | stat.S_IRWXO) and token:
        warnings.append(f"the file holds an access token but its mode is {oct(mode & 0o777)}: chmod 600 it")
    facts = {"realm": realm, "accessToken": redact(token), "metricsExport": metrics, "tracesExport": traces,
             "endpointKeys": endpoint_keys, "configuresCloudExport": configures}
    return errors, warnings, facts


def env_path(explicit=None, environ=None):
    environ = os.environ if environ is None else environ
    for candidate in (explicit, environ.get("KELVRA_ENV_FILE")):
        if candidate and candidate.strip():
            return candidate.strip()
    return os.path.join(os.path.expanduser("~"), ".kelvra", "env")


# ---------------------------------------------------------------------------
# Detector definitions


def check_detectors(spec):
    errors, warnings = [], []
    if not isinstance(spec, dict):
        return ["the file is not a JSON object"], warnings
    if spec.get("schemaVersion") != 1:
        errors.append(f"schemaVersion is {spec.get('schemaVersion')!r}, expected 1")
    detectors = spec.get("detectors")
    if not isinstance(detectors, list) or not detectors:
        errors.append("detectors: expected a non-empty list")
        return errors, warnings
    names = set()
    for i, d in enumerate(detectors):
        p = f"detectors[{i}]"
        if not isinstance(d, dict):
            errors.append(f"{p}: expected an object")
            continue
        name = d.get("name")
        if not isinstance(name, str) or not name.strip():
            errors.append(f"{p}.name: required")
        elif name in names:
            errors.append(f"{p}.name {name!r} repeats")
        else:
            names.add(name)
        if not isinstance(d.get("metric"), str) or not d["metric"].strip():
            errors.append(f"{p}.metric: required")
        program = d.get("programText")
        if not isinstance(program, str) or not re.search(r"(?:^|[^A-Za-z0-9_.])data\(\s*'([^']+)'", program):
            errors.append(f"{p}.programText: needs a data('<metric>') call")
        elif isinstance(d.get("metric"), str):
            m = re.search(r"(?:^|[^A-Za-z0-9_.])data\(\s*'([^']+)'", program)
            if m and m.group(1) != d["metric"]:
                errors.append(f"{p}: programText reads {m.group(1)!r} but metric is {d['metric']!r}")
        c = d.get("condition")
        if not isinstance(c, dict):
            errors.append(f"{p}.condition: expected an object")
        else:
            if c.get("aggregation") not in AGGREGATIONS:
                errors.append(f"{p}.condition.aggregation: one of {', '.join(AGGREGATIONS)}")
            if c.get("aggregation") == "percentile":
                pct = c.get("percentile")
                if not isinstance(pct, (int, float)) or isinstance(pct, bool) or not 0 < pct <= 100:
                    errors.append(f"{p}.condition.percentile: a number above 0 and at most 100")
            if c.get("operator") not in OPERATORS:
                errors.append(f"{p}.condition.operator: one of {' '.join(OPERATORS)}")
            t = c.get("threshold")
            if not isinstance(t, (int, float)) or isinstance(t, bool):
                errors.append(f"{p}.condition.threshold: a number")
            if not isinstance(c.get("for"), str) or not WINDOW.match(c.get("for", "")):
                errors.append(f"{p}.condition.for: a duration such as 5m")
            if "duration" in str(d.get("metric")) and c.get("unit") == "s" and isinstance(t, (int, float)) and t > 60:
                warnings.append(f"{p}: threshold {t} s for a duration looks like milliseconds")
        if d.get("severity") not in SEVERITIES:
            errors.append(f"{p}.severity: one of {', '.join(SEVERITIES)}")
        if not d.get("runbook"):
            warnings.append(f"{p}: no runbook")
        if not d.get("description"):
            warnings.append(f"{p}: no description")
    return errors, warnings


# ---------------------------------------------------------------------------


def _read(path):
    try:
        with open(path, "rb") as handle:
            raw = handle.read(MAX_FILE + 1)
    except FileNotFoundError:
        raise InputError(f"{path} does not exist") from None
    except OSError as err:
        raise InputError(f"cannot read {path}: {err.strerror or err}") from None
    if len(raw) > MAX_FILE:
        raise InputError(f"{path} is larger than {MAX_FILE} bytes")
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        raise InputError(f"{path} is not UTF-8 text") from None


def _print(errors, warnings):
    for e in errors:
        print(f"error: {e}")
    for w in warnings:
        print(f"warning: {w}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="validate_brevane.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True, metavar="command")
    p = sub.add_parser("env", help="check kelvra's env file")
    p.add_argument("path", nargs="?", help="env file (default: $KELVRA_ENV_FILE or ~/.kelvra/env)")
    p = sub.add_parser("detectors", help="check a detector definition file")
    p.add_argument("path", nargs="?", default=os.path.join(".observe", "detectors.json"))
    args = parser.parse_args(argv)
    try:
        if args.command == "env":
            path = env_path(args.path)
            text = _read(path)
            values = parse_env_text(text, path)
            errors, warnings, facts = check_env(values, mode=os.stat(path).st_mode)
            print(json.dumps({"path": path, **facts}, indent=2))
        else:
            text = _read(args.path)
            try:
                spec = json.loads(text)
            except ValueError as err:
                raise InputError(f"{args.path} is not valid JSON: {err}") from None
            errors, warnings = check_detectors(spec)
            print(f"{args.path}: {len(spec.get('detectors') or []) if isinstance(spec, dict) else 0} detectors")
    except InputError as err:
        print(f"validate_brevane.py: {err}", file=sys.stderr)
        return 2
    _print(errors, warnings)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
