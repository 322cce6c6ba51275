"""The `bench` submodule: its two classes and their argument checks in this
process; every benchmark run in a fresh interpreter (a run installs the
process's log output once), on the simulated NPU with the stand-in compiler."""
import fcntl
import inspect
import json
import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time
import warnings

import pytest

import models
from conftest import BUILD, PYTHON_DIR, run_python
from test_cancellation import _running
from test_runtime import pytestmark  # noqa: F401  (gate and time-out)


@pytest.fixture(scope="module")
def model_path(tmp_path_factory):
    # Blanks and a leading "-": the checksum program must take it as a file.
    path = tmp_path_factory.mktemp("bench models") / "-add relu half.onnx"
    path.write_bytes(models.add_relu_half())
    return path


@pytest.fixture
def bench(native):
    return native.bench


# --- the classes, in this process -------------------------------------------------------------


def test_surface(bench):
    assert bench.__all__ == ["BenchConfig", "BenchRunner"]
    assert str(inspect.signature(bench.BenchConfig)) == (
        "(model_path, io_thread_num=1, worker_num=1, devices=None, batch_size=None, "
        "min_query_count=1, min_duration=0, compiler_config=None, trace_output=None, "
        "verbose=False)")
    assert str(inspect.signature(bench.BenchRunner)) == "(config, workload='L')"
    assert str(inspect.signature(bench.BenchRunner.run)) == "(self, /, bench_result_path=None)"


@pytest.mark.parametrize("workload,ok", [
    ("", True), ("L", True), ("lat", True), ("LaTeNcY", True), ("t", True),
    ("Throughput", True), ("latencyx", False), ("throughputs", False), ("x", False),
    ("lt", False)])
def test_workload_texts(bench, model_path, workload, ok):
    config = bench.BenchConfig(str(model_path))
    if ok:
        bench.BenchRunner(config, workload)
    else:
        with pytest.raises(ValueError, match="^Invalid workload type$"):
            bench.BenchRunner(config, workload)


@pytest.mark.parametrize("kwargs,error,name", [
    ({"io_thread_num": -1}, OverflowError, "io_thread_num"),
    ({"worker_num": 2**64}, OverflowError, "worker_num"),
    ({"batch_size": "3"}, TypeError, "batch_size"),
    ({"min_duration": None}, TypeError, "min_duration"),
    ({"io_thread_num": None}, TypeError, "io_thread_num"),
    ({"verbose": 1}, TypeError, "verbose"),
    ({"devices": 3}, TypeError, "devices"),
    ({"trace_output": b"x"}, TypeError, "trace_output"),
])
def test_config_argument_errors(bench, model_path, kwargs, error, name):
    with pytest.raises(error, match=name):
        bench.BenchConfig(str(model_path), **kwargs)


def test_config_accepts_what_fails_only_when_run(bench, model_path):
    bench.BenchConfig(str(model_path), batch_size=0, min_query_count=None, devices="nonsense",
                      io_thread_num=True)
    with pytest.raises(TypeError, match="model_path"):
        bench.BenchConfig(model_path)
    with pytest.raises(TypeError, match="config"):
        bench.BenchRunner("config")


def test_compiler_config_warnings(bench, model_path, tmp_path):
    not_yaml = tmp_path / "bad.yaml"
    not_yaml.write_text("a: [1, 2\n")
    for path, kind in [(tmp_path / "missing.yaml", "Io("), (not_yaml, "Yaml(")]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            bench.BenchConfig(str(model_path), compiler_config=str(path))
        assert len(caught) == 1
        text = str(caught[0].message)
        assert text.startswith(
            "Invalid CompilerConfig file. Run with default configurations for now.\n" + kind), text
        assert text.endswith(")")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(BaseException) as raised:
            bench.BenchConfig(str(model_path), compiler_config=str(tmp_path / "missing.yaml"))
    assert not isinstance(raised.value, Exception)


