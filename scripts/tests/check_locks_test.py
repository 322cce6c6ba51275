#!/usr/bin/env python3
"""scripts/check-locks on a scratch copy of the sources: the files it
compiles pass as they are, and each lock left out of them (a guarded member
read or written without its mutex, a function that needs one called without
it) fails, naming the file, the member or function and the mutex; so does a
standard mutex put into an annotated component."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-locks"
COPIED = {".h", ".hpp", ".cpp", ".inc", ".ipp"}
SKIPPED = {"tests", "benchmarks", "fuzz", "scripts", "cmake", "docs"}


def copy_sources(target):
    # (the build's and the environment's folders are not walked at all)
    for top in ROOT.iterdir():
        if top.name.startswith(".") or top.name.startswith("build") or top.name in SKIPPED:
            continue
        for path in top.rglob("*") if top.is_dir() else [top]:
            rel = path.relative_to(ROOT)
            if SKIPPED.intersection(rel.parts[1:-1]):
                continue
            if path.is_file() and path.suffix in COPIED:
                (target / rel).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy(path, target / rel)


CHANNEL = "oskavel-rt-core/src/channel/channel.h"
RUNNER = "oskavel-rt-core/src/session/runner_requests.cpp"
RAW = "oskavel-rt-core/src/npu/raw/raw_npu.cpp"
SPAN_NODE = "oskavel-telemetry/src/span_node.h"
LAYER = "oskavel-telemetry/src/exporter/telemetry_layer.cpp"
SETTING = "npu-utils/src/setting.h"
LOOPS = "npu-utils/src/parallel/parallel_for_each.cpp"
LOADGEN = "oskavel-bench/src/loadgen/loadgen.cpp"
SIM_DEVICE = "platform-sim/hardware/library/sim_device.cpp"
FILTERS = "npu-executor-common/src/operator/calculate/convolution/plain_filters.h"
SUB_MODELS = "npu-executor-common/src/operator/calculate/sub_model_cache.cpp"
ORT_SESSION = "onnxrt/src/session.cpp"
GLOBAL_CONFIG = "npu-config/src/global_config.cpp"
BLOCK_POOL = "npu-ir-common/src/buffer/block_pool.cpp"
DOT_SINK = "npu-isa/src/dag_dot_sink.cpp"
SUBMITS = "oskavel-rt-python/src/submitter_class.cpp"

# (what is wrong, file changed, text replaced, replacement, file compiled,
#  texts the fault names)
CASES = [
    ("a guarded member read without its lock", CHANNEL,
     "std::size_t State<T>::len() const {\n  npu_utils::MutexLock lock(mutex_);\n",
     "std::size_t State<T>::len() const {\n", "oskavel-rt-core/src/channel/channel.cpp",
     [f"{CHANNEL}:", "reading variable 'queue_' requires holding mutex 'mutex_'"]),
    ("a guarded member written without its lock", RAW,
     "    npu_utils::MutexLock lock(close_mutex_);\n    if (npu_ == nullptr) return;\n",
     "    if (npu_ == nullptr) return;\n", RAW,
     [f"{RAW}:", "writing variable 'npu_' requires holding shared mutex 'close_mutex_'"]),
    ("a function that needs a lock called without it", RUNNER,
     "  npu_utils::MutexLock lock(mutex_);\n  auto it = pending_.find(tag);\n"
     "  if (it == pending_.end()) return;\n  gone = erase_keeping_node(it);\n",
     "  auto it = pending_.find(tag);\n  if (it == pending_.end()) return;\n"
     "  gone = erase_keeping_node(it);\n", RUNNER,
     [f"{RUNNER}:", "calling function 'erase_keeping_node' requires holding mutex 'mutex_'"]),
    ("a lock given back twice", RUNNER,
     "  npu_utils::MutexLock lock(mutex_);\n  return pending_.size();\n",
     "  mutex_.lock();\n  std::size_t n = pending_.size();\n  mutex_.unlock();\n"
     "  mutex_.unlock();\n  return n;\n", RUNNER,
     [f"{RUNNER}:", "releasing mutex 'mutex_' that was not held"]),
    ("a span's recorded field written without its lock", SPAN_NODE,
     "inline void SpanNode::record(std::string_view name, FieldValue value) {\n"
     "  npu_utils::MutexLock lock(mutex_);\n",
     "inline void SpanNode::record(std::string_view name, FieldValue value) {\n",
     "oskavel-telemetry/src/capture.cpp",
     [f"{SPAN_NODE}:", "reading variable 'field_count_' requires holding mutex 'mutex_'"]),
    ("a condition's predicate not marked as run with its lock", LAYER,
     "[&]() REQUIRES(mutex_) { return closed_ || queued(queues_) != 0; }",
     "[&]() { return closed_ || queued(queues_) != 0; }", LAYER,
     [f"{LAYER}:", "reading variable 'closed_' requires holding mutex 'mutex_'"]),
    ("a setting read without its lock (a template only the check uses)", SETTING,
     "    UniqueLock lock(mutex_);\n    if (!overrides_.empty())",
     "    if (!default_) return nullptr;\n    UniqueLock lock(mutex_);\n    if (!overrides_.empty())",
     LOOPS, [f"{SETTING}:", "reading variable 'default_' requires holding mutex 'mutex_'"]),
    ("a pool's offers read by a predicate not marked as run with its lock", LOOPS,
     "[&]() REQUIRES(lock_) { return !offers_.empty(); }", "[&] { return !offers_.empty(); }",
     LOOPS, [f"{LOOPS}:", "reading variable 'offers_' requires holding mutex 'lock_'"]),
    ("a run's context read without its lock for a stop", LOADGEN,
     "  shared_->stop.store(true);\n  npu_utils::MutexLock lock(shared_->mutex);\n",
     "  shared_->stop.store(true);\n", LOADGEN,
     [f"{LOADGEN}:", "reading variable 'context' requires holding mutex 'shared_->mutex'"]),
    ("a device's interrupt flag written without its lock", SIM_DEVICE,
     "    npu_utils::MutexLock lock(commit_mutex_);\n    interrupted_ = true;\n",
     "    interrupted_ = true;\n", SIM_DEVICE,
     [f"{SIM_DEVICE}:", "writing variable 'interrupted_' requires holding mutex 'commit_mutex_'"]),
    ("a filter's kept kernel written without its lock (a template only the check uses)", FILTERS,
     "      const npu_utils::MutexLock lock(mutex_);\n      kernel_ = made;\n",
     "      kernel_ = made;\n", "npu-executor-common/src/operator/calculate/sub_model_cache.cpp",
     [f"{FILTERS}:", "writing variable 'kernel_' requires holding mutex 'mutex_'"]),
    ("a sub-model built without its build lock", SUB_MODELS,
     "      npu_utils::MutexLock lock(found->build_mutex);\n", "", SUB_MODELS,
     [f"{SUB_MODELS}:", "writing variable 'built' requires holding mutex 'found->build_mutex'"]),
    ("a session's name asked for without the allocator's lock", ORT_SESSION,
     "  npu_utils::MutexLock lock(a.mutex);\n  return name_locked", "  return name_locked",
     ORT_SESSION,
     [f"{ORT_SESSION}:", "calling function 'name_locked' requires holding mutex 'a.mutex'"]),
    ("a scoped configuration kept without its lock", GLOBAL_CONFIG,
     "  npu_utils::MutexLock lock(kept->mutex);\n", "", GLOBAL_CONFIG,
     [f"{GLOBAL_CONFIG}:", "reading variable 'records' requires holding mutex 'kept->mutex'"]),
    ("a released heap block kept without its lock", BLOCK_POOL,
     "  bool keep(void* block, std::size_t pages) {\n    npu_utils::MutexLock lock(mutex_);\n",
     "  bool keep(void* block, std::size_t pages) {\n", BLOCK_POOL,
     [f"{BLOCK_POOL}:", "reading variable 'classes_' requires holding mutex 'mutex_'"]),
    ("a graph dump flushed without its lock", DOT_SINK,
     "  npu_utils::MutexLock lock(state_->mutex);\n  return state_->flush_locked();",
     "  return state_->flush_locked();", DOT_SINK,
     [f"{DOT_SINK}:", "calling function 'flush_locked' requires holding mutex 'state_->mutex'"]),
    ("a submit line's look read without its lock (the Python layer's flags)", SUBMITS,
     "      npu_utils::MutexLock lock(look->line->mutex);\n", "", SUBMITS,
     [f"{SUBMITS}:", "reading variable 'round' requires holding mutex 'look->line->mutex'"]),
    ("a standard mutex in an annotated component", "oskavel-rt-core/src/npu/async_impl/device_health.h",
     "  std::string reason_", "  std::mutex other_;\n  std::string reason_", DOT_SINK,
     ["oskavel-rt-core/src/npu/async_impl/device_health.h:",
      "a standard lock type in a component whose locks are checked"]),
]


def run_check(root, *files):
    # The build's compile commands give the flags of the files that need
    # more than the sources (the Python layer's).
    return subprocess.run([sys.executable, str(CHECK), "--root", str(root), "--build",
                           str(ROOT / "build"), *files], capture_output=True, text=True,
                          timeout=600)


def errors_of(output):
    """The lines of output that report a fault."""
    return [line for line in output.splitlines()
            if ": error: " in line or "a standard lock type in a component" in line]


@unittest.skipUnless(shutil.which("clang++-19"), "clang++-19 is not installed")
class CheckLocksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="check-locks-")
        cls.root = Path(cls.scratch.name)
        copy_sources(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def check_changed(self, changes, *files):
        """check-locks over files with each (name, old, new) of changes made
        (put back after); also where each change lies: (name, first line,
        last line)."""
        originals, places = {}, []
        try:
            for name, old, new in changes:
                path = self.root / name
                text = path.read_text()
                originals.setdefault(name, text)
                self.assertEqual(text.count(old), 1, f"{name} no longer holds {old!r}")
                first = text[:text.index(old)].count("\n") + 1
                places.append((name, first, first + new.count("\n")))
                path.write_text(text.replace(old, new))
            return run_check(self.root, *files), places
        finally:
            for name, text in originals.items():
                (self.root / name).write_text(text)

    def test_each_lock_left_out_fails_and_nothing_else_does(self):
        # Every fault at once, in one run over the files that show them
        # (from the precompiled headers, as the whole check compiles them):
        # each is named, and no line fails away from a change, so the
        # sources pass without them. The channel's fault lies in a header
        # the precompiled ones include: it is found there too.
        changes = [(name, old, new) for _, name, old, new, _, _ in CASES]
        files = sorted({case[4] for case in CASES})
        result, places = self.check_changed(changes, *files)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        errors = errors_of(result.stdout)
        for what, _, _, _, _, expected in CASES:
            with self.subTest(what):
                self.assertTrue(
                    any(all(text in line for text in expected) for line in errors),
                    f"{expected} not in:\n" + "\n".join(errors))
        with self.subTest("seen through the precompiled headers"):
            lines = result.stdout.splitlines()
            at = next(k for k, line in enumerate(lines) if all(text in line for text in CASES[0][5]))
            chain = []
            while at > 0 and lines[at - 1].startswith("In file included from "):
                at -= 1
                chain.append(lines[at])
            self.assertTrue(any("/locks.h:" in line for line in chain), "\n".join(chain))
        # What one fault makes the analysis say follows it in its function.
        prefix = f"{self.root}/"
        for line in errors:
            name, number = line.removeprefix(prefix).split(":")[:2]
            with self.subTest(line):
                self.assertTrue(any(name == changed and first <= int(number) <= last + 40
                                    for changed, first, last in places), line)

    def test_a_lock_left_out_alone_fails(self):
        # One file, compiled without the precompiled headers.
        what, name, old, new, compiled, expected = CASES[0]
        result, _ = self.check_changed([(name, old, new)], compiled)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        for text in expected:
            self.assertIn(text, result.stdout)

    def test_files_of_a_folder_that_do_not_compile_together_are_checked_alone(self):
        # A folder's files are one unit; two that define one name at file
        # scope are compiled apart, and the fault of one is still named.
        probes = {
            "oskavel-bench/src/unit_probe_a.cpp":
                '#include "npu-utils/src/mutex.h"\n'
                "namespace {\nconstexpr int kName = 1;\n}\n"
                "struct Probe {\n  npu_utils::Mutex m;\n  int v GUARDED_BY(m) = kName;\n"
                "  int read() { return v; }\n};\n",
            "oskavel-bench/src/unit_probe_b.cpp":
                '#include "npu-utils/src/mutex.h"\n'
                "namespace {\nconstexpr int kName = 2;\n}\nint probe() { return kName; }\n",
        }
        for name, text in probes.items():
            (self.root / name).write_text(text)
        try:
            result = run_check(self.root, *probes)
        finally:
            for name in probes:
                (self.root / name).unlink()
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        errors = errors_of(result.stdout)
        self.assertEqual(len(errors), 1, result.stdout)
        self.assertIn("oskavel-bench/src/unit_probe_a.cpp:8:", errors[0])
        self.assertIn("reading variable 'v' requires holding mutex 'm'", errors[0])


if __name__ == "__main__":
    unittest.main()
