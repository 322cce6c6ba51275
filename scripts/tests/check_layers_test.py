#!/usr/bin/env python3
"""scripts/check-layers on a scratch copy of the tree: it passes on the tree
as it is and fails, naming the file and the rule, on each wrong include or
dependency put into the copy."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers"
COPIED = {".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp", ".txt", ".cmake"}


def copy_tree(target):
    """The component folders' sources and CMake files, and the top-level list."""
    shutil.copy(ROOT / "CMakeLists.txt", target / "CMakeLists.txt")
    if (ROOT / "docs" / "architecture.md").is_file():
        (target / "docs").mkdir()
        shutil.copy(ROOT / "docs" / "architecture.md", target / "docs" / "architecture.md")
    # (the build's and the environment's folders are not walked at all)
    for top in ROOT.iterdir():
        if top.name.startswith(".") or top.name.startswith("build") or \
                top.name in ("scripts", "cmake"):
            continue
        for path in top.rglob("*") if top.is_dir() else [top]:
            if path.is_file() and (path.suffix in COPIED or path.name == "CMakeLists.txt"):
                rel = path.relative_to(ROOT)
                (target / rel).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(path, target / rel)


# (what is wrong, file to change, text appended to it, texts the fault names)
CASES = [
    ("product includes a component its DEPS do not reach",
     "npu-utils/src/layers_probe.cpp", '#include "oskavel-rt-core/src/npu/npu_api.h"\n',
     ["npu-utils/src/layers_probe.cpp:1:", "oskavel-rt-core/src/npu/npu_api.h",
      "oskavel-rt-core is not reached by npu-utils's declared dependencies"]),
    ("the runtime includes a stand-in",
     "oskavel-rt-core/src/npu/raw/layers_probe.cpp",
     '#include <cstdint>\n#include "platform-sim/hardware/src/sim_program.h"\n',
     ["oskavel-rt-core/src/npu/raw/layers_probe.cpp:2:", "platform-sim/hardware is not reached"]),
    ("a stand-in includes more of the runtime than its interface header",
     "platform-sim/hardware/library/layers_probe.cpp", '#include "oskavel-rt-core/src/npu/raw/hal.h"\n',
     ["platform-sim/hardware/library/layers_probe.cpp:1:", "oskavel-rt-core/src/npu/raw/hal.h",
      "oskavel-rt-core is not reached"]),
    ("a test includes another component's tests that no test library declares",
     "npu-config/tests/layers_probe_test.cpp", '#include "npu-ir/tests/codec/testing.h"\n',
     ["npu-config/tests/layers_probe_test.cpp:1:", "npu-ir/tests/codec/testing.h, test code of npu-ir",
      "no test library"]),
    ("a test includes a test library its component does not name",
     "npu-config/tests/layers_library_probe_test.cpp", '#include "npu-alu/tests/chip_kinds.h"\n',
     ["npu-config/tests/layers_library_probe_test.cpp:1:", "npu-alu/tests/chip_kinds.h"]),
    ("product code includes its own tests",
     "npu-utils/src/layers_tests_probe.cpp", '#include "npu-utils/tests/stop_text.h"\n',
     ["npu-utils/src/layers_tests_probe.cpp:1:", "product code of npu-utils includes its tests"]),
    ("a relative include of another component's header",
     "npu-config/src/layers_probe.cpp", '#include "../../npu-ir/src/oskavel_ir/executable.h"\n',
     ["npu-config/src/layers_probe.cpp:1:", "npu-ir/src/oskavel_ir/executable.h"]),
]

# (what is wrong, CMake file, text replaced, replacement, texts the fault names)
CMAKE_CASES = [
    ("DEPS name a component listed later",
     "npu-config/CMakeLists.txt", "DEPS npu_utils", "DEPS npu_utils npu_ir",
     ["npu-config/CMakeLists.txt", "npu-config depends on npu_ir of npu-ir",
      "puts after it"]),
    ("the product depends on a stand-in",
     "oskavel-bench/CMakeLists.txt", "DEPS oskavel_rt_core", "DEPS oskavel_rt_core sim_device_tree",
     ["oskavel-bench depends on the stand-in sim_device_tree"]),
    ("a file put in a unit by hand",
     "npu-utils/CMakeLists.txt", "oskavel_unity_alone(npu_utils FILES src/ndarray/einsum.cpp)",
     "set_source_files_properties(src/ndarray/einsum.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)",
     ["npu-utils/CMakeLists.txt:", "sets SKIP_UNITY_BUILD_INCLUSION by hand"]),
    ("a test dependency dropped",
     "npu-config/CMakeLists.txt", "TEST_DEPS npu_utils_test_support", "",
     ["npu-config/tests/config_test.cpp", "npu-utils/tests/stop_text.h"]),
]