def test_runner_runs_once(bench, model_path):
    runner = bench.BenchRunner(bench.BenchConfig(str(model_path)))
    with pytest.raises(TypeError, match="bench_result_path"):
        runner.run(3)
    # No running loop: the bridge's error, and the runner is spent.
    with pytest.raises(RuntimeError):
        runner.run()
    with pytest.raises(BaseException, match="^This BenchRunner is already used. BenchRunner can "
                                           "only be used once.$") as raised:
        runner.run()
    assert not isinstance(raised.value, Exception)


# --- runs, each in a fresh interpreter ----------------------------------------------------------

PRELUDE = """
import asyncio, ctypes, json, os, signal, sys
# Ctrl-C as in a terminal, also under a caller that started the tests with
# SIGINT ignored (a background job of a shell does).
signal.signal(signal.SIGINT, signal.default_int_handler)
import oskavel.native_runtime as n
from oskavel.native_runtime.bench import BenchConfig, BenchRunner
hal = ctypes.CDLL(os.environ['OSKAVEL_HAL_PATH'])
hal.oskavel_sim_counter.restype = ctypes.c_uint64
def counter(name):
    return hal.oskavel_sim_counter(name.encode())
async def run(config, workload="L", result=None):
    await BenchRunner(config, workload).run(result)
def attempt(config, workload="L", result=None):
    try:
        asyncio.run(run(config, workload, result))
        print("OK")
    except BaseException as e:
        print("RAISED", type(e).__name__, str(e).replace(chr(10), " | "))
def run_threads():
    # The load generator's, the device's and the trace's threads (one may
    # end between the listing and the reading of its name).
    # One listing ends early when the thread it has reached is released
    # meanwhile: the directory is listed until two listings agree.
    ids = set(os.listdir('/proc/self/task'))
    while (again := set(os.listdir('/proc/self/task'))) != ids:
        ids = again
    names = []
    for t in ids:
        try:
            names.append(open(f'/proc/self/task/{t}/comm').read().strip())
        except (FileNotFoundError, ProcessLookupError):
            pass
    return [n for n in names if n.startswith(('oskavel-loadgen', 'npu', 'oskavel-telemet'))]
"""


def check_chrome_trace(path, spans=True):
    """A complete Chrome trace: a JSON array of events, each with its phase,
    name and process; complete events with a start and a duration, async
    begins matched by ends, metadata naming processes or threads; with
    `spans`, at least one complete event."""
    events = json.loads(path.read_text())
    assert isinstance(events, list) and events
    open_async = {}
    for e in events:
        assert e["ph"] in {"X", "b", "e", "M", "i"}, e
        assert isinstance(e["name"], str) and isinstance(e["pid"], int), e
        if e["ph"] == "X":
            assert e["ts"] >= 0 and e["dur"] >= 0 and "tid" in e, e
        elif e["ph"] in "be":
            key = (e["pid"], e.get("cat"), e["id"])
            open_async[key] = open_async.get(key, 0) + (1 if e["ph"] == "b" else -1)
        elif e["ph"] == "M":
            assert e["name"].startswith(("process_", "thread_")) and e["args"], e
    assert all(n == 0 for n in open_async.values()), open_async
    assert not spans or any(e["ph"] == "X" for e in events)
    return events


def bench_python(code, env=None, timeout=120):
    full = {"OSKAVEL_LOG_LEVEL": None}
    full.update(env or {})
    return run_python(PRELUDE + code, env=full, timeout=timeout)


def summary_counts(stdout):
    """The counts of the first load-generator summary in the output."""
    counts = {}
    for k, v in re.findall(r"  - (submitted works|completed works|failed works|normal end): "
                           r"(\S+)", stdout):
        counts.setdefault(k, v)
    return counts


