#!/usr/bin/env python3
"""scripts/check-format in a scratch repository: it fails on a C++ file
changed since the recorded commit that is not formatted (committed since, or
only changed in the work tree), and passes where every changed file is
formatted, however the files that did not change look."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FORMATTED = "int add(int a, int b) {\n  return a + b;\n}\n"
UNFORMATTED = "int   add( int a,int b ){return a+b;}\n"


def git(root, *args):
    return subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True,
                          text=True).stdout.strip()


class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="check-format-")
        self.root = Path(self.scratch.name)
        (self.root / "scripts").mkdir()
        for name in ("check-format", "install-deps", "format-packages.txt"):
            shutil.copy(ROOT / "scripts" / name, self.root / "scripts" / name)
        shutil.copy(ROOT / ".clang-format", self.root / ".clang-format")
        (self.root / "old.cpp").write_text(UNFORMATTED)  # before the cut-off
        (self.root / "kept.h").write_text(FORMATTED)
        git(self.root, "init", "-q")
        git(self.root, "config", "user.email", "check@example.invalid")
        git(self.root, "config", "user.name", "check")
        git(self.root, "add", ".")
        git(self.root, "commit", "-q", "-m", "base")
        (self.root / "scripts" / "format-base").write_text(
            "# cut-off\n" + git(self.root, "rev-parse", "HEAD") + "\n")
        git(self.root, "add", ".")
        git(self.root, "commit", "-q", "-m", "cut-off recorded")

    def tearDown(self):
        self.scratch.cleanup()

    def check(self):
        return subprocess.run(["bash", str(self.root / "scripts" / "check-format")],
                              capture_output=True, text=True, timeout=120)

    def test_changes(self):
        # (what, files written, committed, fails, file named)
        cases = [
            ("nothing changed (an old unformatted file stays)", {}, False, False, None),
            ("a formatted new file", {"new.cpp": FORMATTED}, True, False, None),
            ("an unformatted file committed", {"kept.h": UNFORMATTED}, True, True, "kept.h"),
            ("an unformatted file in the work tree", {"kept.h": UNFORMATTED}, False, True, "kept.h"),
            ("an untracked unformatted file", {"fresh.h": UNFORMATTED}, False, True, "fresh.h"),
            ("an old file changed, not formatted", {"old.cpp": UNFORMATTED + "//\n"}, True, True,
             "old.cpp"),
            ("an old file changed and formatted", {"old.cpp": FORMATTED}, True, False, None),
            ("two unformatted files among formatted ones",
             {"kept.h": UNFORMATTED, "new.cpp": FORMATTED, "fresh.h": UNFORMATTED}, True, True,
             ("fresh.h", "kept.h")),
        ]
        start = git(self.root, "rev-parse", "HEAD")
        for what, files, commit, fails, named in cases:
            with self.subTest(what):
                git(self.root, "reset", "-q", "--hard", start)
                git(self.root, "clean", "-qfd")
                for name, text in files.items():
                    (self.root / name).write_text(text)
                if commit:
                    git(self.root, "add", ".")
                    git(self.root, "commit", "-q", "-m", what)
                result = self.check()
                output = result.stdout + result.stderr
                self.assertEqual(result.returncode, 1 if fails else 0, output)
                for name in (named,) if isinstance(named, str) else named or ():
                    self.assertIn("  " + name + "\n", result.stdout)
                if named and not isinstance(named, str):
                    self.assertIn(f"({len(named)} of", result.stdout)

    def test_a_cut_off_outside_the_history_fails(self):
        (self.root / "scripts" / "format-base").write_text("0" * 40 + "\n")
        result = self.check()
        self.assertEqual(result.returncode, 1)
        self.assertIn("not in this clone's history", result.stdout)


if __name__ == "__main__":
    if shutil.which("clang-format-19") is None:
        print("clang-format-19 is not installed (scripts/check-format installs it): skipped")
        raise SystemExit(77)
    unittest.main()
