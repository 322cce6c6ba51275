"""A run's fixed cost from Python: single-node models whose node runs on the
host (Identity and Relu over [1, 1200000] float32, 4.8 MB, and Identity over
[1, 16]) through the blocking Runner.run under the native placement, with
its device steps (the input written to the device, the stand-in's device
task, its output read back), against a NumPy copy of the input and ONNX
Runtime's one-thread session of the same model in the same process:
interleaved blocks after a warm-up, each model in fresh processes. Per
process the median wall and CPU time per run (the process's CPU over all
its threads) of each route and the ratios of the runner's to the copy's and
to ONNX Runtime's; printed are the medians of those over the processes,
with the machine's load.

Run with the settings of scripts/sim-env (scripts/demo's environment), on
pinned cores:
    eval "$(scripts/sim-env)"
    taskset -c 0-3 .venv/bin/python oskavel-rt-python/benchmarks/bench_run_cost.py
`--quick` runs fewer processes and runs; `--filter TEXT` the models whose
name holds TEXT.
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from onnx import TensorProto as T, helper

LARGE = [1, 1_200_000]
SMALL = [1, 16]


def single(op, shape):
    graph = helper.make_graph([helper.make_node(op, ["x"], ["y"])], "bench",
                              [helper.make_tensor_value_info("x", T.FLOAT, shape)],
                              [helper.make_tensor_value_info("y", T.FLOAT, shape)])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    m.ir_version = 8
    return m.SerializeToString()


MODELS = [
    ("Identity [1,1200000]", single("Identity", LARGE)),
    ("Relu [1,1200000]", single("Relu", LARGE)),
    ("Identity [1,16]", single("Identity", SMALL)),
]


def timed(run, n):
    wall, cpu = [], []
    for _ in range(n):
        w0, c0 = time.perf_counter_ns(), time.process_time_ns()
        run()
        cpu.append(time.process_time_ns() - c0)
        wall.append(time.perf_counter_ns() - w0)
    return wall, cpu


def child(path, warm, blocks, runs):
    """One process: the runner, the session and the copy, warm runs, then
    interleaved timed blocks; prints the medians as JSON."""
    import onnxruntime as ort
    from onnx import load

    from oskavel.runtime import sync
    m = load(path)
    shape = [d.dim_value for d in m.graph.input[0].type.tensor_type.shape.dim]
    x = np.random.default_rng(0).standard_normal(shape).astype(np.float32)
    runner = sync.create_runner(path)
    options = ort.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    session = ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])
    routes = {"native": lambda: runner.run([x]), "ort": lambda: session.run(None, {"x": x}),
              "copy": lambda: x.copy()}
    if not np.array_equal(routes["native"]()[0], routes["ort"]()[0]):
        raise SystemExit("the runner's output differs from ONNX Runtime's")
    for run in routes.values():
        timed(run, warm)
    got = {k: ([], []) for k in routes}
    for _ in range(blocks):
        for k, run in routes.items():
            wall, cpu = timed(run, runs)
            got[k][0].extend(wall)
            got[k][1].extend(cpu)
    runner.close()
    print(json.dumps({k: [statistics.median(w), statistics.median(c)]
                      for k, (w, c) in got.items()}))


def measured(path, processes, warm, blocks, runs):
    rows = []
    for _ in range(processes):
        out = subprocess.run([sys.executable, __file__, "--child", path, str(warm), str(blocks),
                              str(runs)], check=True, capture_output=True, text=True)
        rows.append(json.loads(out.stdout.strip().splitlines()[-1]))

    def med(f):
        return statistics.median(f(r) for r in rows)
    return {
        "native": (med(lambda r: r["native"][0]) / 1e6, med(lambda r: r["native"][1]) / 1e6),
        "ort": (med(lambda r: r["ort"][0]) / 1e6, med(lambda r: r["ort"][1]) / 1e6),
        "copy": (med(lambda r: r["copy"][0]) / 1e6, med(lambda r: r["copy"][1]) / 1e6),
        "vs copy": (med(lambda r: r["native"][0] / r["copy"][0]),
                    med(lambda r: r["native"][1] / r["copy"][1])),
        "vs ort": (med(lambda r: r["native"][0] / r["ort"][0]),
                   med(lambda r: r["native"][1] / r["ort"][1])),
    }


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2], *map(int, sys.argv[3:6]))
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    processes, warm, blocks, runs = (2, 5, 2, 10) if args.quick else (5, 20, 5, 20)
    os.environ.setdefault("OSKAVEL_SIM_PLACEMENT", "native")
    print(f"{'model':22} {'native ms wall/cpu':>19} {'copy ms wall/cpu':>17} "
          f"{'ORT ms wall/cpu':>16} {'vs copy wall/cpu':>17} {'vs ORT wall/cpu':>16}")
    load = [os.getloadavg()[0]]
    with tempfile.TemporaryDirectory() as d:
        for name, m in MODELS:
            if args.filter not in name:
                continue
            path = str(pathlib.Path(d) / "model.onnx")
            pathlib.Path(path).write_bytes(m)
            r = measured(path, processes, warm, blocks, runs)
            cells = [f"{r[k][0]:.3f}/{r[k][1]:.3f}" for k in ("native", "copy", "ort")]
            cells += [f"{r[k][0]:.1f}/{r[k][1]:.1f}" for k in ("vs copy", "vs ort")]
            print(f"{name:22} {cells[0]:>19} {cells[1]:>17} {cells[2]:>16} {cells[3]:>17} "
                  f"{cells[4]:>16}")
            load.append(os.getloadavg()[0])
    print(f"machine load: {min(load):.1f}-{max(load):.1f}")


if __name__ == "__main__":
    sys.exit(main())
