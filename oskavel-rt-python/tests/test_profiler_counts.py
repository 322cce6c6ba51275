"""Profiles hold what ran, each in a fresh process: one inference span a run
whichever way the run went (blocking, awaited within the call, awaited
after waiting for room in a full request queue, from several threads and
loops), and a profile that could not keep every span fails at its end
instead of ending as if whole."""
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


SPANS = 100_000

DROPPED = f"""
import os, sys, threading
from oskavel.native_runtime.profiler import profile, Resource, RecordFormat

def profiled(fmt, stuck):
    # Into a file, or into a pipe read only once the block ends: until then
    # the export thread waits on its write and the closing thread's queue
    # fills.
    if stuck:
        read_fd, write_fd = os.pipe()
        go = threading.Event()
        chunks = []
        def reader():
            go.wait()
            while chunk := os.read(read_fd, 1 << 16):
                chunks.append(chunk)
        t = threading.Thread(target=reader)
        t.start()
        f = os.fdopen(write_fd, "w")
    else:
        f = open(sys.argv[1], "w+")
    p = profile(Resource.All, fmt, file=f)
    outcome = "ended"
    try:
        with p:
            for i in range({SPANS}):
                with p.record("region"):
                    pass
            if stuck:
                go.set()
    except Exception as e:
        outcome = f"{{type(e).__name__}}: {{e}}"
    f.close()
    del p  # the profile's own descriptor of the pipe: the reader's end of file
    if stuck:
        t.join()
        text = b"".join(chunks).decode()
    else:
        text = open(sys.argv[1]).read()
    # A Chrome event or a CSV row per span kept.
    kept = text.count('"name":"region"') if fmt == RecordFormat.ChromeTrace else \\
        text.count(",region,")
    print(outcome, "|", kept)

for fmt in (RecordFormat.ChromeTrace, RecordFormat.PandasDataFrame):
    for stuck in (False, True):
        profiled(fmt, stuck)
"""


def test_spans_dropped_for_want_of_room_fail_the_profile(tmp_path):
    # A closing thread drops a span rather than wait while its queue for
    # the export thread is full; the profile ended as if whole (only a log
    # line, off by default in these tests, said so) and its runs were
    # missing from the trace or the table. Every span is kept or counted;
    # one closing thread alone (65,536 spans wait at most) loses spans
    # while the export thread cannot write.
    r = run_python(f"import sys; sys.argv[1:] = [{str(tmp_path / 'out')!r}]\n" + DROPPED,
                   timeout=150)
    assert r.returncode == 0, r.stderr
    lines = [line.split(" | ") for line in r.stdout.splitlines()]
    assert len(lines) == 4, r.stdout + r.stderr
    prefix = "ProfilerError: The profile is incomplete: "
    suffix = " spans were dropped because the export queue was full"
    for (outcome, kept), stuck in zip(lines, [False, True, False, True]):
        # A busy machine may keep the export thread from its core long
        # enough for the file too.
        if not stuck and outcome == "ended":
            assert int(kept) == SPANS
            continue
        assert outcome.startswith(prefix) and outcome.endswith(suffix), (stuck, outcome)
        dropped = int(outcome[len(prefix):-len(suffix)])
        assert dropped > 0 and dropped + int(kept) == SPANS, (stuck, dropped, kept)