# A table of layers in the order of the component list, one layer each
# (platform-sim's stand-ins outside the layers), and what is wrong with one.
def layers_table(root, change=None):
    text = (root / "CMakeLists.txt").read_text()
    folders = text.split("foreach(component", 1)[1].split(")", 1)[0].split()
    rows = [(None if f.startswith("platform-sim/") else i, f) for i, f in enumerate(folders)]
    if change:
        rows = change(rows)
    lines = ["| layer | folder | holds |", "|---|---|---|"]
    lines += [f"| {'—' if layer is None else layer} | `{folder}/` | x |" for layer, folder in rows]
    return "# Architecture\n\n" + "\n".join(lines) + "\n"


def moved(rows, name, layer):
    return [(layer if f == name else old, f) for old, f in rows]


DOC_CASES = [
    ("a layer out of order", lambda rows: moved(rows, "onnxrt", 99),
     ["docs/architecture.md", "(layer", "comes after onnxrt (layer 99)"]),
    ("a component in no layer", lambda rows: [r for r in rows if r[1] != "device-api"],
     ["the component device-api is in no layer of the table"]),
    ("a folder that is no component", lambda rows: rows + [(3, "npu-gone")],
     ["npu-gone is no component of the top-level list"]),
]


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), "--root", str(root)],
                          capture_output=True, text=True, timeout=120)


class CheckLayersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="check-layers-")
        cls.root = Path(cls.scratch.name)
        copy_tree(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_the_tree_passes(self):
        result = run_check(self.root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_a_wrong_include_fails(self):
        # Every wrong include at once, each in a file of its own: each is
        # named on a line of its own, and nothing else fails.
        befores = {}
        try:
            for _, name, text, _ in CASES:
                path = self.root / name
                befores[name] = path.read_text() if path.exists() else None
                path.write_text((befores[name] or "") + text)
            result = run_check(self.root)
        finally:
            for name, before in befores.items():
                if before is None:
                    (self.root / name).unlink()
                else:
                    (self.root / name).write_text(before)
        self.assertEqual(len(befores), len(CASES), "two cases change one file")
        self.assertEqual(result.returncode, 1, result.stdout)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), len(CASES), result.stdout)
        for what, _, _, expected in CASES:
            with self.subTest(what):
                found = [line for line in lines if all(f in line for f in expected)]
                self.assertEqual(len(found), 1, result.stdout)

    def test_a_wrong_dependency_fails(self):
        for what, name, old, new, expected in CMAKE_CASES:
            with self.subTest(what):
                path = self.root / name
                before = path.read_text()
                self.assertIn(old, before)
                path.write_text(before.replace(old, new, 1))
                try:
                    result = run_check(self.root)
                finally:
                    path.write_text(before)
                self.assertEqual(result.returncode, 1, result.stdout)
                for fragment in expected:
                    self.assertIn(fragment, result.stdout)

    def test_the_layers_of_the_architecture_document(self):
        doc = self.root / "docs" / "architecture.md"
        before = doc.read_text() if doc.exists() else None
        doc.parent.mkdir(exist_ok=True)
        try:
            doc.write_text(layers_table(self.root))
            result = run_check(self.root)
            self.assertEqual(result.returncode, 0, result.stdout)
            for what, change, expected in DOC_CASES:
                with self.subTest(what):
                    doc.write_text(layers_table(self.root, change))
                    result = run_check(self.root)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    for fragment in expected:
                        self.assertIn(fragment, result.stdout)
        finally:
            if before is None:
                doc.unlink()
            else:
                doc.write_text(before)


if __name__ == "__main__":
    unittest.main()
