#!/usr/bin/env python3
"""The unity groups of cmake/Component.cmake cannot lose a file: configure
fails on a hand-listed file that does not exist or is not the target's, and
on a source that is in no unit. Each case configures a small project that
uses the build's own functions."""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SOURCES = ["a.cpp", "b.cpp", "c.cpp", "lib/d.cpp", "lib/e.cpp", "spare.cpp"]
HEAD = """cmake_minimum_required(VERSION 3.25)
project(unity_check LANGUAGES CXX)
set(OSKAVEL_UNITY_BUILD ON)
include({component})
add_library(t STATIC a.cpp b.cpp c.cpp lib/d.cpp lib/e.cpp)
oskavel_unity(t FILES 2)
"""
TAIL = "oskavel_unity_complete(${CMAKE_CURRENT_SOURCE_DIR})\n"

# (what, lines after the units are made, text configure fails with; None: it passes)
CASES = [
    ("hand groups, units and files apart",
     'oskavel_unity_groups(t UNIT g_ FILES ./ .cpp GROUPS "a,b")\n'
     "oskavel_unity_unit(t UNIT lib_all FILES lib/d.cpp lib/e.cpp)\n"
     "oskavel_unity_alone(t FILES c.cpp)\n", None),
    ("a grouped file that does not exist",
     'oskavel_unity_groups(t UNIT g_ FILES ./ .cpp GROUPS "a,renamed")\n',
     "oskavel_unity_groups(t): no file ./renamed.cpp"),
    ("a grouped file that is not the target's",
     'oskavel_unity_groups(t UNIT g_ FILES ./ .cpp GROUPS "a,spare")\n',
     "./spare.cpp is not a source of t"),
    ("a unit's file that does not exist",
     "oskavel_unity_unit(t UNIT lib_all FILES lib/d.cpp lib/gone.cpp)\n",
     "oskavel_unity_unit(t): no file lib/gone.cpp"),
    ("a file set apart that does not exist",
     "oskavel_unity_alone(t FILES gone.cpp)\n", "oskavel_unity_alone(t): no file gone.cpp"),
    ("a source given after the units were made",
     "target_sources(t PRIVATE spare.cpp)\n", "t: spare.cpp is in no unit"),
    ("a source given, and the units made again",
     "target_sources(t PRIVATE spare.cpp)\noskavel_unity(t FILES 2)\n", None),
]


class UnityCheckTest(unittest.TestCase):
    def configure(self, lines):
        with tempfile.TemporaryDirectory(prefix="unity-check-") as scratch:
            root = Path(scratch)
            for name in SOURCES:
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("int f_%s() { return 0; }\n" % name.replace("/", "_")[:-4])
            component = (ROOT / "cmake" / "Component.cmake").as_posix()
            (root / "CMakeLists.txt").write_text(HEAD.format(component=component) + lines + TAIL)
            return subprocess.run(["cmake", "-S", str(root), "-B", str(root / "build"), "-G", "Ninja"],
                                  capture_output=True, text=True, timeout=120)

    def test_cases(self):
        for what, lines, error in CASES:
            with self.subTest(what):
                result = self.configure(lines)
                output = result.stdout + result.stderr
                if error is None:
                    self.assertEqual(result.returncode, 0, output)
                else:
                    self.assertNotEqual(result.returncode, 0, output)
                    self.assertIn(error, " ".join(output.split()))


if __name__ == "__main__":
    if shutil.which("cmake") is None:
        raise SystemExit("cmake not found")
    unittest.main()
