"""What profiling costs, in one process.

1. Latency of a blocking Runner.run (the demo's model on the simulated NPU)
   with no profile, inside a Chrome-trace profile (of the host's spans) and
   inside a data-frame profile (of all spans), after a warm-up. A round is
   several short blocks of each kind, interleaved, the kinds' order turning
   from block to block, so a slow stretch of the machine falls on all three
   alike; each block starts with one untimed run (the first after a profile
   starts or ends). Per round, p50 and p99 of each kind as ratios to the
   unprofiled runs of the same round (goal: at most 1.25); printed are the
   medians over the rounds with their range, the process's CPU time and
   context switches a run (every thread's, a profile's start and end
   included), and the spans each profile lost (its inference spans
   missing, or the spans it dropped when its end fails saying so; goal:
   none). The runner is
   made inside a first profile, so its device is profiled throughout, as it
   is when a program profiles its runs.
2. Ending a data-frame profile (reading its file into a table) and each of
   its reports on a file of 10^6 spans, against pyarrow's plain read_csv of
   the same file.

Run with the settings of scripts/sim-env (scripts/demo's environment):
    eval "$(scripts/sim-env)"; .venv/bin/python oskavel-rt-python/benchmarks/bench_profiler.py
`--quick` runs a few blocks and 10^5 spans only (CI); `--latency-only` leaves
out the second measurement (2. above); `--rounds`, `--blocks` and
`--per-block` shape the first.
"""
import argparse
import contextlib
import io
import os
import pathlib
import re
import resource
import statistics
import sys
import tempfile
import time

import numpy as np
import pyarrow.csv as pa_csv

from oskavel.native_runtime import sync
from oskavel.native_runtime.profiler import RecordFormat, Resource, profile

# The tests' models: the demo's Add, Relu, Mul by 0.5.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import models  # noqa: E402


def pct(samples, q):
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))] / 1000.0


def timed_runs(runner, inputs, n, out):
    for _ in range(n):
        t0 = time.perf_counter_ns()
        runner.run(inputs)
        out.append(time.perf_counter_ns() - t0)


def switches():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_nvcsw + usage.ru_nivcsw


KINDS = ("none", "chrome", "frame")
LABELS = {"none": "no profile", "chrome": "Chrome-trace profile", "frame": "data-frame profile"}


DROPPED = re.compile(r"The profile is incomplete: (\d+) spans were dropped because the export "
                     r"queue was full")


def spans_dropped(error):
    """The count of a profile's failure for the spans its export thread
    fell behind on (a busy machine); any other failure is raised again."""
    m = DROPPED.fullmatch(str(error))
    if m is None:
        raise error
    return int(m.group(1))


def run_latency(model_path, rounds, blocks, per_block, warm, folder):
    x, y = (np.random.default_rng(s).standard_normal((2, 8)).astype(np.float32) for s in (0, 1))
    inputs = [x, y]
    with profile(Resource.All, RecordFormat.PandasDataFrame):
        runner = sync.create_runner(str(model_path))
    timed_runs(runner, inputs, warm, [])
    lost = {"chrome": 0, "frame": 0}
    cpu = {k: 0 for k in KINDS}
    switched = {k: 0 for k in KINDS}
    # Per round: each kind's p50 and p99 (us), and the profiled ones' ratios.
    p50s, p99s = {k: [] for k in KINDS}, {k: [] for k in KINDS}
    ratios = {k: ([], []) for k in KINDS[1:]}
    trace = folder / "block.json"

    def block(kind, samples):
        c0, s0 = time.process_time_ns(), switches()
        f, p = None, None
        if kind == "chrome":
            # The host's spans only: the filter drops the device's on the
            # exporter's thread, so the runs pay the same. (The simulated
            # device's clock falls behind the host's over a long run, and
            # the Chrome writer refuses spans from before its start.)
            f = open(trace, "w")
            p = profile(Resource.Cpu, file=f)
        elif kind == "frame":
            p = profile(Resource.All, RecordFormat.PandasDataFrame)
        if p is not None:
            p.__enter__()
        runner.run(inputs)
        timed_runs(runner, inputs, per_block, samples)
        ending = 0
        dropped = None
        if p is not None:
            # The exporter drains on its own thread; this thread's time in
            # the end is the table's load, not the runs' cost.
            t0 = time.thread_time_ns()
            try:
                p.__exit__(None, None, None)
            except Exception as e:  # noqa: BLE001
                dropped = spans_dropped(e)
            ending = time.thread_time_ns() - t0
        cpu[kind] += time.process_time_ns() - c0 - ending
        switched[kind] += switches() - s0
        if dropped is not None:
            if f is not None:
                f.close()
            lost[kind] += dropped
        elif kind == "chrome":
            f.close()
            lost["chrome"] += per_block + 1 - trace.read_text().count('"name":"Inference"')
        elif kind == "frame":
            lost["frame"] += per_block + 1 - int(
                (p.get_pandas_dataframe()["name"] == "Inference").sum())

    for _ in range(rounds):
        samples = {k: [] for k in KINDS}
        for b in range(blocks):
            for i in range(len(KINDS)):
                kind = KINDS[(b + i) % len(KINDS)]
                block(kind, samples[kind])
        for k in KINDS:
            p50s[k].append(pct(samples[k], 0.5))
            p99s[k].append(pct(samples[k], 0.99))
            if k != "none":
                ratios[k][0].append(p50s[k][-1] / p50s["none"][-1])
                ratios[k][1].append(p99s[k][-1] / p99s["none"][-1])
    runner.close()
    runs = rounds * blocks * (per_block + 1)

    def spread(values, digits):
        return (f"{statistics.median(values):.{digits}f} "
                f"({min(values):.{digits}f}-{max(values):.{digits}f})")

    print(f"blocking Runner.run: {rounds} rounds of {blocks} interleaved blocks of {per_block} runs"
          " a kind; medians over the rounds (range); CPU and switches a run: the process's")
    print(f"{'':22} {'p50 us':>18} {'p99 us':>18} {'p50 x':>16} {'p99 x':>16} "
          f"{'CPU us':>7} {'csw':>5} lost")
    for k in KINDS:
        x50, x99 = (("-", "-") if k == "none" else
                    (spread(ratios[k][0], 2), spread(ratios[k][1], 2)))
        print(f"{LABELS[k]:22} {spread(p50s[k], 1):>18} {spread(p99s[k], 1):>18} {x50:>16} "
              f"{x99:>16} {cpu[k] / runs / 1000:7.1f} {switched[k] / runs:5.2f} {lost.get(k, '-')}")


