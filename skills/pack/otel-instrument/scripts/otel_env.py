#!/usr/bin/env python3
"""Prints the OTEL_* settings that make an application send its telemetry to
the running kelvra (standard library only).

The OTLP endpoints are asked from kelvra (GET /api/health); when it does not
answer, its default ports are used and a warning is printed on standard error.

Examples:
  python3 otel_env.py --service checkout
  python3 otel_env.py --service checkout --protocol grpc --format dotenv > .env.otel
  python3 otel_env.py --service checkout --format compose --fast
  python3 otel_env.py --service checkout --resource service.version=1.4.2 --format json

Formats: shell (export lines), dotenv (KEY=VALUE), compose (a docker compose
environment block), json (an object, e.g. for a VS Code launch configuration),
powershell ($env: lines).
"""

import argparse
import json
import os
import re
import sys
import urllib.error
import urllib.parse
import urllib.request

DEFAULT_BASE = "http://127.0.0.1:3000"
DEFAULT_HTTP = "http://127.0.0.1:4318"
DEFAULT_GRPC = "http://127.0.0.1:4317"
PROTOCOLS = ("http/protobuf", "http/json", "grpc")
SIGNALS = ("traces", "metrics", "logs")
_RESOURCE_KEY = re.compile(r"^[A-Za-z0-9_.\-]+$")


class EnvError(Exception):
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


def fetch_endpoints(base, timeout=3.0):
    """kelvra's endpoints from its health route, or None when it does not answer."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(base + "/api/health", timeout=timeout) as response:
            health = json.loads(response.read(1024 * 1024).decode("utf-8"))
    except (urllib.error.URLError, OSError, ValueError):
        return None
    if not isinstance(health, dict) or health.get("kind") != "kelvra":
        return None
    endpoints = health.get("endpoints")
    return endpoints if isinstance(endpoints, dict) else None


def client_url(address, fallback):
    """A URL an application on this machine can send to: a scheme added and an
    unspecified listen address replaced by the loopback address."""
    address = (address or "").strip()
    if not address:
        return fallback
    if "://" not in address:
        address = "http://" + address
    parts = urllib.parse.urlsplit(address)
    host = parts.hostname or ""
    if host in ("", "0.0.0.0", "::"):
        host = "127.0.0.1"
    elif ":" in host:
        host = f"[{host}]"
    netloc = host + (f":{parts.port}" if parts.port else "")
    return urllib.parse.urlunsplit((parts.scheme or "http", netloc, "", "", ""))


def settings(service, protocol, endpoints=None, fast=False, resource=(), signals=SIGNALS):
    """The variables, in a stable order."""
    if not service or not service.strip():
        raise EnvError("--service must not be empty")
    if protocol not in PROTOCOLS:
        raise EnvError(f"--protocol must be one of {', '.join(PROTOCOLS)}")
    endpoints = endpoints or {}
    if protocol == "grpc":
        endpoint = client_url(endpoints.get("otlpGrpc"), DEFAULT_GRPC)
    else:
        endpoint = client_url(endpoints.get("otlpHttp"), DEFAULT_HTTP)
    values = [
        ("OTEL_SERVICE_NAME", service.strip()),
        ("OTEL_EXPORTER_OTLP_ENDPOINT", endpoint),
        ("OTEL_EXPORTER_OTLP_PROTOCOL", protocol),
    ]
    for signal in SIGNALS:
        values.append((f"OTEL_{signal.upper()}_EXPORTER", "otlp" if signal in signals else "none"))
    attributes = []
    for item in resource:
        key, sep, value = item.partition("=")
        if not sep or not _RESOURCE_KEY.match(key.strip()):
            raise EnvError(f"--resource takes key=value, not {item!r}")
        if "," in value:
            raise EnvError(f"--resource value of {key.strip()} must not contain a comma")
        attributes.append(f"{key.strip()}={urllib.parse.quote(value.strip(), safe='/:@.-_~')}")
    if attributes:
        values.append(("OTEL_RESOURCE_ATTRIBUTES", ",".join(attributes)))
    values.append(("OTEL_SEMCONV_STABILITY_OPT_IN", "http,database"))
    if fast:
        values += [("OTEL_METRIC_EXPORT_INTERVAL", "5000"), ("OTEL_BSP_SCHEDULE_DELAY", "1000")]
    return values


def _shell_quote(value):
    if re.fullmatch(r"[A-Za-z0-9_./:@,=+\-]+", value):
        return value
    return "'" + value.replace("'", "'\"'\"'") + "'"


def render(values, fmt):
    if fmt == "shell":
        return "".join(f"export {k}={_shell_quote(v)}\n" for k, v in values)
    if fmt == "dotenv":
        return "".join(f"{k}={v}\n" for k, v in values)
    if fmt == "powershell":
        return "".join(f"$env:{k} = '{v.replace(chr(39), chr(39) * 2)}'\n" for k, v in values)
    if fmt == "compose":
        return "environment:\n" + "".join(f"  {k}: {json.dumps(v)}\n" for k, v in values)
    if fmt == "json":
        return json.dumps(dict(values), indent=2) + "\n"
    raise EnvError(f"unknown format {fmt}")


def main(argv=None):
    parser = argparse.ArgumentParser(prog="otel_env.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--service", required=True, help="service.name of the application")
    parser.add_argument("--protocol", default="http/protobuf", choices=PROTOCOLS)
    parser.add_argument("--format", default="shell", choices=("shell", "dotenv", "compose", "json", "powershell"))
    parser.add_argument("--resource", action="append", default=[], metavar="KEY=VALUE",
                        help="extra resource attribute (repeatable), e.g. service.version=1.4.2")
    parser.add_argument("--signals", default="traces,metrics,logs",
                        help="signals to export (others get the exporter none)")
    parser.add_argument("--fast", action="store_true",
                        help="short export intervals for local verification (metrics 5 s, spans 1 s)")
    parser.add_argument("--url", help="kelvra's base URL (default: $KELVRA_URL, the state file, " + DEFAULT_BASE + ")")
    parser.add_argument("--offline", action="store_true", help="do not ask kelvra; use its default ports")
    args = parser.parse_args(argv)
    signals = [s.strip() for s in args.signals.split(",") if s.strip()]
    unknown = [s for s in signals if s not in SIGNALS]
    try:
        if unknown:
            raise EnvError(f"--signals takes traces, metrics and logs, not {', '.join(unknown)}")
        endpoints = None
        if not args.offline:
            base = base_url(args.url)
            endpoints = fetch_endpoints(base)
            if endpoints is None:
                print(f"otel_env.py: kelvra does not answer at {base}; using its default ports", file=sys.stderr)
        sys.stdout.write(render(settings(args.service, args.protocol, endpoints, args.fast, args.resource, signals),
                                args.format))
    except EnvError as err:
        print(f"otel_env.py: {err}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