def test_both_workloads_end_to_end(model_path, tmp_path):
    trace = tmp_path / "trace.json"
    result = tmp_path / 'result "quoted" \\ file.json'
    result.write_text("old content that is longer than nothing" * 100)
    r = bench_python(f"""
before = counter('tasks_run')
attempt(BenchConfig({str(model_path)!r}, batch_size=3, min_query_count=7, verbose=True,
                    trace_output={str(trace)!r}))
print("TASKS", counter('tasks_run') - before)
attempt(BenchConfig({str(model_path)!r}, batch_size=3, min_query_count=7), "t")
attempt(BenchConfig({str(model_path)!r}, min_query_count=1000), "throughput", {str(result)!r})
""")
    out = r.stdout
    assert r.returncode == 0, r.stderr + out
    assert out.count("OK") == 3, out
    assert r.stderr == ""
    # Latency: the verbose run's summary, then the report.
    assert "This benchmark was executed with latency-workload" in out
    assert "\n7 queries executed with batch size 3\nLatency stats are as follows\n" \
           "QPS(Throughput): " in out
    assert "the benchmark has been completed" in out
    counts = summary_counts(out)
    assert counts["submitted works"] == counts["completed works"] == "9", out
    assert counts["failed works"] == "0" and counts["normal end"] == "true"
    assert re.search(r"^TASKS 3$", out, re.M), out
    # The second run warns of the kept set-up (shown: the first was verbose).
    assert "logging is set up already" in out
    assert "This benchmark was executed with throughput-workload" in out
    assert out.count("Increasing number of workers and io_threads will increase throughout\n") == 1
    # The trace is complete.
    check_chrome_trace(trace)
    # The result file: compact, ordered, no final line feed, nothing printed.
    text = result.read_text()
    data = json.loads(text)
    assert text == json.dumps(data, separators=(",", ":"), ensure_ascii=False)
    assert list(data) == ["model_data", "compiler_version", "hal_version", "git_revision",
                          "result"]
    assert data["model_data"]["path"] == str(model_path)
    assert data["model_data"]["md5"].startswith(
        subprocess.run(["md5sum", str(model_path)], capture_output=True,
                       text=True).stdout.split()[0])
    assert list(data["result"]) == ["mode", "total run time", "total num queries", "batch size",
                                    "qps", "latency stats"]
    assert data["result"]["mode"] == "Throughput"
    assert data["result"]["total num queries"] == 1000
    assert data["result"]["batch size"] == 1
    assert re.fullmatch(r"\d+ ms", data["result"]["total run time"])
    assert re.fullmatch(r"(\d+\.\d\d|inf)/s", data["result"]["qps"])
    assert list(data["result"]["latency stats"]) == [
        "min", "max", "mean", "50th percentile", "95th percentile", "99th percentile",
        "99.9th percentile"]
    assert all(v.endswith(" us") for v in data["result"]["latency stats"].values())
    assert out.count("queries executed") == 2


def test_bad_input(model_path, tmp_path):
    not_model = tmp_path / "not a model.onnx"
    not_model.write_bytes(b"\x00not a model")
    trace = tmp_path / "failed.json"
    r = bench_python(f"""
attempt(BenchConfig({str(tmp_path / 'missing.onnx')!r}))
print("OPENED", counter('calls:create_npu'))
attempt(BenchConfig({str(model_path)!r}, batch_size=0))
attempt(BenchConfig({str(model_path)!r}, min_query_count=None))
attempt(BenchConfig({str(model_path)!r}, devices="no such device"))
attempt(BenchConfig({str(not_model)!r}, trace_output={str(trace)!r}))
attempt(BenchConfig({str(model_path)!r}), "L", {str(tmp_path / 'no dir' / 'r.json')!r})
attempt(BenchConfig({str(model_path)!r}, trace_output={str(tmp_path / 'no dir' / 't.json')!r}))
""")
    out = r.stdout.splitlines()
    assert r.returncode == 0, r.stderr + r.stdout
    missing = str(tmp_path / "missing.onnx")
    assert out[0] == f"RAISED RuntimeError fail to open {missing}: No such file or directory"
    assert out[1] == "OPENED 0"
    assert out[2] == "RAISED RuntimeError batch size must be a positive integer"
    assert out[3].startswith("RAISED RuntimeError the benchmark needs a query count")
    assert out[4].startswith("RAISED RuntimeError invalid device configuration")
    assert out[5].startswith("RAISED RuntimeError"), out
    check_chrome_trace(trace)  # completed on failure too
    assert out[6].startswith("RAISED OSError No such file or directory (os error 2)"), out
    assert out[7].startswith("RAISED RuntimeError"), out
    assert "No such file or directory" in out[7]


