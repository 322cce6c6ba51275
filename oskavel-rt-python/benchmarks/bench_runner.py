"""Latency of one inference from Python: the blocking Runner.run on the
simulated NPU (Add of two [1, 16] float32: the stand-in's program, one ONNX
Runtime CPU task, unless OSKAVEL_SIM_PLACEMENT says otherwise) and the
awaited asynchronous run against ONNX Runtime's C Run (one thread, called
from C++) and its Python InferenceSession.run (one thread) on the same
model, in one process, interleaved blocks after a warm-up; then the queues'
throughput: the asyncio queue (awaited submits, a receiving task) and the
blocking queue with 64 requests in flight on one and on four NPU workers,
against sequential blocking runs (in interleaved blocks too).
CPU-us and context switches per request (the whole process's, the
runtime's threads included) stand beside each form; for the blocking run
also the cores kept busy while the caller waits (the process's CPU time
over the wall time).
Beside each form, the same runs made by the runtime core alone (no Python
around them, same process, interleaved blocks) give the Python layer's own
share. The blocking run's tail is split by the millisecond: the runs that
span a boundary of the machine's 1 ms interruption (a virtual machine's
host takes the core for 6-10 us each millisecond, and a run it meets takes
about 20 us longer) against the others.

Run with the settings of scripts/sim-env (scripts/demo's environment):
    eval "$(scripts/sim-env)"; .venv/bin/python oskavel-rt-python/benchmarks/bench_runner.py
`--quick` runs a few blocks only (CI).
"""
import argparse
import asyncio
import os
import pathlib
import resource
import sys
import tempfile
import time

import numpy as np
import onnxruntime
from onnx import TensorProto, helper

from oskavel.runtime import create_queue, create_runner, sync
from oskavel.native_runtime import _test_support

core_run_timings = _test_support._core_run_timings
c_run_timings = _test_support._onnxruntime_run_timings

# The figures of this benchmark have been taken with the model as one ONNX
# Runtime sub-model (bench_placement.py times the native placement).
os.environ.setdefault("OSKAVEL_SIM_PLACEMENT", "submodel")


