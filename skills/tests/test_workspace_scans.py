"""audit_inventory.py and instrument_plan.py over small made-up workspaces."""

import json
import os
import shutil
import tempfile
import unittest

from helpers import load_script, run_main

inventory = load_script("otel-audit/scripts/audit_inventory.py")
plan = load_script("otel-instrument/scripts/instrument_plan.py")


def write(root, relative, text):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Workspace(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="skills-ws-")

    def tearDown(self):
        shutil.rmtree(self.root)


class InventoryTest(Workspace):
    def test_node_service(self):
        write(self.root, "package.json", json.dumps({
            "type": "module",
            "scripts": {"start": "OTEL_SERVICE_NAME=shop node --import ./instrumentation.mjs app.js"},
            "dependencies": {"express": "^5", "pino": "^9", "@opentelemetry/api": "^1.9",
                             "@opentelemetry/instrumentation-express": "^0.5"}}))
        write(self.root, "app.js", "import { trace } from '@opentelemetry/api';\n"
                                   "app.get('/orders/:id', h);\nrouter.post(\"/orders\", h);\n")
        write(self.root, ".env", "OTEL_EXPORTER_OTLP_ENDPOINT=http://127.0.0.1:4318\nOTEL_EXPORTER_OTLP_HEADERS=secret\n")
        write(self.root, "node_modules/express/index.js", "app.get('/ignored', h)\n")
        result = inventory.scan(self.root).as_dict()
        self.assertEqual(result["primary_language"], "node")
        self.assertEqual(result["frameworks"], ["express"], "an instrumentation package is not the framework")
        self.assertEqual(result["logging_libraries"], ["pino"])
        self.assertEqual(result["otel_packages"], ["@opentelemetry/api", "@opentelemetry/instrumentation-express"])
        self.assertEqual(result["otel_api_files"], ["app.js"])
        self.assertEqual([(r["method"], r["path"]) for r in result["routes"]],
                         [("GET", "/orders/:id"), ("POST", "/orders")])
        self.assertEqual(result["otel_env_variables"],
                         ["OTEL_EXPORTER_OTLP_ENDPOINT", "OTEL_EXPORTER_OTLP_HEADERS", "OTEL_SERVICE_NAME"])
        self.assertNotIn("secret", json.dumps(result), "values of variables are never reported")

    def test_other_languages_and_routes(self):
        write(self.root, "py/requirements.txt", "Flask==3.0\nopentelemetry-distro\nstructlog>=24\n")
        write(self.root, "py/app.py", "import logging\n@app.route('/pay', methods=['POST', 'PUT'])\ndef pay(): pass\n"
                                      "@api.get(\"/status\")\ndef s(): pass\n")
        write(self.root, "go/go.mod", "module example.com/w\n\nrequire (\n\tgithub.com/gin-gonic/gin v1.10.0\n"
                                      "\tgo.opentelemetry.io/otel v1.30.0\n)\n")
        write(self.root, "go/main.go", 'import "log/slog"\nr.GET("/items", h)\nmux.HandleFunc("GET /health", h)\n')
        write(self.root, "jv/pom.xml", "<artifactId>spring-boot-starter-web</artifactId>"
                                       "<artifactId>logback-classic</artifactId>")
        write(self.root, "jv/Api.java", '@GetMapping("/users/{id}")\n')
        result = inventory.scan(self.root).as_dict()
        self.assertEqual(set(result["languages"]), {"python", "go", "java"})
        self.assertEqual(set(result["frameworks"]), {"flask", "gin", "spring-boot"})
        self.assertTrue({"structlog", "logging (stdlib)", "log/slog", "logback"} <= set(result["logging_libraries"]))
        self.assertEqual(set(result["otel_packages"]), {"opentelemetry-distro", "go.opentelemetry.io/otel"})
        routes = {(r["method"], r["path"]) for r in result["routes"]}
        self.assertTrue({("POST", "/pay"), ("PUT", "/pay"), ("GET", "/status"), ("GET", "/items"),
                         ("GET", "/health"), ("GET", "/users/{id}")} <= routes, routes)

    def test_bounded_walk_and_bad_workspace(self):
        for i in range(5):
            write(self.root, f"f{i}.py", "x = 1\n")
        result = inventory.scan(self.root, max_files=3).as_dict()
        self.assertTrue(result["truncated"])
        status, _, err = run_main(inventory.main, [os.path.join(self.root, "missing")])
        self.assertEqual(status, 1)
        self.assertIn("is not a folder", err)


class PlanTest(Workspace):
    def test_one_plan_per_project_with_missing_packages(self):
        write(self.root, "web/package.json", json.dumps({
            "scripts": {"start": "node server.js"},
            "dependencies": {"fastify": "^4", "@opentelemetry/api": "^1"}}))
        write(self.root, "web/pnpm-lock.yaml", "")
        write(self.root, "worker/pyproject.toml", '[project]\ndependencies = ["fastapi>=0.110", "uvicorn[standard]"]\n')
        write(self.root, "worker/uv.lock", "")
        write(self.root, "svc/go.mod", "module example.com/svc\n\nrequire github.com/go-chi/chi/v5 v5.0.0\n")
        write(self.root, "api/build.gradle.kts", 'plugins { id("org.springframework.boot") }\n'
                                                 'dependencies { implementation("org.springframework.boot:spring-boot-starter-web") }\n')
        write(self.root, "node_modules/x/package.json", "{}")
        projects = {p["path"]: p for p in plan.find_projects(self.root)}
        self.assertEqual(set(projects), {"web", "worker", "svc", "api"})

        web = projects["web"]
        self.assertEqual((web["language"], web["package_manager"], web["framework"]), ("node", "pnpm", "fastify"))
        self.assertEqual(web["packages_to_add"], ["@opentelemetry/sdk-node", "@opentelemetry/auto-instrumentations-node"])
        self.assertTrue(any(s.startswith("pnpm add ") for s in web["steps"]))

        worker = projects["worker"]
        self.assertEqual((worker["package_manager"], worker["framework"], worker["server"]), ("uv", "fastapi", "uvicorn"))
        self.assertIn("opentelemetry-instrument uvicorn", "\n".join(worker["steps"]))

        svc = projects["svc"]
        self.assertEqual(svc["framework"], "chi")
        self.assertIn("go.opentelemetry.io/contrib/instrumentation/net/http/otelhttp", svc["packages_to_add"])

        api = projects["api"]
        self.assertEqual((api["package_manager"], api["framework"]), ("gradle", "spring-boot"))
        self.assertIn("bootRun", "\n".join(api["steps"]))

        status, out, _ = run_main(plan.main, [self.root])
        self.assertEqual(status, 0)
        self.assertIn("## web: node (fastify)", out)

    def test_empty_workspace(self):
        status, out, _ = run_main(plan.main, [self.root])
        self.assertEqual(status, 0)
        self.assertIn("No Node.js, Python, Go or Java project found", out)


if __name__ == "__main__":
    unittest.main()