def test_a_trace_output_that_cannot_be_written_whole_fails_the_run(model_path, tmp_path):
    # The span export stops at the first failed write and only logs it: the
    # run ended as if whole with its trace cut short or empty. On a full
    # device, and in a child whose files may not grow past 64 KiB (a run of
    # 400 queries writes more).
    trace = tmp_path / "trace.json"
    r = bench_python(f"""
import resource
attempt(BenchConfig({str(model_path)!r}, min_query_count=5, trace_output='/dev/full'))
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, resource.RLIM_INFINITY))
attempt(BenchConfig({str(model_path)!r}, min_query_count=400, trace_output={str(trace)!r}), "t")
resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
attempt(BenchConfig({str(model_path)!r}, min_query_count=400, trace_output={str(trace)!r}), "t")
""")
    cut = "RAISED RuntimeError The trace output is incomplete: failed to write "
    raised = [line for line in r.stdout.splitlines() if line.startswith(("RAISED", "OK"))]
    assert raised == [
        cut + "/dev/full: No space left on device (os error 28)",
        cut + f"{trace}: File too large (os error 27)",
        "OK",
    ], r.stdout + r.stderr
    assert r.stdout.count("queries executed") == 1
    check_chrome_trace(trace)


def test_wrong_input_sizes_fail_every_batch(model_path):
    r = bench_python(f"""
attempt(BenchConfig({str(model_path)!r}, batch_size=2, min_query_count=4, verbose=True))
attempt(BenchConfig({str(model_path)!r}, batch_size=2, min_query_count=4), "t")
""", env={"OSKAVEL_BENCH_TEST_INPUT_SHORTFALL": "4"})
    out = r.stdout
    assert r.returncode == 0, r.stderr + out
    # Latency: every batch fails and is named, the counts add up, the report stays.
    assert "Failed to execute bench IDs (#[0, 1]): BadInputTensorSize" in out, out
    assert "Failed to execute bench IDs (#[2, 3]): BadInputTensorSize" in out
    counts = summary_counts(out)
    assert counts == {"submitted works": "4", "completed works": "4", "failed works": "4",
                      "normal end": "true"}, out
    assert "2 of 2 batches failed" in out
    assert "4 queries executed with batch size 2" in out
    # Throughput: the failed submission is logged and the run is short.
    assert "failed to run the benchmark: BadInputTensorSize" in out
    assert "RAISED RuntimeError the benchmark ended after 0 of 2 batches" in out


def test_one_device_fault_is_one_failed_batch(model_path):
    r = bench_python(f"""
attempt(BenchConfig({str(model_path)!r}, min_query_count=5, verbose=True))
""", env={"OSKAVEL_SIM_HAL": "fail=npu_write_to_dram:-5:1"})
    out = r.stdout
    assert r.returncode == 0, r.stderr + out
    assert out.count("Failed to execute bench IDs (#[") == 1, out
    assert "1 of 5 batches failed" in out
    assert "OK" in out


@pytest.mark.parametrize("fault,batch_size", [("fail=npu_write_to_dram:-5:1", 1),
                                              ("fail=npu_write_to_dram:-5:3", 2),
                                              ("fail=npu_write_to_dram:-5", 1)])
def test_a_failed_request_ends_a_throughput_run(model_path, fault, batch_size):
    # The queue answers a failed request with its error alone, naming no
    # batch: the run ends short, with the other requests answered, and the
    # next run in the process serves (a run that waited for the failed
    # batches' answers never ended).
    r = bench_python(f"""
attempt(BenchConfig({str(model_path)!r}, batch_size={batch_size}, min_query_count=40), "t")
hal.oskavel_sim_configure(b'fail=npu_write_to_dram:0')
attempt(BenchConfig({str(model_path)!r}, min_query_count=5), "t")
""", env={"OSKAVEL_SIM_HAL": fault}, timeout=60)
    out = r.stdout
    assert r.returncode == 0, r.stderr + out
    assert out.count("failed to run the benchmark: ") == 1, out
    raised = [line for line in out.splitlines() if line.startswith("RAISED")]
    assert len(raised) == 1 and re.fullmatch(
        rf"RAISED RuntimeError the benchmark ended after \d+ of {40 // batch_size} batches",
        raised[0]), out
    assert out.count("queries executed") == 1 and out.rstrip().endswith("OK"), out


