"""Profiles hold what ran, each in a fresh process: one inference span a run
whichever way the run went (blocking, awaited within the call, awaited
after waiting for room in a full request queue, from several threads and
loops)."""
import json

import pytest

import models
from conftest import run_python

pytestmark = pytest.mark.timeout(180)

INFERENCES = """
import asyncio, json, sys, threading
import numpy as np
from oskavel.native_runtime import create_runner, sync
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat

path = sys.argv[1]
x = y = np.ones((2, 8), np.float32)


def blocking(runner, count):
    for _ in range(count):
        runner.run([x, y])


async def awaited(runner, count, gathered):
    if gathered:
        await asyncio.gather(*(runner.run([x, y]) for _ in range(count)))
    else:
        for _ in range(count):
            await runner.run([x, y])


def on_loop(p, count, gathered, ready=None):
    # The profile (if given) is entered once the loop's runner is made.
    async def main():
        async with create_runner(path) as runner:
            if ready:
                ready.wait()
            if p is None:
                return await awaited(runner, count, gathered)
            with p:
                await awaited(runner, count, gathered)
    asyncio.run(main())


def on_threads(threads, target, *args):
    started = [threading.Thread(target=target, args=args) for _ in range(threads)]
    for t in started:
        t.start()
    return started


def blocking_threads(p, threads, count):
    runner = sync.create_runner(path)
    with p:
        for t in on_threads(threads, blocking, runner, count):
            t.join()
    runner.close()


def loops(p, threads, count):
    # The loops' runners are made before the profile, their runs in it.
    ready = threading.Event()
    started = on_threads(threads, on_loop, None, count, True, ready)
    with p:
        ready.set()
        for t in started:
            t.join()


# (what, runs, the runs made in the profile)
CASES = [
    ("blocking", 60, lambda p: blocking_threads(p, 1, 60)),
    ("blocking on 3 threads", 150, lambda p: blocking_threads(p, 3, 50)),
    ("awaited one by one", 60, lambda p: on_loop(p, 60, False)),
    ("awaited, gathered", 600, lambda p: on_loop(p, 600, True)),
    ("awaited, gathered on 3 loops", 450, lambda p: loops(p, 3, 150)),
]
counts = {}
for what, runs, make in CASES:
    p = profile(Resource.Cpu, RecordFormat.PandasDataFrame)
    make(p)
    df = p.get_pandas_dataframe()
    counts[what] = [runs, int((df["name"] == "Inference").sum()), int((df["name"] == "Add").sum())]
print(json.dumps(counts))
"""


def test_each_run_is_one_inference_span_whichever_way_it_went(tmp_path):
    # An awaited run whose request queue was full waited for room in a run
    # of the core's own, which opened a second inference span beside the
    # one the call had opened (closed at once, with nothing in it): 600
    # gathered runs on one loop showed about 1,150 inferences, a summary's
    # count and percentiles among them.
    path = tmp_path / "model.onnx"
    path.write_bytes(models.add_relu_half())
    r = run_python(f"import sys; sys.argv[1:] = [{str(path)!r}]\n" + INFERENCES, timeout=150)
    assert r.returncode == 0, r.stderr
    counts = json.loads(r.stdout.splitlines()[-1])
    for what, (runs, inferences, adds) in counts.items():
        assert (inferences, adds) == (runs, runs), what