def add_model() -> bytes:
    shape = [1, 16]
    graph = helper.make_graph(
        [helper.make_node("Add", ["a", "b"], ["c"])], "add",
        [helper.make_tensor_value_info("a", TensorProto.FLOAT, shape),
         helper.make_tensor_value_info("b", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("c", TensorProto.FLOAT, shape)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model.SerializeToString()


def timed(f, n):
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        f()
        out.append(time.perf_counter_ns() - t0)
    return out


def timed_at(f, n, starts):
    """timed(f, n), each run's start (perf_counter_ns) appended to
    `starts`."""
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        f()
        out.append(time.perf_counter_ns() - t0)
        starts.append(t0)
    return out


def millisecond_spans(durations, starts):
    """Which runs span a boundary of a millisecond clock whose phase makes
    most of the runs above the p99 span one. This machine (a virtual one) is
    interrupted about every millisecond, 6-10 us each time, and a blocking
    run that the interruption meets takes about 20 us longer: those runs,
    about a run's length in milliseconds of them, make the p99 when they
    are more than one in a hundred."""
    d = np.array(durations)
    s = np.array(starts)
    e = s + d
    slow = d >= np.percentile(d, 99)
    best, best_phase = -1, 0
    for phase in range(0, 1_000_000, 5_000):
        hit = int((((s - phase) // 1_000_000 != (e - phase) // 1_000_000) & slow).sum())
        if hit > best:
            best, best_phase = hit, phase
    spans = (s - best_phase) // 1_000_000 != (e - best_phase) // 1_000_000
    return spans, float((spans & slow).sum() / max(1, slow.sum()))


def pct(samples, q):
    s = sorted(samples)
    return s[min(len(s) - 1, int(q * len(s)))] / 1000.0


def switches():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return u.ru_nvcsw + u.ru_nivcsw


class Usage:
    """The process's CPU time, context switches and wall time, summed over
    the measured stretches."""

    def __init__(self):
        self.cpu = self.switches = self.wall = 0.0

    def measure(self, f):
        c0, s0, t0 = time.process_time(), switches(), time.perf_counter()
        out = f()
        self.wall += time.perf_counter() - t0
        self.cpu += time.process_time() - c0
        self.switches += switches() - s0
        return out

    def per_request(self, n):
        """(CPU-us, context switches) per request."""
        return self.cpu * 1e6 / n, self.switches / n


def cpu_per_request(measure, n):
    """(what measure() returns, (CPU-us, switches) of the process per
    request)."""
    u = Usage()
    out = u.measure(measure)
    return out, u.per_request(n)


def sequential_rate(runner, inputs, n):
    t0 = time.perf_counter()
    for _ in range(n):
        runner.run(inputs)
    return n / (time.perf_counter() - t0)


def queue_block(s, r, inputs, n, window):
    """`n` requests through an open blocking queue with `window` of them in
    flight, all answered at the end."""
    for i in range(window):
        s.submit(inputs, context=i)
    for i in range(window, n):
        r.recv()
        s.submit(inputs, context=i)
    for _ in range(window):
        r.recv()


def interleaved_rates(path, inputs, worker_nums, blocks, per_block, window=64):
    """Requests/s and usage of the sequential blocking runs and of the
    blocking queue with `window` requests in flight on each worker count, in
    interleaved blocks with every queue kept open: this machine's speed for
    the same work swings by up to 2x within a second under load, so forms
    timed one after the other compare different speeds (the queue's ratio
    over the sequential runs moved between 0.7x and 2.5x from one block to
    the next)."""
    runner = sync.create_runner(str(path))
    queues = [sync.create_queue(str(path), worker_num=w, input_queue_size=window,
                                output_queue_size=window) for w in worker_nums]
    try:
        pairs = [q.__enter__() for q in queues]
        sequential_rate(runner, inputs, window)  # warm-up
        for s, r in pairs:
            queue_block(s, r, inputs, 2 * window, window)
        forms = [lambda: sequential_rate(runner, inputs, per_block)]
        forms += [lambda s=s, r=r: queue_block(s, r, inputs, per_block, window) for s, r in pairs]
        usages = [Usage() for _ in forms]
        for _ in range(blocks):
            for f, u in zip(forms, usages):
                u.measure(f)
        n = blocks * per_block
        return [(n / u.wall, u.per_request(n)) for u in usages]
    finally:
        for q in queues:
            q.__exit__(None, None, None)
        runner.close()


def latency_blocks(model, path, inputs, ort, feed, blocks, per_block, warm):
    """The blocking and the awaited run, each beside its core call alone,
    and ONNX Runtime's two calls, in interleaved blocks: the awaited runs
    are made on one event loop kept open, a block of them between the
    blocking ones, so both forms are timed at the same speed of the
    machine (timed one after the other, the awaited run's ratio over the
    blocking one moved between 0.8x and 2.9x from one process to the
    next)."""
    a, b = inputs
    runner = sync.create_runner(str(path))
    run = lambda: runner.run([a, b])  # noqa: E731
    base = lambda: ort.run(["c"], feed)  # noqa: E731
    loop = asyncio.new_event_loop()

    async def open_runner():
        opened = create_runner(path)
        return opened, await opened.__aenter__()

    opened, r = loop.run_until_complete(open_runner())
    try:
        async def awaited(n):
            out = []
            for _ in range(n):
                t0 = time.perf_counter_ns()
                await r.run([a, b])
                out.append(time.perf_counter_ns() - t0)
            return out

        timed(run, warm)
        timed(base, warm)
        core_run_timings(runner, [a, b], warm)
        c_run_timings(model, [a, b], warm)
        loop.run_until_complete(awaited(warm // 4))
        core_run_timings(r, [a, b], warm // 4)
        ours, theirs, core, c_run = [], [], [], []
        ours_at = []
        async_samples, async_core = [], []
        sync_usage, async_usage = Usage(), Usage()
        for _ in range(blocks):
            ours += sync_usage.measure(lambda: timed_at(run, per_block, ours_at))
            theirs += timed(base, per_block)
            core += core_run_timings(runner, [a, b], per_block)
            c_run += c_run_timings(model, [a, b], per_block)
            async_samples += async_usage.measure(
                lambda: loop.run_until_complete(awaited(per_block // 4)))
            async_core += core_run_timings(r, [a, b], per_block // 4)
    finally:
        async def close_runner():
            await opened.__aexit__(None, None, None)

        loop.run_until_complete(close_runner())
        loop.close()
        runner.close()
    return (ours, ours_at, theirs, core, c_run, sync_usage, async_samples, async_core,
            async_usage)


def print_latency(ours, ours_at, theirs, core, c_run, sync_usage, async_samples, async_core,
                  async_usage):
    p50, p99 = pct(ours, 0.5), pct(ours, 0.99)
    b50 = pct(theirs, 0.5)
    r50 = pct(c_run, 0.5)
    c50 = pct(core, 0.5)
    a50, ac50 = pct(async_samples, 0.5), pct(async_core, 0.5)
    sync_cpu, sync_switches = sync_usage.per_request(len(ours))
    async_cpu, async_switches = async_usage.per_request(len(async_samples))
    rows = [
        ("onnxruntime C Run (baseline)", c_run),
        ("onnxruntime InferenceSession.run", theirs),
        ("sync Runner.run (simulated NPU)", ours),
        ("  its core call alone (no Python)", core),
        ("awaited Runner.run", async_samples),
        ("  its core call alone (awaited in C++)", async_core),
    ]
    print(f"{'case':44} {'p50 us':>9} {'p99 us':>9}")
    for name, samples in rows:
        print(f"{name:44} {pct(samples, 0.5):9.1f} {pct(samples, 0.99):9.1f}")
    print(f"ratios: sync p50 / C Run p50 = {p50 / r50:.1f}, sync p50 / InferenceSession.run "
          f"p50 = {p50 / b50:.1f}, sync p99 / p50 = {p99 / p50:.1f}, "
          f"awaited p50 / sync p50 = {a50 / p50:.1f}")
    print(f"sync Runner.run: {sync_cpu:.0f} CPU-us and {sync_switches:.1f} context switches per "
          f"run, {sync_usage.cpu / sync_usage.wall:.2f} cores busy while the caller waits")
    print(f"awaited Runner.run: {async_cpu:.0f} CPU-us and {async_switches:.1f} context switches "
          f"per run")
    print(f"Python layer's share (p50 minus the core call's p50): sync {p50 - c50:.1f} us "
          f"({(p50 - c50) / p50:.0%}), awaited {a50 - ac50:.1f} us ({(a50 - ac50) / a50:.0%})")
    spans, slow_share = millisecond_spans(ours, ours_at)
    spanning = [t for t, hit in zip(ours, spans) if hit]
    others = [t for t, hit in zip(ours, spans) if not hit]
    if spanning and others:
        print(f"sync Runner.run's tail: {len(spanning) / len(ours):.1%} of the runs span a "
              f"millisecond boundary (their p50 {pct(spanning, 0.5):.1f} us), {slow_share:.0%} "
              f"of the runs above the p99 among them; the other runs' p99 "
              f"{pct(others, 0.99):.1f} us ({pct(others, 0.99) / p50:.1f}x the p50)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--blocks", type=int, help="blocks of runs per case (default 20; 3 quick)")
    ap.add_argument("--queues", action="store_true",
                    help="the queues' throughput and the sequential runs only")
    args = ap.parse_args()
    blocks, per_block, warm = (3, 100, 200) if args.quick else (20, 500, 2000)
    blocks = args.blocks or blocks

    model = add_model()
    a = np.random.default_rng(0).standard_normal((1, 16)).astype(np.float32)
    b = np.random.default_rng(1).standard_normal((1, 16)).astype(np.float32)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    ort = onnxruntime.InferenceSession(model, options, providers=["CPUExecutionProvider"])
    feed = {"a": a, "b": b}

    with tempfile.TemporaryDirectory() as d:
        path = pathlib.Path(d) / "add.onnx"
        path.write_bytes(model)
        runner = sync.create_runner(str(path))
        (c,) = runner.run([a, b])
        assert np.array_equal(c, ort.run(["c"], feed)[0])
        runner.close()
        if not args.queues:
            latency = latency_blocks(model, path, [a, b], ort, feed, blocks, per_block, warm)

        async def queue_throughput():
            n = blocks * per_block
            async with create_queue(path) as (s, r):
                async def consume():
                    for _ in range(n):
                        await r.recv()
                t0 = time.perf_counter()
                consumer = asyncio.ensure_future(consume())
                for i in range(n):
                    await s.submit([a, b], context=i)
                await consumer
                return n / (time.perf_counter() - t0)

        rate, rate_cpu = cpu_per_request(lambda: asyncio.run(queue_throughput()),
                                         blocks * per_block)
        # Blocks of at least 1000 requests: each queue block starts and
        # ends with its window of requests filling and draining.
        queue_blocks = max(1, blocks * per_block // 1000)
        (seq, seq_cpu), *queued = interleaved_rates(
            path, [a, b], (1, 4), queue_blocks, blocks * per_block // queue_blocks)
        windows = dict(zip((1, 4), queued))

    if not args.queues:
        print_latency(*latency)

    def usage(u):
        return f"{u[0]:.0f} CPU-us and {u[1]:.1f} context switches per request"

    print(f"asyncio queue: {rate:.0f} requests/s, {usage(rate_cpu)}")
    print(f"sequential blocking runs: {seq:.0f} requests/s, {usage(seq_cpu)}")
    for w, (r, u) in windows.items():
        print(f"blocking queue, 64 in flight, {w} worker(s): {r:.0f} requests/s "
              f"({r / seq:.2f}x sequential), {usage(u)}")
    print(f"machine load: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