def test_cancelled_mid_run_leaves_no_thread(model_path, tmp_path):
    trace = tmp_path / "cancelled.json"
    r = bench_python(f"""
import time
async def main():
    task = asyncio.ensure_future(BenchRunner(BenchConfig({str(model_path)!r},
        min_query_count=10**9, trace_output={str(trace)!r})).run())
    # Mid-run: once the load generator runs (the compile before it takes
    # longer on a busy machine).
    started = time.monotonic() + 30
    while 'oskavel-loadgen' not in run_threads() and time.monotonic() < started:
        await asyncio.sleep(0.05)
    await asyncio.sleep(0.2)
    print("RUNNING", sorted(set(run_threads())))
    t0 = time.monotonic()
    task.cancel()
    try:
        await task
    except asyncio.CancelledError:
        # Answered once the run has stopped, well before its own stop bound
        # (a run that ignored the cancel would go on for 10**9 queries).
        waited = time.monotonic() - t0
        print("CANCELLED", waited < 5, f"{{waited:.2f}} s")
    deadline = time.monotonic() + 20
    while run_threads() and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    print("LEFT", run_threads())
    while time.monotonic() < deadline:
        try:
            json.load(open({str(trace)!r}))
            print("TRACE complete")
            break
        except ValueError:
            await asyncio.sleep(0.05)
    print("END")
asyncio.run(main())
""")
    assert r.returncode == 0, r.stderr + r.stdout
    assert "'oskavel-loadgen'" in r.stdout
    assert "CANCELLED True" in r.stdout, r.stdout
    assert "LEFT []" in r.stdout, r.stdout
    assert "TRACE complete" in r.stdout
    check_chrome_trace(trace)


def test_a_task_cancelled_before_its_first_step_stops_its_run(model_path, tmp_path):
    # The run begins when `run()` is called; a task made of its awaitable
    # and cancelled before the loop ever stepped it stops that run too
    # (else it went on, here for 10^9 queries), and answers once it stopped.
    trace = tmp_path / "cancelled.json"
    r = bench_python(f"""
import time
async def main():
    task = asyncio.ensure_future(BenchRunner(BenchConfig({str(model_path)!r},
        min_query_count=10**9, trace_output={str(trace)!r})).run())
    task.cancel()
    try:
        await task
        print("NOT CANCELLED")
    except asyncio.CancelledError:
        print("CANCELLED", run_threads())
asyncio.run(main())
try:
    json.load(open({str(trace)!r}))
    print("TRACE complete")
except ValueError as e:
    print("TRACE", e)
""")
    assert r.returncode == 0, r.stderr + r.stdout
    assert r.stdout.splitlines() == ["CANCELLED []", "TRACE complete"], r.stdout + r.stderr
    # Complete: a run stopped before its runtime traced anything has none,
    # and one stopped before its first span closed may hold only the
    # threads' names.
    if json.loads(trace.read_text()):
        check_chrome_trace(trace, spans=False)


def test_ctrl_c_under_asyncio_run(model_path):
    # Ctrl-C mid-run: the child says when its load generator runs (the
    # compile before it takes longer on a busy machine).
    code = PRELUDE + f"""
import threading, time
def tell_when_running():
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if 'oskavel-loadgen' in run_threads():
            print("RUNNING", flush=True)
            return
        time.sleep(0.05)
    print("NEVER RAN", flush=True)
threading.Thread(target=tell_when_running, daemon=True).start()
attempt(BenchConfig({str(model_path)!r}, min_query_count=10**9))
"""
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    p = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "RUNNING"
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=30)
    finally:
        p.kill()  # a child that missed the signal would go on with its 10^9 queries
        p.wait()
    assert "RAISED KeyboardInterrupt" in out or "RAISED CancelledError" in out, out + err


