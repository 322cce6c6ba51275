#!/usr/bin/env python3
"""scripts/unused-symbols: functions no product code calls, on a copy of this
repository's sources with one such function added, and on small trees."""
import importlib.machinery
import importlib.util
import pathlib
import shutil
import subprocess
import tempfile
import textwrap
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
_loader = importlib.machinery.SourceFileLoader("unused_symbols",
                                               str(ROOT / "scripts" / "unused-symbols"))
_spec = importlib.util.spec_from_loader("unused_symbols", _loader)
unused_symbols = importlib.util.module_from_spec(_spec)
_loader.exec_module(unused_symbols)


def commit_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    subprocess.run(["git", "init", "-q", str(root)], check=True)
    subprocess.run(["git", "-C", str(root), "add", "-A"], check=True)


@unittest.skipUnless(shutil.which("ctags"), "needs universal-ctags (scripts/install-deps)")
class UnusedSymbols(unittest.TestCase):
    def test_a_function_added_to_a_copy_of_the_sources(self):
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp)
            for rel in unused_symbols.product_files(ROOT) + [unused_symbols.KNOWN]:
                (copy / rel).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / rel, copy / rel)
            target = copy / "npu-utils" / "src" / "align.cpp"
            target.write_text(target.read_text() + "\nint an_added_helper(int x) { return x; }\n")
            commit_tree(copy, {})
            findings, _ = unused_symbols.check(copy)
            self.assertEqual(len(findings), 1, findings)
            self.assertIn("npu-utils/src/align.cpp:", findings[0])
            self.assertIn("an_added_helper has no caller in the product", findings[0])

    def test_what_counts_as_a_call(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            commit_tree(root, {
                "a/src/x.h": """
                    namespace a {
                    int declared_and_called(int);
                    int only_tested(int);
                    struct Box {
                      Box();
                      int read() const { return 1; }
                      int never_read() const { return 2; }
                    };
                    }  // namespace a
                    """,
                "a/src/x.cpp": """
                    #include "a/src/x.h"
                    namespace a {
                    namespace {
                    int by_address(int v) { return v; }
                    }  // namespace
                    // lonely(0) in a comment is no call
                    int lonely(int v) { return v; }
                    int declared_and_called(int v) { return v; }
                    int only_tested(int v) { return v; }
                    Box::Box() {}
                    int run() {
                      int (*f)(int) = &by_address;
                      return declared_and_called(f(Box().read()));
                    }
                    }  // namespace a
                    int main() { return a::run(); }
                    """,
                "a/tests/x_test.cpp": """
                    #include "a/src/x.h"
                    int t() { return a::only_tested(1) + a::Box().never_read(); }
                    """,
                "scripts/unused-symbols.known": "a::Box::never_read  # read by its test\n"
                                                "a::gone  # no longer there\n",
            })
            found = {name for _, _, name in unused_symbols.unused(root)}
            self.assertEqual(found, {"a::lonely", "a::only_tested", "a::Box::never_read"})
            findings, notes = unused_symbols.check(root)
            self.assertEqual(len(findings), 2, findings)
            self.assertIn("a/src/x.cpp:8: a::lonely has no caller", findings[0])
            self.assertIn("a::only_tested has no caller", findings[1])
            self.assertEqual(notes, ["scripts/unused-symbols.known:2: a::gone is called now, "
                                     "or gone: its line can go"])

    def test_the_tree_passes(self):
        findings, _ = unused_symbols.check(ROOT)
        self.assertEqual(findings, [])


if __name__ == "__main__":
    unittest.main()
