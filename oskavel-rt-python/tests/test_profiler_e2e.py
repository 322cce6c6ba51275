"""Profiles of real runs on the simulated NPU (the demo's model), each in a
fresh process: a data-frame profile of blocking and awaited runs with a
record region and a paused stretch, Chrome profiles of each resource, the
Chrome export; a profile entered before the first runtime keeps its log."""
import json

import pytest

import models
from chrome_trace_check import check_trace
from conftest import run_python

pytestmark = pytest.mark.timeout(180)

NPU_THREADS = 10000000
# The device clock is anchored at the first submission: device times may
# stray from the host's by the delay of that submission.
ANCHOR_ERROR_NS = 5_000_000

PROFILED = """
import asyncio, json, sys, time
import numpy as np
from oskavel.native_runtime import create_runner, sync
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat

path, out = sys.argv[1], sys.argv[2]
rng = np.random.default_rng(0)
x, y = (rng.standard_normal((2, 8)).astype(np.float32) for _ in range(2))
times = {}
p = profile(Resource.All, RecordFormat.PandasDataFrame)
with p:
    p.pause()
    times["paused"] = time.time_ns()
    with sync.create_runner(path) as r:
        for _ in range(3):
            r.run([x, y])
        with p.record("paused"):
            pass
    times["resumed"] = time.time_ns()
    p.resume()
    with sync.create_runner(path) as r:
        for _ in range(5):
            r.run([x, y])

    async def awaited():
        async with create_runner(path) as r:
            with p.record("awaited"):
                for _ in range(5):
                    await r.run([x, y])
    asyncio.run(awaited())
p.print_summary()
p.export_chrome_trace(f"{out}/export.json")
df = p.get_pandas_dataframe()
rows = json.loads(df.to_json(orient="records"))
json.dump({"rows": rows, "times": times}, open(f"{out}/frame.json", "w"))

for resource in (Resource.Npu, Resource.Cpu, Resource.All):
    with open(f"{out}/{resource!r}.json", "w") as f:
        try:
            with profile(resource, file=f) as c:
                with sync.create_runner(path) as r:
                    with c.record("region"):
                        r.run([x, y])
                        r.run([x, y])
                    if resource == Resource.All:
                        r.run([np.zeros((3, 3), np.float32)])
        except Exception as e:
            print("raised", type(e).__name__, e)
with sync.create_runner(path) as r:
    try:
        r.run([np.zeros((3, 3), np.float32)])
    except Exception as e:
        print("unprofiled", type(e).__name__, e)
"""


@pytest.fixture(scope="module")
def profiled(tmp_path_factory):
    d = tmp_path_factory.mktemp("profiled")
    (d / "model.onnx").write_bytes(models.add_relu_half())
    r = run_python(f"import sys; sys.argv[1:] = [{str(d / 'model.onnx')!r}, {str(d)!r}]\n"
                   + PROFILED, timeout=150)
    assert r.returncode == 0, r.stderr
    return d, r.stdout


def test_summary_counts_the_ten_profiled_runs(profiled):
    _, stdout = profiled
    assert "Inference counts" + " " * 14 + "  : 10\n" in stdout


def test_device_tasks_lie_in_their_runs_and_the_pause_records_nothing(profiled):
    d, _ = profiled
    data = json.loads((d / "frame.json").read_text())
    rows, times = data["rows"], data["times"]
    host = [r for r in rows if r["cat"] == "Runtime"]
    runs = sorted((r for r in host if r["name"] == "Inference"), key=lambda r: r["start"])
    assert len(runs) == 10
    assert not any(times["paused"] <= r["start"] <= times["resumed"] for r in host)
    records = [r for r in rows if r["cat"] == ""]
    assert [r["name"] for r in records] == ["awaited"]
    assert any(r["operator_index"] is not None for r in host)

    tasks = sorted((r for r in rows if r["cat"] == "NPU" and r["name"] == "Task"),
                   key=lambda r: r["start"])
    assert len(tasks) == len(runs)
    for run, task in zip(runs, tasks):
        assert run["start"] - ANCHOR_ERROR_NS <= task["start"] <= task["end"] \
            <= run["end"] + ANCHOR_ERROR_NS
        assert task["instruction_index"] is None and task["pe_index"] is not None
    by_id = {t["span_id"]: t for t in tasks}
    instructions = [r for r in rows if r["cat"] == "NPU" and r["instruction_index"] is not None]
    assert len(instructions) == 2 * len(tasks)  # one per copied input
    for row in instructions:
        task = by_id[row["parent_span_id"]]
        assert task["start"] <= row["start"] <= row["end"] <= task["end"]
        assert row["execution_index"] == task["execution_index"]


