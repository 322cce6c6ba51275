#!/usr/bin/env python3
"""scripts/check-docs: the settings table against the variables the code
reads (on a copy of this repository's sources with one read added, and on
small trees, one form of read a row), and the names the docs cite."""
import importlib.machinery
import importlib.util
import pathlib
import shutil
import tempfile
import textwrap
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_loader = importlib.machinery.SourceFileLoader("check_docs", str(ROOT / "scripts" / "check-docs"))
_spec = importlib.util.spec_from_loader("check_docs", _loader)
check_docs = importlib.util.module_from_spec(_spec)
_loader.exec_module(check_docs)

TABLE = """# Settings

| variable | default | meaning |
|---|---|---|
| `OSKAVEL_KNOWN` | unset | read by the tree |
"""


def write(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class Settings(unittest.TestCase):
    def test_a_variable_added_to_a_copy_of_the_code(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp)
            # The sources, scripts and docs the check reads, as they are here.
            for path in check_docs.source_files(ROOT):
                rel = path.relative_to(ROOT)
                if check_docs.kind_of(path, ROOT) or rel.parts[0] == "docs":
                    (copy / rel).parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy2(path, copy / rel)
            self.assertEqual(check_docs.check_settings(copy), [])
            target = copy / "oskavel-rt-core" / "src" / "diagnostics" / "diagnostics.cpp"
            target.write_text(target.read_text() + textwrap.dedent("""
                bool oskavel_new_knob() { return std::getenv("OSKAVEL_NEW_KNOB") != nullptr; }
                """))
            findings = check_docs.check_settings(copy)
            self.assertEqual(len(findings), 1, findings)
            self.assertIn("oskavel-rt-core/src/diagnostics/diagnostics.cpp:", findings[0])
            self.assertIn("reads OSKAVEL_NEW_KNOB, which docs/settings.md has no row for",
                          findings[0])

    def test_each_form_of_read(self):
        cases = [
            # (file, text, variable the check must want a row for, or None)
            ("a/src/x.cpp", 'auto v = std::getenv("OSKAVEL_C");', "OSKAVEL_C"),
            ("a/src/x.cpp", 'auto v = secure_getenv("OSKAVEL_C");', "OSKAVEL_C"),
            ("a/src/x.cpp", 'constexpr const char* kVar = "OSKAVEL_CONST";\n'
                            "auto v = std::getenv(kVar);", "OSKAVEL_CONST"),
            ("a/src/x.cpp", "auto v = std::getenv(name.c_str());",
             "no variable name is written"),
            ("a/src/y.h", 'inline constexpr std::string_view kV = "OSKAVEL_HDR";', None),
            ("a/py/m.py", 'import os\nv = os.environ.get("OSKAVEL_PY", "")', "OSKAVEL_PY"),
            ("a/py/m.py", 'import os\nv = os.getenv("OSKAVEL_PY")', "OSKAVEL_PY"),
            ("a/py/m.py", 'import os\nv = os.environ["OSKAVEL_PY"]', "OSKAVEL_PY"),
            ("a/py/m.py", 'import os\nos.environ.setdefault("OSKAVEL_PY", "1")', "OSKAVEL_PY"),
            ("a/py/m.py", 'import os\nif "OSKAVEL_PY" in os.environ: pass', "OSKAVEL_PY"),
            ("a/py/m.py", 'import ctypes\nctypes.CDLL(None).getenv(b"OSKAVEL_PY")', "OSKAVEL_PY"),
            # Setting a variable is no read of it.
            ("a/py/m.py", 'import os\nos.environ["OSKAVEL_SET"] = "1"', None),
            ("scripts/s", '#!/usr/bin/env bash\necho "${OSKAVEL_SH:-x}"', "OSKAVEL_SH"),
            ("scripts/s", '#!/usr/bin/env bash\nMINE=1\necho "$MINE $EPOCHREALTIME"', None),
            ("a/CMakeLists.txt", 'option(OSKAVEL_OPT "an option" ON)', "OSKAVEL_OPT"),
            ("a/CMakeLists.txt", 'set(OSKAVEL_DIR ${X}/y CACHE INTERNAL "")', None),
            # A known variable needs nothing.
            ("a/src/x.cpp", 'auto v = std::getenv("OSKAVEL_KNOWN");', None),
        ]
        for name, text, wanted in cases:
            with self.subTest(file=name, text=text), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                # OSKAVEL_KNOWN is read somewhere, so its row is used.
                write(root, {"docs/settings.md": TABLE, name: text,
                             "a/src/known.cpp": 'auto k = std::getenv("OSKAVEL_KNOWN");'})
                findings = check_docs.check_settings(root)
                if wanted is None:
                    self.assertEqual(findings, [])
                else:
                    self.assertEqual(len(findings), 1, findings)
                    self.assertIn(wanted, findings[0])

    def test_a_row_that_nothing_reads(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            write(root, {"docs/settings.md": TABLE, "a/src/x.cpp": "int x;"})
            self.assertEqual(check_docs.check_settings(root),
                             ["docs/settings.md: OSKAVEL_KNOWN has a row, but nothing reads it"])


class Names(unittest.TestCase):
    TREE = {
        "npu-ir/src/codec/codec.h": "struct ProgramCodec { void decode_program(); };",
        "npu-ir/src/lir/low_level_ir.cpp": "int kLirTable = 0;",
        "npu-ir/CMakeLists.txt": "oskavel_component(npu_ir)",
        "docs/settings.md": "# Settings\n",
        "docs/other.md": "# Other\n",
    }

    def findings(self, text):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            write(root, dict(self.TREE, **{"docs/page.md": text}))
            return check_docs.check_names(root)

    def test_cited_names(self):
        cases = [
            # (cited text, finding or None)
            ("`npu-ir/src/codec/codec.h`", None),
            ("`npu-ir/src/codec/`", None),
            ("`npu-ir/src/codec/missing.h`", "cites `npu-ir/src/codec/missing.h`"),
            ("`npu-ir/src/gone/`", "cites `npu-ir/src/gone/`"),
            # Within a component, and a file named alone.
            ("`lir/low_level_ir.cpp`", None),
            ("`low_level_ir.cpp`", None),
            ("`codec/nothing.cpp`", "cites `codec/nothing.cpp`"),
            ("`nothing.h`", "cites `nothing.h`"),
            # Names of the code.
            ("`ProgramCodec::decode_program()`", None),
            ("`kLirTable`", None),
            ("`ProgramCodec::encode_program`", "the sources have no `encode_program`"),
            ("`kMissingTable`", "the sources have no `kMissingTable`"),
            ("`npu_ir_tests`", None),  # the binary of the target npu_ir
            ("`npu_alu_tests`", "the sources have no `npu_alu`"),
            # Not the repository's: device folders, build outputs, hub names,
            # outside files, plain words.
            ("`dev/npuN`, `build/npu-ir/npu_ir_tests`, `Xenova/whisper-tiny`", None),
            ("`onnx/model.onnx`, `/dev/npu0pe0-1`, `native`, `.txt`", None),
            # Links.
            ("[other](other.md)", None),
            ("[gone](gone.md)", "links to gone.md"),
            # Code blocks are commands and outputs: not checked.
            ("```\nnpu-ir/src/nowhere.h `kNowhere`\n```", None),
            ("    `npu-ir/src/nowhere.h`", None),
            # A list item's indented lines are text, not code.
            ("1. a step\n    `npu-ir/src/nowhere.h`", "cites `npu-ir/src/nowhere.h`"),
            ("- a point\n\n    `npu-ir/src/nowhere.h`", "cites `npu-ir/src/nowhere.h`"),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                findings = self.findings(text + "\n")
                if wanted is None:
                    self.assertEqual(findings, [])
                else:
                    self.assertEqual(len(findings), 1, findings)
                    self.assertIn(wanted, findings[0])
                    self.assertTrue(findings[0].startswith("docs/page.md:"), findings[0])


if __name__ == "__main__":
    unittest.main()