# Where a run is when it is cancelled, as (the program that hangs, which of
# its calls hangs, whether the run writes a result file): the runtime's
# question for the compiler's version, the compile, and two of the capture
# commands that run after the last batch. Each hangs in a child of its own
# (`sleep`), so a kill that misses the process group leaves it behind.
STAGES = {
    "the compiler's version": ("oskavel-compiler-bridge", 0, False),
    "the compile": ("oskavel-compiler-bridge", 2, False),
    "the source revision": ("git", 0, True),
    "the checksum": ("md5sum", 0, True),
}
CANCELS = {
    "task.cancel()": "task.cancel()",
    "Ctrl-C under asyncio.run": "os.kill(os.getpid(), signal.SIGINT)",
}


@pytest.mark.parametrize("cancel", CANCELS)
@pytest.mark.parametrize("stage", STAGES)
def test_cancelled_in_each_stage(model_path, tmp_path, stage, cancel):
    # However far the run is, the cancelled awaitable raises at once and the
    # work it began stops within seconds, far below the stage's own time
    # limit: the hanging program and its child killed, no thread left, the
    # trace complete, no result file.
    program, hanging_call, writes_result = STAGES[stage]
    stubs, calls, marks = (tmp_path / d for d in ("stubs", "calls", "marks"))
    for d in (stubs, calls, marks):
        d.mkdir()
    # The marks appear whole (written aside, then renamed): the test reads them
    # as soon as they exist.
    hang = (f"echo $$ > {marks}/program.pid.new; mv {marks}/program.pid.new {marks}/program.pid; "
            f"sleep 60 & echo $! > {marks}/child.pid.new; mv {marks}/child.pid.new {marks}/child.pid; wait")
    real = {"oskavel-compiler-bridge": BUILD / "platform-sim" / "bin" / "oskavel-compiler-bridge",
            "git": "/bin/echo", "md5sum": "/bin/echo"}[program]
    for name in ("oskavel-compiler-bridge", "git", "md5sum"):
        if name == program:
            body = (f"n=$(ls {calls} | wc -l); touch {calls}/$$\n"
                    f"if [ $n -eq {hanging_call} ]; then {hang}; fi\nexec {real} \"$@\"")
        elif name == "oskavel-compiler-bridge":
            continue
        else:
            body = "echo x"
        (stubs / name).write_text(f"#!/bin/sh\n{body}\n")
        (stubs / name).chmod(0o755)
    trace, result = tmp_path / "trace.json", tmp_path / "result.json"
    r = bench_python(f"""
import signal, time
cancelled_at = None
async def main():
    global cancelled_at
    task = asyncio.ensure_future(BenchRunner(BenchConfig({str(model_path)!r},
        min_query_count=3, trace_output={str(trace)!r})).run({str(result) if writes_result else None!r}))
    deadline = time.monotonic() + 60
    while not os.path.exists({str(marks / "child.pid")!r}) and time.monotonic() < deadline:
        await asyncio.sleep(0.02)
    print("HANGING", os.path.exists({str(marks / "child.pid")!r}))
    cancelled_at = time.monotonic()
    {CANCELS[cancel]}
    await task
try:
    asyncio.run(main())
    print("NOT CANCELLED")
except BaseException as e:
    print("RAISED", type(e).__name__, time.monotonic() - cancelled_at < 1)
while run_threads() and time.monotonic() < cancelled_at + 30:
    time.sleep(0.02)
print("LEFT", run_threads(), "after", round(time.monotonic() - cancelled_at, 1))
""", env={"PATH": f"{stubs}{os.pathsep}{os.environ['PATH']}"})
    lines = r.stdout.splitlines()
    raised = {"task.cancel()": "CancelledError", "Ctrl-C under asyncio.run": "KeyboardInterrupt"}
    assert lines[:2] == ["HANGING True", f"RAISED {raised[cancel]} True"], r.stdout + r.stderr
    left = re.fullmatch(r"LEFT \[\] after (\S+)", lines[2])
    assert left and float(left[1]) < 6, r.stdout + r.stderr
    assert r.returncode == 0, r.stdout + r.stderr
    pids = [int((marks / f).read_text()) for f in ("program.pid", "child.pid")]
    deadline = time.monotonic() + 5
    while any(_running(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.02)
    try:
        assert not any(_running(pid) for pid in pids), stage
    finally:
        for pid in pids:
            if _running(pid):
                os.kill(pid, signal.SIGKILL)
    # Complete: a run stopped before its runtime traced anything has none,
    # and one stopped before its first span closed may hold only the
    # threads' names.
    if json.loads(trace.read_text()):
        check_chrome_trace(trace, spans=False)
    assert not result.exists()


def test_capture_commands_from_path(model_path, tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    for name, body in [("git", "echo deadbee"), ("apt", "echo 'Version: 9.9.9'"),
                       ("md5sum", "sleep 120")]:
        p = stubs / name
        p.write_text(f"#!/bin/sh\n{body}\n")
        p.chmod(0o755)
    result = tmp_path / "r.json"
    r = bench_python(f"""
attempt(BenchConfig({str(model_path)!r}, verbose=True), "L", {str(result)!r})
""", env={"PATH": f"{stubs}{os.pathsep}{os.environ['PATH']}",
          "OSKAVEL_BENCH_TEST_CHECKSUM_TIMEOUT_MS": "300"})
    assert r.returncode == 0, r.stderr + r.stdout
    data = json.loads(result.read_text())
    assert data["git_revision"] == "deadbee"
    assert data["hal_version"] == "Version: 9.9.9"
    assert data["model_data"]["md5"] == ""
    assert "md5sum" in r.stdout and "was killed" in r.stdout


def _run_on_pty(code, env, columns=60):
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    p = subprocess.Popen([sys.executable, "-c", code], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=follower)
    os.close(follower)
    err = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 30)
        if not ready:
            break
        try:
            chunk = os.read(leader, 4096)
        except OSError:
            break
        if not chunk:
            break
        err += chunk
    out = p.communicate(timeout=60)[0]
    os.close(leader)
    return out.decode(), err.decode(errors="replace")


@pytest.mark.parametrize("mode", ["spinner", "bar", "off"])
def test_progress_on_a_terminal(model_path, mode):
    # A frame names the last queries and the total from the second frame on
    # (66 ms in): a drawn run lasts well past it (3000 queries ended before
    # it in about one run of eight on two cores).
    count = 300 if mode == "off" else 20000
    code = PRELUDE + f"""
attempt(BenchConfig({str(model_path)!r}, min_query_count={count}))
"""
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), OSKAVEL_BENCH_PROGRESS=mode)
    env.pop("OSKAVEL_LOG_LEVEL", None)
    out, err = _run_on_pty(code, env)
    assert "OK" in out and f"{count} queries executed" in out
    # Frames go to standard error only.
    assert "\r" not in out and "\u2801" not in out
    if mode == "off":
        assert err == ""
        return
    assert "\r" in err
    # The line is blanked and the cursor back at its start before the report.
    assert err.endswith("\r"), repr(err[-120:])
    if mode == "bar":
        assert re.search(r"\d+/20000", err), err
    else:
        assert re.search(r"[\u2801\u2802\u2804\u2840\u2880\u2820\u2810\u2808] \d+", err), err
    for line in err.split("\r"):
        assert len(line.rstrip()) <= 60


def test_no_progress_without_a_terminal(model_path, tmp_path):
    r = bench_python(f"""
attempt(BenchConfig({str(model_path)!r}, min_query_count=50))
""", env={"OSKAVEL_BENCH_PROGRESS": "bar"})
    assert r.returncode == 0
    assert r.stderr == ""
    assert "50 queries executed" in r.stdout
