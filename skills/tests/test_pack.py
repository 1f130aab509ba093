"""The pack as a whole: layout, the front matter agents read, working --help
of every script, and paths mentioned in the guides that really exist."""

import os
import re
import subprocess
import sys
import unittest

from helpers import PACK

SKILLS = ["brevane-configure", "brevane-dashboard", "brevane-dashboard-publish", "brevane-dashboard-sync",
          "brevane-detector-publish", "brevane-sync", "otel-audit", "otel-instrument", "otel-verify"]


def walk():
    entries = [PACK]
    for folder, dirs, files in os.walk(PACK):
        dirs.sort()
        entries += [os.path.join(folder, d) for d in dirs] + [os.path.join(folder, f) for f in files]
    return entries


def front_matter(text):
    m = re.match(r"\A---\n(.*?)\n---\n", text, re.S)
    if not m:
        return None
    fields = {}
    for line in m.group(1).split("\n"):
        key, _, value = line.partition(":")
        fields[key.strip()] = value.strip()
    return fields


class LayoutTest(unittest.TestCase):
    def test_seventy_four_entries_and_no_generated_files(self):
        entries = walk()
        self.assertEqual(len(entries), 74, "\n".join(sorted(os.path.relpath(e, PACK) for e in entries)))
        for e in entries:
            self.assertNotIn("__pycache__", e)
            self.assertFalse(e.endswith(".pyc"), e)

    def test_skills_are_the_folders_with_a_skill_file(self):
        skills = sorted(d for d in os.listdir(PACK) if os.path.isfile(os.path.join(PACK, d, "SKILL.md")))
        self.assertEqual(skills, SKILLS)
        self.assertFalse(os.path.exists(os.path.join(PACK, "references", "SKILL.md")))

    def test_front_matter_names_the_folder_and_says_when_to_use_it(self):
        for skill in SKILLS:
            with open(os.path.join(PACK, skill, "SKILL.md"), encoding="utf-8") as f:
                fields = front_matter(f.read())
            with self.subTest(skill=skill):
                self.assertIsNotNone(fields, "SKILL.md must open with --- front matter ---")
                self.assertEqual(fields.get("name"), skill)
                description = fields.get("description", "")
                self.assertGreater(len(description), 60)
                self.assertLessEqual(len(description), 1024)
                self.assertIn("Use ", description, "the description says when to use the skill")


class ScriptsTest(unittest.TestCase):
    def scripts(self):
        for folder, _dirs, files in os.walk(PACK):
            for f in files:
                if f.endswith(".py"):
                    yield os.path.join(folder, f)

    def test_every_script_prints_help(self):
        found = list(self.scripts())
        self.assertEqual(len(found), 8)
        for script in found:
            with self.subTest(script=os.path.relpath(script, PACK)):
                done = subprocess.run([sys.executable, "-B", script, "--help"], capture_output=True, text=True,
                                      timeout=60, check=False)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn("usage:", done.stdout)

    def test_scripts_use_only_the_standard_library(self):
        stdlib = set(sys.stdlib_module_names)
        for script in self.scripts():
            with open(script, encoding="utf-8") as f:
                text = f.read()
            for m in re.finditer(r"(?m)^\s*(?:import|from)\s+([A-Za-z_][A-Za-z0-9_]*)", text):
                with self.subTest(script=os.path.basename(script), module=m.group(1)):
                    self.assertIn(m.group(1), stdlib)


class MentionedPathsTest(unittest.TestCase):
    """Every pack path a guide mentions in backticks exists, so an agent
    following a guide never opens a file that is not there."""

    PATH = re.compile(r"`((?:\.\./)*(?:[a-z-]+/)*[A-Za-z0-9_.-]+\.(?:md|py|json))`")

    def test_mentioned_paths_exist(self):
        for folder, _dirs, files in os.walk(PACK):
            for name in files:
                if not name.endswith(".md"):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, PACK)
                skill_root = os.path.join(PACK, rel.split(os.sep)[0]) if os.sep in rel else PACK
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for m in self.PATH.finditer(text):
                    mention = m.group(1)
                    if "/" not in mention:
                        continue  # a bare file name: a workspace or user file
                    first = mention.split("/")[0]
                    if first not in ("..", "scripts", "references", "languages") and first not in SKILLS:
                        continue  # a workspace path such as .observe/... or docs/...
                    candidates = [os.path.join(folder, mention), os.path.join(skill_root, mention),
                                  os.path.join(PACK, mention)]
                    with self.subTest(file=rel, mention=mention):
                        self.assertTrue(any(os.path.exists(os.path.normpath(c)) for c in candidates))


if __name__ == "__main__":
    unittest.main()
