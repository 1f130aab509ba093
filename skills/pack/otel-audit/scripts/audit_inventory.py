#!/usr/bin/env python3
"""Inventory of a workspace for an instrumentation audit (standard library only).

Walks the workspace (skipping dependency, build and cache folders) and reports,
as JSON: the languages and frameworks found from their manifests, the
OpenTelemetry packages already declared, the logging libraries, the files that
already use the OpenTelemetry API, the OTEL_* variables named in env and compose
files (names only, never values), and the HTTP routes that common frameworks
declare. It is a starting point for reading the code, not a verdict.

Usage:
  python3 audit_inventory.py [WORKSPACE] [--out FILE] [--max-files N]
"""

import argparse
import json
import os
import re
import sys

SKIP_DIRS = {
    ".git", ".hg", ".svn", ".mypy_cache", ".observe", ".pytest_cache", ".ruff_cache", ".tox", ".venv",
    ".vscode-test", "__pycache__", "build", "coverage", "dist", "node_modules", "target", "vendor", "venv",
    ".next", ".gradle", ".idea", "out", "bin", "obj",
}
MAX_FILE_BYTES = 1024 * 1024
SOURCE_EXT = {
    ".js": "node", ".mjs": "node", ".cjs": "node", ".ts": "node", ".tsx": "node", ".jsx": "node",
    ".py": "python", ".go": "go", ".java": "java", ".kt": "java",
}

# Framework and library markers per ecosystem: dependency name -> label.
NODE_FRAMEWORKS = {"express": "express", "fastify": "fastify", "koa": "koa", "@nestjs/core": "nestjs",
                   "next": "next.js", "@hapi/hapi": "hapi", "restify": "restify"}
NODE_LOGGERS = {"winston": "winston", "pino": "pino", "bunyan": "bunyan", "log4js": "log4js"}
PY_FRAMEWORKS = {"flask": "flask", "django": "django", "fastapi": "fastapi", "starlette": "starlette",
                 "aiohttp": "aiohttp", "tornado": "tornado", "falcon": "falcon", "celery": "celery"}
PY_LOGGERS = {"structlog": "structlog", "loguru": "loguru"}
GO_FRAMEWORKS = {"github.com/gin-gonic/gin": "gin", "github.com/labstack/echo": "echo",
                 "github.com/go-chi/chi": "chi", "github.com/gofiber/fiber": "fiber",
                 "github.com/gorilla/mux": "gorilla/mux", "google.golang.org/grpc": "grpc"}
GO_LOGGERS = {"go.uber.org/zap": "zap", "github.com/rs/zerolog": "zerolog", "github.com/sirupsen/logrus": "logrus"}
JAVA_FRAMEWORKS = {"spring-boot": "spring-boot", "quarkus": "quarkus", "micronaut": "micronaut",
                   "dropwizard": "dropwizard", "vertx": "vert.x", "ktor": "ktor"}
JAVA_LOGGERS = {"logback": "logback", "log4j": "log4j2", "slf4j": "slf4j"}

OTEL_API_PATTERNS = [
    re.compile(r"\bgetTracer\(|\bgetMeter\(|@opentelemetry/api|NodeSDK\b"),
    re.compile(r"\bget_tracer\(|\bget_meter\(|from opentelemetry\b|import opentelemetry\b"),
    re.compile(r"go\.opentelemetry\.io/otel|otel\.Tracer\(|otel\.Meter\("),
    re.compile(r"io\.opentelemetry\.|GlobalOpenTelemetry|@WithSpan"),
]
ROUTE_PATTERNS = [
    # express / koa-router / fastify style: app.get('/x', ...), router.post("/x"
    (re.compile(r"\b(?:app|router|server|fastify|api)\.(get|post|put|patch|delete)\(\s*['\"`](/[^'\"`]*)['\"`]"), None),
    # flask: @app.route("/x", methods=["POST"])
    (re.compile(r"@\w+\.route\(\s*['\"](/[^'\"]*)['\"](?:[^)]*methods\s*=\s*\[([^\]]*)\])?"), "flask"),
    # fastapi: @app.get("/x")
    (re.compile(r"@\w+\.(get|post|put|patch|delete)\(\s*['\"](/[^'\"]*)['\"]"), None),
    # gin/echo/chi: r.GET("/x", ...), e.POST("/x"
    (re.compile(r"\b\w+\.(GET|POST|PUT|PATCH|DELETE)\(\s*\"(/[^\"]*)\""), None),
    # net/http: HandleFunc("/x" or Handle("GET /x" (Go 1.22 patterns)
    (re.compile(r"\bHandle(?:Func)?\(\s*\"((?:[A-Z]+ )?/[^\"]*)\""), "nethttp"),
    # spring: @GetMapping("/x"), @PostMapping(value = "/x")
    (re.compile(r"@(Get|Post|Put|Patch|Delete)Mapping\(\s*(?:value\s*=\s*|path\s*=\s*)?\"(/[^\"]*)\""), None),
]
ENV_NAME = re.compile(r"\b(OTEL_[A-Z0-9_]+)\b")
MAX_ROUTES = 500