def test_natively_placed_operators_are_operator_rows_of_their_runs(profiled):
    # The stand-in compiler places the model's Add, Relu and Mul as the
    # runtime's own CPU operators (Relu as a clipped Requantize), after a
    # Reshape of each input the device copied (its device shape read as the
    # plain one): each run holds one row per operator, named by its kind,
    # in program order.
    d, _ = profiled
    rows = json.loads((d / "frame.json").read_text())["rows"]
    host = [r for r in rows if r["cat"] == "Runtime"]
    runs = sorted((r for r in host if r["name"] == "Inference"), key=lambda r: r["start"])
    operators = [r for r in host if r["operator_index"] is not None]
    for run in runs:
        # By operator index: the two Reshapes may run in either order.
        inside = sorted((r for r in operators if run["start"] <= r["start"] <= r["end"]
                         <= run["end"]), key=lambda r: r["operator_index"])
        assert [r["name"] for r in inside] == ["Reshape", "Reshape", "Add", "Requantize", "Mul"]
        assert len({r["operator_index"] for r in inside}) == 5
    assert len(operators) == 5 * len(runs)


def test_chrome_profiles_keep_their_categories_and_the_record(profiled):
    d, stdout = profiled
    allowed = {"Resource.Npu": {"NPU"}, "Resource.Cpu": {"Runtime"},
               "Resource.All": {"NPU", "Runtime"}}
    for name, cats in allowed.items():
        events = [e for e in check_trace((d / f"{name}.json").read_text()) if e["ph"] == "X"]
        seen = {e.get("cat", "") for e in events}
        assert seen - {""} == cats, name
        assert [e["name"] for e in events if e.get("cat", "") == ""] == ["region"], name
    # A wrong input raises in the block as it does elsewhere; the file above
    # was complete all the same.
    raised = [line.split(" ", 1)[1] for line in stdout.splitlines()
              if line.startswith(("raised ", "unprofiled "))]
    assert len(raised) == 2 and raised[0] == raised[1]


def test_the_chrome_export_puts_device_rows_on_named_threads(profiled):
    d, _ = profiled
    events = check_trace((d / "export.json").read_text())
    device = [e for e in events if e["ph"] == "X" and e["cat"] == "NPU"]
    assert device and all(e["tid"] == NPU_THREADS + int(e["args"]["pe_index"]) for e in device)
    named = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
    assert named == {t: f"NPU {t - NPU_THREADS}" for t in {e["tid"] for e in device}}
    assert min(e["ts"] for e in events if e["ph"] == "X") == 0.0


def test_a_profile_before_the_first_runtime_keeps_the_runtimes_log(tmp_path):
    path = tmp_path / "model.onnx"
    path.write_bytes(models.add_relu_half())
    code = f"""
from oskavel.native_runtime import sync
from oskavel.native_runtime.profiler import profile
with profile():
    sync.create_runner({str(path)!r}).close()
"""
    profiled = run_python(code, env={"OSKAVEL_LOG_LEVEL": "info"})
    assert profiled.returncode == 0, profiled.stderr
    for line in ("INFO oskavel_rt_core::driver::event_driven::coord: [Runtime-0] started\n",
                 "INFO oskavel::runtime: Saving the compilation log into ",
                 "INFO oskavel_rt_core::driver::event_driven::coord: [Runtime-0] stopped\n"):
        assert line in profiled.stdout
    assert "do not set up logging" not in profiled.stdout


def test_profiles_of_a_long_lived_runner_hold_the_device_tasks_of_their_own_runs(tmp_path):
    # The device's spans come from its profile queue, read at an interval:
    # a profile around the runs of a runner made before it (its device
    # profiled from a first profile on) gets each of its runs' Tasks, none of
    # the runs before it or of its paused stretch, in either kind of profile.
    path = tmp_path / "model.onnx"
    path.write_bytes(models.add_relu_half())
    code = f"""
import json
import numpy as np
from oskavel.native_runtime import sync
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat
x = y = np.ones((2, 8), np.float32)
with profile(Resource.All, RecordFormat.PandasDataFrame):
    r = sync.create_runner({str(path)!r})
def runs(n):
    for _ in range(n):
        r.run([x, y])
runs(20)
with profile(Resource.All, RecordFormat.PandasDataFrame) as p:
    runs(3)
    p.pause()
    runs(4)
    p.resume()
    runs(2)
df = p.get_pandas_dataframe()
rows = df[df["name"].isin(["Task", "Inference"])][["name", "start", "end"]]
print(json.dumps(rows.astype(object).values.tolist()))
runs(5)
with open({str(tmp_path / "trace.json")!r}, "w") as f:
    with profile(Resource.Npu, file=f):
        runs(3)
    runs(5)
"""
    r = run_python(code)
    assert r.returncode == 0, r.stderr
    rows = json.loads(r.stdout.splitlines()[-1])
    runs = sorted((s, e) for name, s, e in rows if name == "Inference")
    tasks = sorted((s, e) for name, s, e in rows if name == "Task")
    assert len(runs) == 5 and len(tasks) == 5
    for (run_start, run_end), (task_start, task_end) in zip(runs, tasks):
        assert run_start - ANCHOR_ERROR_NS <= task_start <= task_end <= run_end + ANCHOR_ERROR_NS
    events = check_trace((tmp_path / "trace.json").read_text())
    assert len([e for e in events if e["ph"] == "X" and e["name"] == "Task"]) == 3
