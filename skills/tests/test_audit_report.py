"""audit_report.py: the checks and score must agree with what kelvra shows."""

import copy
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from helpers import load_script, run_main

audit = load_script("otel-audit/scripts/audit_report.py")


def good_report():
    return {
        "schema_version": 2,
        "kind": "otel-audit",
        "meta": {"audit_id": "a1", "service_name": "checkout", "commit": "3f9c2a1", "language": "node",
                 "framework": "express", "date": "2026-01-15T10:42:00Z", "status": "Partial"},
        "summary": ["one"],
        "routes": [{"method": "GET", "path": "/orders"}],
        "current_instrumentation": {"spans": ["http"], "metrics": ["runtime"], "logs": [],
                                    "incident_readiness": []},
        "findings": [],
        "anti_patterns": [],
        "recommendation": [],
    }


def with_changes(**changes):
    report = good_report()
    for path, value in changes.items():
        target = report
        keys = path.split("__")
        for key in keys[:-1]:
            target = target[key]
        if value is KeyError:
            del target[keys[-1]]
        else:
            target[keys[-1]] = value
    return report


class CheckTest(unittest.TestCase):
    def test_refusals_in_kelvras_order_and_words(self):
        cases = [
            (with_changes(kind=""), "not a usable $otel-audit report: missing kind"),
            (with_changes(kind="audit"), 'not a usable $otel-audit report: kind is "audit", not "otel-audit"'),
            (with_changes(schema_version=0), "not a usable $otel-audit report: missing schema_version"),
            (with_changes(schema_version=KeyError), "not a usable $otel-audit report: missing schema_version"),
            (with_changes(schema_version=3),
             "not a usable $otel-audit report: unsupported schema_version 3 (expected 2 or lower)"),
            (with_changes(meta__service_name="  "), "not a usable $otel-audit report: missing meta.service_name"),
            (with_changes(meta__status="partial"),
             'not a usable $otel-audit report: meta.status is "partial", expected Pass, Partial, or Blocked'),
            (with_changes(current_instrumentation=KeyError),
             "not a usable $otel-audit report: missing current_instrumentation"),
            (with_changes(findings=KeyError), "not a usable $otel-audit report: missing findings"),
            (with_changes(schema_version="2"), "schema_version: expected an integer"),
            (with_changes(schema_version=2.0), "schema_version: expected an integer"),
            (with_changes(meta__date=20260115), "meta.date: expected a string"),
            (with_changes(summary=[1]), "summary[0]: expected a string"),
            (with_changes(recommendation="do it"), "recommendation: expected a list"),
            (with_changes(findings=["x"]), "findings[0]: expected an object"),
            (with_changes(current_instrumentation__incident_readiness=[{"area": 1}]),
             "current_instrumentation.incident_readiness[0].area: expected a string"),
            (with_changes(routes=[{"method": "GET", "path": 5}]), "routes[0].path: expected a string"),
        ]
        for report, error in cases:
            with self.subTest(error=error):
                errors, _ = audit.check(report)
                self.assertEqual(errors[:1], [error])

    def test_accepted_reports(self):
        for report in (good_report(), with_changes(schema_version=1), with_changes(meta__status=" Pass "),
                       with_changes(findings=[], current_instrumentation={}),
                       with_changes(summary=None, routes=None, anti_patterns=[{"title": "x"}, "y", 3])):
            errors, _ = audit.check(report)
            self.assertEqual(errors, [])

    def test_advice_for_what_kelvra_accepts_but_weakens_the_audit(self):
        report = with_changes(meta__commit="", findings=[
            {"id": "F1", "title": "a", "severity": "urgent", "status": "open"},
            {"id": "F1", "title": "", "severity": "low", "status": "done"}])
        _, notes = audit.check(report)
        text = "\n".join(notes)
        for expected in ("meta.commit is empty", "findings[0].severity", "findings[0].status",
                         "findings[1].id 'F1' repeats", "findings[1] has no title",
                         "no incident_readiness rows"):
            self.assertIn(expected, text)