class Inventory:
    def __init__(self, root):
        self.root = root
        self.languages = {}
        self.frameworks = set()
        self.loggers = set()
        self.otel_packages = set()
        self.otel_api_files = []
        self.manifests = []
        self.env_variables = set()
        self.env_files = []
        self.routes = []
        self.files_seen = 0
        self.truncated = False

    def as_dict(self):
        primary = max(self.languages.items(), key=lambda kv: kv[1])[0] if self.languages else ""
        return {
            "workspace": os.path.abspath(self.root),
            "primary_language": primary,
            "languages": dict(sorted(self.languages.items(), key=lambda kv: -kv[1])),
            "frameworks": sorted(self.frameworks),
            "logging_libraries": sorted(self.loggers),
            "manifests": sorted(self.manifests),
            "otel_packages": sorted(self.otel_packages),
            "otel_api_files": sorted(self.otel_api_files)[:200],
            "otel_env_variables": sorted(self.env_variables),
            "env_files": sorted(self.env_files),
            "routes": self.routes[:MAX_ROUTES],
            "files_seen": self.files_seen,
            "truncated": self.truncated,
        }


def read_text(path):
    try:
        if os.path.getsize(path) > MAX_FILE_BYTES:
            return None
        with open(path, "r", encoding="utf-8", errors="replace") as handle:
            return handle.read(MAX_FILE_BYTES)
    except OSError:
        return None


def note_dependencies(inv, names, frameworks, loggers, otel_prefixes, substring=False):
    """Records frameworks, loggers and OpenTelemetry packages among dependency
    names: exact names (a Go module also by prefix), or substrings for Java
    artifacts, whose names embed the framework (spring-boot-starter-web)."""
    def matches(name, marker):
        if substring:
            return marker in name
        return name == marker or name.startswith(marker + "/")

    for name in names:
        lname = name.lower().strip()
        if not lname:
            continue
        if any(lname.startswith(p) for p in otel_prefixes) or (substring and "opentelemetry" in lname):
            inv.otel_packages.add(name)
            continue
        for marker, label in frameworks.items():
            if matches(lname, marker):
                inv.frameworks.add(label)
        for marker, label in loggers.items():
            if matches(lname, marker):
                inv.loggers.add(label)


def scan_package_json(inv, path, text):
    try:
        data = json.loads(text)
    except ValueError:
        return
    if not isinstance(data, dict):
        return
    names = []
    for key in ("dependencies", "devDependencies", "optionalDependencies"):
        section = data.get(key)
        if isinstance(section, dict):
            names.extend(section.keys())
    note_dependencies(inv, names, NODE_FRAMEWORKS, NODE_LOGGERS, ("@opentelemetry/",))
    scripts = data.get("scripts")
    if isinstance(scripts, dict):
        for script in scripts.values():
            if isinstance(script, str):
                inv.env_variables.update(ENV_NAME.findall(script))


def scan_python_manifest(inv, text):
    names = re.findall(r"(?m)^\s*['\"]?([A-Za-z0-9_.\-\[\]]+)", text)
    names += re.findall(r"['\"]([A-Za-z0-9_.\-]+)\s*(?:[<>=~!;\[]|['\"])", text)
    note_dependencies(inv, [n.split("[")[0].replace("_", "-") for n in names], PY_FRAMEWORKS, PY_LOGGERS,
                      ("opentelemetry-",))


def scan_go_mod(inv, text):
    names = re.findall(r"(?m)^\s*(?:require\s+)?([a-z0-9.\-]+\.[a-z]+/[^\s]+)\s+v", text)
    note_dependencies(inv, names, GO_FRAMEWORKS, GO_LOGGERS, ("go.opentelemetry.io/",))


