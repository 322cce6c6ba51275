"""Element-wise single-node models, natively placed, against ONNX Runtime's
one-thread session of the same model: each route in fresh processes (the
model compiled or loaded once, warm-up runs, then timed runs), the median
wall and CPU time per run (the process's CPU over all its threads) of each
process, and the median of those over the processes; nanoseconds per value
beside them.

Run with the settings of scripts/sim-env (scripts/demo's environment), on
pinned cores:
    eval "$(scripts/sim-env)"
    taskset -c 0-3 .venv/bin/python oskavel-rt-python/benchmarks/bench_elementwise.py
`--quick` runs fewer processes and runs; `--filter TEXT` the models whose
name holds TEXT.
"""
import argparse
import functools
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from onnx import TensorProto as T, helper, numpy_helper

F = T.FLOAT
IMAGE = [1, 96, 112, 112]
ROWS = [1, 32, 3072]


def single(op, shape, opset=13, power=None, **attrs):
    names, inits = ["x"], []
    if power is not None:
        names.append("p")
        inits.append(numpy_helper.from_array(np.array(power, np.float32), "p"))
    graph = helper.make_graph([helper.make_node(op, names, ["y"], **attrs)], "bench",
                              [helper.make_tensor_value_info("x", F, shape)],
                              [helper.make_tensor_value_info("y", F, None)], initializer=inits)
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    return m.SerializeToString()


# (name, model, values a run)
MODELS = [
    ("Sigmoid [1,96,112,112]", single("Sigmoid", IMAGE)),
    ("Tanh [1,96,112,112]", single("Tanh", IMAGE)),
    ("Exp [1,96,112,112]", single("Exp", IMAGE)),
    ("Erf [1,96,112,112]", single("Erf", IMAGE)),
    ("Relu [1,96,112,112]", single("Relu", IMAGE)),
    ("Neg [1,96,112,112]", single("Neg", IMAGE)),
    ("HardSigmoid [1,96,112,112]", single("HardSigmoid", IMAGE)),
    ("HardSwish [1,96,112,112]", single("HardSwish", IMAGE, opset=14)),
    ("Pow 3 [1,32,3072]", single("Pow", ROWS, power=3.0)),
    ("Pow 2 [1,32,3072]", single("Pow", ROWS, power=2.0)),
]


def child(route, path, warm, runs):
    """One process: the model's runner (or session), warm runs, timed runs;
    prints the medians as JSON."""
    from onnx import load
    m = load(path)
    shape = [d.dim_value for d in m.graph.input[0].type.tensor_type.shape.dim]
    x = (np.random.default_rng(0).standard_normal(shape) * 3).astype(np.float32)
    if route == "native":
        from oskavel.runtime import sync
        runner = sync.create_runner(path)
        run = functools.partial(runner.run, [x])
    else:
        import onnxruntime as ort
        options = ort.SessionOptions()
        options.intra_op_num_threads = 1
        options.inter_op_num_threads = 1
        session = ort.InferenceSession(path, options, providers=["CPUExecutionProvider"])
        run = functools.partial(session.run, None, {"x": x})
    for _ in range(warm):
        run()
    wall, cpu = [], []
    for _ in range(runs):
        w0, c0 = time.perf_counter_ns(), time.process_time_ns()
        run()
        cpu.append(time.process_time_ns() - c0)
        wall.append(time.perf_counter_ns() - w0)
    print(json.dumps({"wall": statistics.median(wall), "cpu": statistics.median(cpu),
                      "values": int(np.prod(shape))}))


def measured(route, path, processes, warm, runs):
    walls, cpus, values = [], [], 0
    for _ in range(processes):
        out = subprocess.run([sys.executable, __file__, "--child", route, path, str(warm),
                              str(runs)], check=True, capture_output=True, text=True)
        r = json.loads(out.stdout.strip().splitlines()[-1])
        walls.append(r["wall"])
        cpus.append(r["cpu"])
        values = r["values"]
    return statistics.median(walls) / 1e6, statistics.median(cpus) / 1e6, values


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        route, path, warm, runs = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
        return child(route, path, warm, runs)
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    processes, warm, runs = (2, 5, 10) if args.quick else (5, 10, 30)
    os.environ.setdefault("OSKAVEL_SIM_PLACEMENT", "native")
    print(f"{'model':28} {'native ms wall/cpu':>19} {'ORT ms wall/cpu':>16} "
          f"{'ns/value native/ORT (cpu)':>26} {'cpu ratio':>9}")
    with tempfile.TemporaryDirectory() as d:
        for name, m in MODELS:
            if args.filter not in name:
                continue
            path = str(pathlib.Path(d) / "model.onnx")
            pathlib.Path(path).write_bytes(m)
            nw, nc, n = measured("native", path, processes, warm, runs)
            ow, oc, _ = measured("ort", path, processes, warm, runs)
            print(f"{name:28} {nw:9.2f}/{nc:<9.2f} {ow:7.2f}/{oc:<8.2f} "
                  f"{nc * 1e6 / n:12.2f}/{oc * 1e6 / n:<13.2f} {nc / oc:9.2f}")
    print(f"machine load: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