class ScoreTest(unittest.TestCase):
    def test_worked_examples(self):
        # Spans and metrics, no logs, no readiness, nothing unresolved: 60 of 75.
        self.assertEqual(audit.score(good_report())["score"], 80)

        rows = [{"area": "a", "status": "covered"}, {"area": "b", "status": " Partial "},
                {"area": "c", "status": "unknown"}]
        result = audit.score(with_changes(current_instrumentation__incident_readiness=rows))
        readiness = [c for c in result["breakdown"]["components"] if c["label"] == "Incident readiness"][0]
        self.assertEqual((readiness["earned"], readiness["max"], readiness["detail"]),
                         (12.5, 25, "1 area covered of 3"))
        self.assertEqual(result["breakdown"]["coverageMax"], 70)
        self.assertEqual(result["score"], int(0.5 + (30 + 12.5 + 30) * 100 / 100))

        findings = [{"id": "F1", "title": "crit", "severity": "critical", "status": "proposed"},
                    {"id": "F2", "title": "odd", "severity": "whatever", "status": "in_progress"},
                    {"id": "F3", "title": "fixed", "severity": "high", "status": "done"}]
        result = audit.score(with_changes(findings=findings, anti_patterns=["a", {"issue": "b"}, {"x": 1}]))
        by_label = {c["label"]: c for c in result["breakdown"]["components"]}
        self.assertEqual(by_label["Findings"]["earned"], 9)
        self.assertEqual(by_label["Findings"]["detail"], "2 unresolved")
        self.assertEqual(by_label["Anti-patterns"]["earned"], 0)
        self.assertEqual(by_label["Anti-patterns"]["detail"], "2 anti-patterns")
        self.assertEqual(result["gaps"], ["F1 \u2014 crit", "F2 \u2014 odd"])

    def test_gap_texts(self):
        findings = [{"id": "", "title": "", "gap": "only a gap", "status": "approved"},
                    {"id": "F9", "title": "", "gap": "", "status": "proposed"},
                    {"id": "", "title": "", "gap": "", "status": "proposed"}]
        self.assertEqual(audit.unresolved_gaps(findings), ["only a gap", "F9 \u2014 F9"])


class FilesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="audit-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_init_then_finalize_gives_a_report_kelvra_accepts(self):
        git = shutil.which("git")
        if git:
            subprocess.run([git, "init", "-q", self.dir], check=True)
            subprocess.run([git, "-C", self.dir, "-c", "user.email=t@example.com", "-c", "user.name=t", "commit",
                            "-q", "--allow-empty", "-m", "start"], check=True)
        inventory = os.path.join(self.dir, "inv.json")
        with open(inventory, "w", encoding="utf-8") as f:
            json.dump({"primary_language": "python", "frameworks": ["fastapi"],
                       "routes": [{"method": "GET", "path": "/x", "file": "app.py"}], "otel_packages": []}, f)
        status, out, err = run_main(audit.main, ["--workspace", self.dir, "init", "--service", "checkout",
                                                 "--inventory", inventory])
        self.assertEqual(status, 0, err)
        path = os.path.join(self.dir, ".observe", "otel-audit.json")
        with open(path, encoding="utf-8") as f:
            draft = json.load(f)
        self.assertEqual(audit.check(draft)[0], [])
        self.assertEqual(draft["routes"], [{"method": "GET", "path": "/x"}])
        self.assertEqual(draft["meta"]["framework"], "fastapi")
        self.assertEqual(oct(os.stat(path).st_mode & 0o777), "0o644")

        # A second init refuses to overwrite the work.
        status, _, err = run_main(audit.main, ["--workspace", self.dir, "init", "--service", "checkout"])
        self.assertEqual(status, 1)
        self.assertIn("exists", err)

        status, out, err = run_main(audit.main, ["--workspace", self.dir, "finalize"])
        self.assertEqual(status, 0, err)
        self.assertIn("score ", out)
        with open(path, encoding="utf-8") as f:
            final = json.load(f)
        if git:
            self.assertRegex(final["meta"]["commit"], r"^[0-9a-f]{40}$")
        html_path = os.path.join(self.dir, ".observe", "otel.html")
        self.assertTrue(os.path.isfile(html_path))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, ".observe"))), ["otel-audit.json", "otel.html"])

    def test_validate_exit_status_and_unreadable_input(self):
        path = os.path.join(self.dir, "r.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(with_changes(meta__status="ok"), f)
        status, out, _ = run_main(audit.main, ["validate", path])
        self.assertEqual(status, 1)
        self.assertIn("meta.status", out)
        with open(path, "w", encoding="utf-8") as f:
            f.write("{not json")
        status, _, err = run_main(audit.main, ["validate", path])
        self.assertEqual(status, 1)
        self.assertIn("is not valid JSON", err)
        status, _, err = run_main(audit.main, ["score", os.path.join(self.dir, "missing.json")])
        self.assertEqual(status, 1)
        self.assertIn("no report at", err)

    def test_html_is_escaped_and_self_contained(self):
        report = with_changes(meta__service_name="<script>alert(1)</script>", findings=[
            {"id": "F1", "title": "a & b", "severity": "high", "status": "proposed", "gap": "<img src=x>"}])
        page = audit.render_html(report)
        self.assertNotIn("<script>alert", page)
        self.assertNotIn("<img src=x>", page)
        self.assertIn("&lt;script&gt;", page)
        self.assertNotRegex(page, r"(?:src|href)=\"https?:")

    def test_report_is_not_changed_by_scoring(self):
        report = good_report()
        before = copy.deepcopy(report)
        audit.score(report)
        self.assertEqual(report, before)


if __name__ == "__main__":
    unittest.main()
