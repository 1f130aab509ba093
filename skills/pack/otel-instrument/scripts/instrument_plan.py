#!/usr/bin/env python3
"""Proposes how to instrument the services of a workspace with OpenTelemetry
(standard library only).

It looks at the manifests in the workspace root and in folders up to two
levels below it (package.json, pyproject.toml / requirements*.txt / Pipfile,
go.mod, pom.xml / build.gradle[.kts]) and prints, per project: the language,
package manager, framework, OpenTelemetry packages already present, the
packages to add with the project's own package manager, and how to start it
with instrumentation. It changes nothing.

Usage:
  python3 instrument_plan.py [WORKSPACE] [--format markdown|json]
"""

import argparse
import json
import os
import re
import sys

SKIP_DIRS = {".git", "node_modules", "vendor", "venv", ".venv", "build", "dist", "target", "__pycache__", ".observe",
             ".tox", ".next", "out", "coverage"}
MAX_DEPTH = 2
MAX_MANIFEST_BYTES = 1024 * 1024


def _read(path):
    try:
        if os.path.getsize(path) > MAX_MANIFEST_BYTES:
            return ""
        with open(path, "r", encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except OSError:
        return ""


def _exists(folder, *names):
    return any(os.path.exists(os.path.join(folder, n)) for n in names)


# ---------------------------------------------------------------------------
# Node.js

NODE_FRAMEWORKS = ["@nestjs/core", "next", "express", "fastify", "koa", "@hapi/hapi", "restify"]


def plan_node(folder):
    try:
        pkg = json.loads(_read(os.path.join(folder, "package.json")) or "{}")
    except ValueError:
        pkg = {}
    if not isinstance(pkg, dict):
        pkg = {}
    deps = {}
    for key in ("dependencies", "devDependencies"):
        if isinstance(pkg.get(key), dict):
            deps.update(pkg[key])
    if _exists(folder, "pnpm-lock.yaml"):
        manager, add = "pnpm", "pnpm add"
    elif _exists(folder, "yarn.lock"):
        manager, add = "yarn", "yarn add"
    elif _exists(folder, "bun.lockb", "bun.lock"):
        manager, add = "bun", "bun add"
    else:
        manager, add = "npm", "npm install --save"
    typescript = "typescript" in deps or _exists(folder, "tsconfig.json")
    esm = pkg.get("type") == "module"
    framework = next((f for f in NODE_FRAMEWORKS if f in deps), "")
    present = sorted(d for d in deps if d.startswith("@opentelemetry/"))
    wanted = ["@opentelemetry/api", "@opentelemetry/sdk-node", "@opentelemetry/auto-instrumentations-node"]
    missing = [p for p in wanted if p not in deps]
    scripts = pkg.get("scripts") if isinstance(pkg.get("scripts"), dict) else {}
    start = scripts.get("start") or scripts.get("dev") or ""
    init_file = "instrumentation.ts" if typescript else "instrumentation.mjs"
    steps = []
    if missing:
        steps.append(f"{add} {' '.join(missing)}")
    steps.append(f"create {init_file} with the NodeSDK set-up from references/languages/node.md")
    if typescript:
        run = "npx tsx --import ./instrumentation.ts <entry>.ts (or compile it and use node --import)"
    else:
        run = "node --import ./instrumentation.mjs <entry>.js"
    if esm:
        steps.append("the package is ESM (\"type\": \"module\"): if library spans are missing, add "
                     "--experimental-loader=@opentelemetry/instrumentation/hook.mjs")
    if start:
        steps.append(f"change the start script ({start!r}) to load the instrumentation first: {run}")
    else:
        steps.append(f"start with: {run}")
    if "pino" in deps or "winston" in deps or "bunyan" in deps:
        steps.append("logs: the pino/winston/bunyan instrumentations forward records with trace context "
                     "(winston also needs @opentelemetry/winston-transport)")
    return {"language": "node", "package_manager": manager, "framework": framework, "typescript": typescript,
            "esm": esm, "otel_packages_present": present, "packages_to_add": missing, "steps": steps,
            "guide": "references/languages/node.md"}


# ---------------------------------------------------------------------------
# Python

PY_FRAMEWORKS = ["django", "fastapi", "flask", "starlette", "aiohttp", "tornado", "falcon"]
PY_SERVERS = ["gunicorn", "uvicorn", "hypercorn", "uwsgi"]


def _python_deps(folder):
    text = ""
    for name in sorted(os.listdir(folder)):
        lower = name.lower()
        if lower in ("pyproject.toml", "pipfile", "setup.py", "setup.cfg") or (
                lower.startswith("requirements") and lower.endswith(".txt")):
            text += "\n" + _read(os.path.join(folder, name))
    names = set()
    for match in re.finditer(r"(?im)^[\s\"']*([A-Za-z0-9][A-Za-z0-9_.\-]*)(?:\[[^\]]*\])?\s*(?:[<>=~!;\"',]|$)", text):
        names.add(match.group(1).lower().replace("_", "-"))
    for match in re.finditer(r"[\"']([A-Za-z0-9][A-Za-z0-9_.\-]*)(?:\[[^\]]*\])?\s*(?:[<>=~!;]|[\"'])", text):
        names.add(match.group(1).lower().replace("_", "-"))
    return names


def plan_python(folder):
    deps = _python_deps(folder)
    if _exists(folder, "uv.lock"):
        manager, add = "uv", "uv add"
    elif _exists(folder, "poetry.lock"):
        manager, add = "poetry", "poetry add"
    elif _exists(folder, "Pipfile"):
        manager, add = "pipenv", "pipenv install"
    else:
        manager, add = "pip", "pip install"
    framework = next((f for f in PY_FRAMEWORKS if f in deps), "")
    server = next((s for s in PY_SERVERS if s in deps), "")
    present = sorted(d for d in deps if d.startswith("opentelemetry"))
    wanted = ["opentelemetry-distro", "opentelemetry-exporter-otlp"]
    missing = [p for p in wanted if p not in deps]
    steps = []
    if missing:
        steps.append(f"{add} {' '.join(missing)}")
    steps.append("opentelemetry-bootstrap -a install   (in the project's environment; then record the added "
                 "opentelemetry-instrumentation-* packages in the project's dependencies)")
    if server:
        steps.append(f"start with: opentelemetry-instrument {server} ...  (same arguments as today)")
    elif framework == "flask":
        steps.append("start with: opentelemetry-instrument flask run --no-reload")
    elif framework == "django":
        steps.append("start with: opentelemetry-instrument python manage.py runserver --noreload")
    else:
        steps.append("start with: opentelemetry-instrument python <entry>.py")
    steps.append("set OTEL_EXPORTER_OTLP_PROTOCOL=http/protobuf and the endpoint 4318, or keep the distro's grpc "
                 "default with port 4317 (scripts/otel_env.py prints both)")
    return {"language": "python", "package_manager": manager, "framework": framework, "server": server,
            "otel_packages_present": present, "packages_to_add": missing, "steps": steps,
            "guide": "references/languages/python.md"}


# ---------------------------------------------------------------------------
# Go

def plan_go(folder):
    text = _read(os.path.join(folder, "go.mod"))
    module = (re.search(r"(?m)^module\s+(\S+)", text) or [None, ""])[1]
    deps = set(re.findall(r"(?m)^\s*(?:require\s+)?([a-z0-9.\-]+\.[a-z]+/\S+)\s+v", text))
    present = sorted(d for d in deps if d.startswith("go.opentelemetry.io/"))
    wanted = ["go.opentelemetry.io/otel", "go.opentelemetry.io/otel/sdk", "go.opentelemetry.io/otel/sdk/metric",
              "go.opentelemetry.io/otel/sdk/log", "go.opentelemetry.io/contrib/exporters/autoexport",
              "go.opentelemetry.io/contrib/instrumentation/net/http/otelhttp",
              "go.opentelemetry.io/contrib/bridges/otelslog"]
    framework = "net/http"
    if any(d.startswith("github.com/gin-gonic/gin") for d in deps):
        framework = "gin"
        wanted.append("go.opentelemetry.io/contrib/instrumentation/github.com/gin-gonic/gin/otelgin")
    elif any(d.startswith("github.com/go-chi/chi") for d in deps):
        framework = "chi"
    elif any(d.startswith("github.com/labstack/echo") for d in deps):
        framework = "echo"
    elif any(d.startswith("github.com/gorilla/mux") for d in deps):
        framework = "gorilla/mux"
    if any(d.startswith("google.golang.org/grpc") for d in deps):
        wanted.append("go.opentelemetry.io/contrib/instrumentation/google.golang.org/grpc/otelgrpc")
    missing = [p for p in wanted if p not in deps]
    steps = []
    if missing:
        steps.append("go get " + " ".join(missing))
    steps.append("add a telemetry package with Setup() from references/languages/go.md and call it first in main, "
                 "with a deferred shutdown")
    if framework == "gin":
        steps.append("router.Use(otelgin.Middleware(\"<service>\"))")
    else:
        steps.append("wrap the root handler: otelhttp.NewHandler(mux, \"http.server\"); clients: "
                     "otelhttp.NewTransport(http.DefaultTransport); pass ctx to every call")
    return {"language": "go", "package_manager": "go modules", "module": module, "framework": framework,
            "otel_packages_present": present, "packages_to_add": missing, "steps": steps,
            "guide": "references/languages/go.md"}


# ---------------------------------------------------------------------------
# Java

def plan_java(folder):
    gradle = _exists(folder, "build.gradle", "build.gradle.kts")
    text = _read(os.path.join(folder, "build.gradle.kts")) + _read(os.path.join(folder, "build.gradle")) + \
        _read(os.path.join(folder, "pom.xml"))
    spring = "spring-boot" in text
    quarkus = "quarkus" in text
    present = sorted(set(re.findall(r"(io\.opentelemetry[\w.\-:]*)", text)))
    steps = ["download opentelemetry-javaagent.jar from the opentelemetry-java-instrumentation releases (outside "
             "the source tree, or fetched by the build)"]
    if quarkus:
        steps.append("Quarkus has its own OpenTelemetry extension (quarkus-opentelemetry); prefer it over the agent")
    if gradle:
        task = "bootRun" if spring else "run"
        steps.append(f"add the agent to the JVM arguments of the {task} task "
                     "(jvmArgs(\"-javaagent:/path/to/opentelemetry-javaagent.jar\")), or set "
                     "JAVA_TOOL_OPTIONS=-javaagent:/path/to/opentelemetry-javaagent.jar")
    else:
        steps.append("add the agent to the JVM: JAVA_TOOL_OPTIONS=-javaagent:/path/to/opentelemetry-javaagent.jar "
                     "(or the spring-boot-maven-plugin jvmArguments)")
    steps.append("for custom spans/metrics add io.opentelemetry:opentelemetry-api (managed by opentelemetry-bom)")
    return {"language": "java", "package_manager": "gradle" if gradle else "maven",
            "framework": "spring-boot" if spring else ("quarkus" if quarkus else ""),
            "otel_packages_present": present, "packages_to_add": ["opentelemetry-javaagent.jar (agent)"],
            "steps": steps, "guide": "references/languages/java.md"}


PLANNERS = [
    (("package.json",), plan_node),
    (("pyproject.toml", "requirements.txt", "Pipfile", "setup.py"), plan_python),
    (("go.mod",), plan_go),
    (("pom.xml", "build.gradle", "build.gradle.kts"), plan_java),
]


def find_projects(root):
    if not os.path.isdir(root):
        raise ValueError(f"{root} is not a folder")
    projects = []
    for folder, dirs, _files in os.walk(root):
        depth = os.path.relpath(folder, root).count(os.sep) + (0 if folder == root else 1)
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(".")) if depth < MAX_DEPTH else []
        for markers, planner in PLANNERS:
            has_requirements = any(n.lower().startswith("requirements") and n.lower().endswith(".txt")
                                   for n in _files) if planner is plan_python else False
            if _exists(folder, *markers) or has_requirements:
                plan = planner(folder)
                plan["path"] = os.path.relpath(folder, root)
                projects.append(plan)
    return projects


def to_markdown(projects):
    if not projects:
        return "No Node.js, Python, Go or Java project found.\n"
    out = []
    for p in projects:
        title = f"## {p['path']}: {p['language']}" + (f" ({p['framework']})" if p.get("framework") else "")
        out.append(title)
        if p["otel_packages_present"]:
            out.append("Already present: " + ", ".join(p["otel_packages_present"]))
        out.append(f"Guide: {p['guide']}")
        out.extend(f"{i}. {s}" for i, s in enumerate(p["steps"], 1))
        out.append("")
    return "\n".join(out) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="instrument_plan.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("workspace", nargs="?", default=".")
    parser.add_argument("--format", choices=("markdown", "json"), default="markdown")
    args = parser.parse_args(argv)
    try:
        projects = find_projects(args.workspace)
    except ValueError as err:
        print(f"instrument_plan.py: {err}", file=sys.stderr)
        return 1
    if args.format == "json":
        sys.stdout.write(json.dumps(projects, indent=2) + "\n")
    else:
        sys.stdout.write(to_markdown(projects))
    return 0


if __name__ == "__main__":
    sys.exit(main())
