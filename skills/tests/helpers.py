"""Shared helpers of the skill pack's tests: loading a script as a module and a
small stand-in for kelvra's HTTP API."""

import importlib.util
import io
import json
import os
import sys
import threading
import urllib.parse
from contextlib import redirect_stderr, redirect_stdout
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Importing the scripts must not leave __pycache__ folders inside the pack,
# which is compiled into kelvra as it is.
sys.dont_write_bytecode = True

PACK = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "pack"))


def load_script(relative):
    """The script at PACK/relative as a fresh module."""
    path = os.path.join(PACK, relative)
    name = "skill_" + relative.replace("/", "_").replace("-", "_").replace(".py", "")
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_main(main, argv):
    """Calls main(argv) and returns (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    with redirect_stdout(out), redirect_stderr(err):
        try:
            status = main(argv)
        except SystemExit as exit_:
            status = exit_.code
    return status, out.getvalue(), err.getvalue()


class FakeKelvra:
    """An HTTP server answering from a table of (method, path) -> (status,
    JSON body or a function of (query, body) giving one). Every request is
    recorded as (method, path, query dict, parsed body)."""

    def __init__(self, routes=None):
        self.routes = dict(routes or {})
        self.requests = []
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self, method):
                parts = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(parts.query))
                length = int(self.headers.get("Content-Length") or 0)
                raw = self.rfile.read(length) if length else b""
                try:
                    body = json.loads(raw) if raw else None
                except ValueError:
                    body = raw
                fake.requests.append((method, parts.path, query, body))
                route = fake.routes.get((method, parts.path))
                if route is None:
                    status, payload = 404, {"error": "not found"}
                else:
                    status, payload = route
                    if callable(payload):
                        payload = payload(query, body)
                data = json.dumps(payload).encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._answer("GET")

            def do_POST(self):
                self._answer("POST")

            def do_DELETE(self):
                self._answer("DELETE")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()

    def health(self, otlp_http=None, otlp_grpc=None):
        self.routes[("GET", "/api/health")] = (200, {
            "apiVersion": "v1", "kind": "kelvra", "mode": "standalone", "owner": "cli", "version": "dev",
            "startedAt": "2026-01-01T00:00:00Z",
            "endpoints": {"mcp": self.url + "/mcp", "otlpGrpc": otlp_grpc or "127.0.0.1:4317",
                          "otlpHttp": otlp_http or "http://127.0.0.1:4318", "rest": self.url}})
