"""validate_brevane.py: kelvra's env file rules, and detector definitions."""

import json
import os
import shutil
import stat
import tempfile
import unittest

from helpers import load_script, run_main

brevane = load_script("brevane-configure/scripts/validate_brevane.py")

TOKEN = "AbCdEfGhIjKlMnOpQrStUv"


class EnvFileTest(unittest.TestCase):
    def test_parsing_like_kelvra(self):
        text = ("# comment\n\nexport BREVANE_REALM = us1 \nBREVANE_ACCESS_TOKEN='a=b#c'\n"
                "BREVANE_REALM=eu0\nQUOTED=\"x'\nEMPTY=\n")
        values = brevane.parse_env_text(text)
        self.assertEqual(values, {"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": "a=b#c", "QUOTED": "\"x'",
                                  "EMPTY": ""})
        for bad, error in (("JUST TEXT", "line 1: expected KEY=VALUE"), ("=x", "line 1: missing key"),
                           ("A-B=1", 'line 1: invalid key "A-B"'), ("a=1\n" + "X=" + "y" * 70000,
                                                                   "line 2 is longer than 64 KiB")):
            with self.subTest(bad=bad[:20]):
                with self.assertRaises(brevane.InputError) as caught:
                    brevane.parse_env_text(bad, "env")
                self.assertIn(error, str(caught.exception))

    def test_rules(self):
        cases = [
            ({}, [], False),
            ({"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": TOKEN, "BREVANE_METRICS_EXPORT": "yes"}, [], True),
            ({"BREVANE_REALM": "us1"}, ["env file must set BREVANE_ACCESS_TOKEN"], True),
            ({"BREVANE_ACCESS_TOKEN": TOKEN, "BREVANE_TRACES_EXPORT": "1"}, ["env file must set BREVANE_REALM"], True),
            ({"KELVRA_BREVANE_REALM": "  ", "BREVANE_REALM": "US1", "BREVANE_ACCESS_TOKEN": TOKEN}, [], True),
            ({"BREVANE_REALM": "useast", "BREVANE_ACCESS_TOKEN": TOKEN},
             ["realm 'useast' is not valid: lower-case letters followed by digits, such as us1"], True),
            ({"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": "abc def"},
             ["access token contains whitespace or control characters"], True),
            ({"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": "abc***"},
             ["paste the token secret, not a masked value"], True),
            ({"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": "x" * 4097},
             ["access token length is not valid (at most 4096 bytes)"], True),
            ({"KELVRA_BREVANE_METRICS_TIMEOUT": "1.5s", "KELVRA_BREVANE_TRACES_TIMEOUT": "ten"},
             ["KELVRA_BREVANE_TRACES_TIMEOUT must be a duration like 5s or a whole number of seconds"], False),
            ({"KELVRA_BREVANE_METRICS_ENDPOINT": "ingest.example.com/v2", "BREVANE_ACCESS_TOKEN": TOKEN},
             ["KELVRA_BREVANE_METRICS_ENDPOINT must include scheme and host"], True),
        ]
        for values, errors, configures in cases:
            with self.subTest(values=values):
                got_errors, _, facts = brevane.check_env(values, environ={})
                self.assertEqual(got_errors, errors)
                self.assertEqual(facts["configuresCloudExport"], configures)
                self.assertNotIn(TOKEN, json.dumps(facts))

    def test_warnings(self):
        values = {"BREVANE_REALM": "us1", "BREVANE_ACCESS_TOKEN": TOKEN, "BREVANE_METRICS_EXPORT": "enabled",
                  "KELVRA_BREVANE_TRACES_TIMEOUT": "30"}
        _, warnings, facts = brevane.check_env(values, environ={"BREVANE_REALM": "eu0"}, mode=0o100644)
        text = "\n".join(warnings)
        for expected in ("BREVANE_METRICS_EXPORT='enabled' is not a true value",
                         "KELVRA_BREVANE_TRACES_TIMEOUT present: a running kelvra's refresh only compares",
                         "neither BREVANE_METRICS_EXPORT nor BREVANE_TRACES_EXPORT is true",
                         "set in the current shell, which wins over the file if kelvra starts from it: BREVANE_REALM",
                         "chmod 600"):
            self.assertIn(expected, text)
        self.assertEqual(facts["accessToken"], f"<redacted len={len(TOKEN)}>")

    def test_command_never_prints_the_token(self):
        folder = tempfile.mkdtemp(prefix="brevane-env-")
        try:
            path = os.path.join(folder, "env")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"BREVANE_REALM=us1\nBREVANE_ACCESS_TOKEN={TOKEN}\nBREVANE_TRACES_EXPORT=true\n")
            os.chmod(path, stat.S_IRUSR | stat.S_IWUSR)
            status, out, err = run_main(brevane.main, ["env", path])
            self.assertEqual(status, 0, out + err)
            self.assertNotIn(TOKEN, out + err)
            self.assertEqual(json.loads(out.split("\n}\n")[0] + "}")["tracesExport"], True)
            status, _, err = run_main(brevane.main, ["env", os.path.join(folder, "missing")])
            self.assertEqual(status, 2)
            self.assertIn("does not exist", err)
        finally:
            shutil.rmtree(folder)


def detector(**changes):
    d = {"name": "shop - p95 latency", "description": "slow", "metric": "http.server.request.duration",
         "programText": "data('http.server.request.duration', filter=filter('service.name', 'shop')).percentile(pct=95)",
         "condition": {"aggregation": "percentile", "percentile": 95, "operator": ">", "threshold": 0.5,
                       "unit": "s", "for": "5m"},
         "severity": "major", "runbook": "docs/rb.md"}
    d.update(changes)
    return d


class DetectorsTest(unittest.TestCase):
    def test_rules(self):
        self.assertEqual(brevane.check_detectors({"schemaVersion": 1, "detectors": [detector()]}), ([], []))
        cases = [
            ({"schemaVersion": 2, "detectors": [detector()]}, "schemaVersion is 2, expected 1"),
            ({"schemaVersion": 1, "detectors": []}, "detectors: expected a non-empty list"),
            ({"schemaVersion": 1, "detectors": [detector(), detector()]}, "detectors[1].name 'shop - p95 latency' repeats"),
            ({"schemaVersion": 1, "detectors": [detector(metric="other")]},
             "detectors[0]: programText reads 'http.server.request.duration' but metric is 'other'"),
            ({"schemaVersion": 1, "detectors": [detector(programText="threshold(5)")]},
             "detectors[0].programText: needs a data('<metric>') call"),
            ({"schemaVersion": 1, "detectors": [detector(severity="page")]},
             "detectors[0].severity: one of critical, major, minor, warning, info"),
            ({"schemaVersion": 1, "detectors": [detector(condition={"aggregation": "p95", "operator": "=",
                                                                    "threshold": "1", "for": "soon"})]},
             "detectors[0].condition.aggregation: one of percentile, mean, sum, count, min, max, rate"),
        ]
        for spec, error in cases:
            with self.subTest(error=error):
                self.assertIn(error, brevane.check_detectors(spec)[0])
        _, warnings = brevane.check_detectors({"schemaVersion": 1, "detectors": [
            detector(runbook="", condition=dict(detector()["condition"], threshold=500))]})
        self.assertEqual(len(warnings), 2, warnings)


if __name__ == "__main__":
    unittest.main()