HEADER = ("trace_id,parent_span_id,span_id,start,end,cat,name,thread.id,dram_base,pe_index,"
          "execution_index,instruction_index,operator_index\n")


def span_file(spans):
    """A profile's CSV of `spans` rows: per inference an Inference span, an
    operator, a device Task and an instruction."""
    base = 1765000000000000000
    rows = [HEADER]
    for i in range(spans // 4):
        t = base + i * 100_000
        trace, s = f"{i:032x}", 4 * i
        rows.append(f"{trace},{0:016x},{s + 1:016x},{t},{t + 60_000},Runtime,Inference,3,,,,,\n")
        rows.append(f"{trace},{s + 1:016x},{s + 2:016x},{t + 30_000},{t + 50_000},Runtime,"
                    f"Add,5,,,,,{i % 3}\n")
        rows.append(f"{i + 1:032x},{0:016x},{s + 3:016x},{t + 5_000},{t + 25_000},NPU,Task,9,"
                    f"4096,{i % 2},{i % 7},,\n")
        rows.append(f"{i + 1:032x},{s + 3:016x},{s + 4:016x},{t + 5_000},{t + 9_000 + i % 5},"
                    f"NPU,Conv,9,4096,{i % 2},{i % 7},0,\n")
    return "".join(rows).encode()


@contextlib.contextmanager
def quiet_stdout():
    """File descriptor 1 to /dev/null (the reports print there)."""
    sys.stdout.flush()
    saved = os.dup(1)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)
        os.close(null)


def best_of(repeat, f):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best


def table_costs(spans, repeat, folder):
    data = span_file(spans)
    path = folder / "spans.csv"
    path.write_bytes(data[len(HEADER):])  # the profile writes the header itself
    baseline = best_of(repeat, lambda: pa_csv.read_csv(io.BytesIO(data)))

    def ended_profile():
        with open(folder / "profile.csv", "w+") as f:
            p = profile(Resource.All, RecordFormat.PandasDataFrame, file=f)
            p.__enter__()
            os.write(f.fileno(), path.read_bytes())
            t0 = time.perf_counter()
            p.__exit__(None, None, None)
            return p, time.perf_counter() - t0

    exits = []
    for _ in range(repeat):
        p, t = ended_profile()
        exits.append(t)
    print(f"\n{spans} spans ({len(data) / 1e6:.0f} MB): pyarrow read_csv {baseline * 1e3:.0f} ms")
    print(f"{'step':28} {'ms':>8} {'x read_csv':>10}")
    print(f"{'__exit__ (load)':28} {min(exits) * 1e3:8.0f} {min(exits) / baseline:10.2f}")
    for report in ("print_npu_operators", "print_npu_executions", "print_external_operators",
                   "print_inferences", "print_summary", "get_pandas_dataframe"):
        with quiet_stdout():
            t = best_of(repeat, getattr(p, report))
        print(f"{report:28} {t * 1e3:8.0f} {t / baseline:10.2f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--latency-only", action="store_true")
    ap.add_argument("--rounds", type=int)
    ap.add_argument("--blocks", type=int)
    ap.add_argument("--per-block", type=int)
    args = ap.parse_args()
    rounds, blocks, per_block, warm = (2, 3, 100, 200) if args.quick else (7, 10, 100, 1000)
    rounds = args.rounds or rounds
    blocks = args.blocks or blocks
    per_block = args.per_block or per_block
    spans, repeat = (100_000, 1) if args.quick else (1_000_000, 3)
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        (folder / "model.onnx").write_bytes(models.add_relu_half())
        run_latency(folder / "model.onnx", rounds, blocks, per_block, warm, folder)
        if not args.latency_only:
            table_costs(spans, repeat, folder)
    print(f"machine load: {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    sys.exit(main())