def scan_java_build(inv, text):
    names = re.findall(r"<artifactId>([^<]+)</artifactId>", text)
    names += re.findall(r"['\"]([\w.\-]+:[\w.\-]+)(?::[^'\"]*)?['\"]", text)
    note_dependencies(inv, names, JAVA_FRAMEWORKS, JAVA_LOGGERS, ("io.opentelemetry",), substring=True)


def scan_source(inv, rel, text, language):
    if any(p.search(text) for p in OTEL_API_PATTERNS):
        inv.otel_api_files.append(rel)
    if language == "python" and re.search(r"(?m)^\s*import logging\b", text):
        inv.loggers.add("logging (stdlib)")
    if language == "go" and '"log/slog"' in text:
        inv.loggers.add("log/slog")
    if len(inv.routes) >= MAX_ROUTES:
        return
    for pattern, style in ROUTE_PATTERNS:
        for m in pattern.finditer(text):
            if style == "flask":
                methods = re.findall(r"['\"](\w+)['\"]", m.group(2) or "") or ["GET"]
                for method in methods:
                    inv.routes.append({"method": method.upper(), "path": m.group(1), "file": rel})
            elif style == "nethttp":
                target = m.group(1)
                method, _, path = target.partition(" ") if " " in target else ("ANY", "", target)
                inv.routes.append({"method": method, "path": path, "file": rel})
            else:
                inv.routes.append({"method": m.group(1).upper(), "path": m.group(2), "file": rel})


def scan(root, max_files=50000):
    if not os.path.isdir(root):
        raise ValueError(f"{root} is not a folder")
    inv = Inventory(root)
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not os.path.islink(os.path.join(folder, d)))
        for name in sorted(files):
            inv.files_seen += 1
            if inv.files_seen > max_files:
                inv.truncated = True
                return inv
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                continue
            lower = name.lower()
            ext = os.path.splitext(lower)[1]
            if ext in SOURCE_EXT:
                lang = SOURCE_EXT[ext]
                inv.languages[lang] = inv.languages.get(lang, 0) + 1
                text = read_text(path)
                if text is not None:
                    scan_source(inv, rel, text, lang)
                continue
            manifest = None
            if lower == "package.json":
                manifest = "node"
            elif lower in ("requirements.txt", "pyproject.toml", "setup.py", "setup.cfg", "pipfile") or (
                    lower.startswith("requirements") and lower.endswith(".txt")):
                manifest = "python"
            elif lower == "go.mod":
                manifest = "go"
            elif lower in ("pom.xml", "build.gradle", "build.gradle.kts"):
                manifest = "java"
            if manifest:
                text = read_text(path)
                if text is None:
                    continue
                inv.manifests.append(rel)
                {"node": lambda: scan_package_json(inv, path, text),
                 "python": lambda: scan_python_manifest(inv, text),
                 "go": lambda: scan_go_mod(inv, text),
                 "java": lambda: scan_java_build(inv, text)}[manifest]()
                continue
            if lower.startswith(".env") or lower in ("docker-compose.yml", "docker-compose.yaml", "compose.yml",
                                                       "compose.yaml", "dockerfile", "procfile", "launch.json"):
                text = read_text(path)
                if text and ENV_NAME.search(text):
                    inv.env_files.append(rel)
                    inv.env_variables.update(ENV_NAME.findall(text))
    return inv


def main(argv=None):
    parser = argparse.ArgumentParser(prog="audit_inventory.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workspace", nargs="?", default=".", help="workspace root (default: the current folder)")
    parser.add_argument("--out", help="write the JSON here instead of standard output")
    parser.add_argument("--max-files", type=int, default=50000, help="stop after this many files (default 50000)")
    args = parser.parse_args(argv)
    try:
        inventory = scan(args.workspace, args.max_files).as_dict()
    except ValueError as err:
        print(f"audit_inventory.py: {err}", file=sys.stderr)
        return 1
    text = json.dumps(inventory, indent=2) + "\n"
    if args.out:
        folder = os.path.dirname(os.path.abspath(args.out))
        os.makedirs(folder, exist_ok=True)
        with open(args.out, "w", encoding="utf-8") as handle:
            handle.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
