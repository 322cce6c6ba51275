"""Per family of natively placed ONNX operators: the blocking Runner.run of
one mid-size single-node model compiled with the stand-in's native placement
(the runtime's own CPU operator) against the same model compiled as one ONNX
Runtime sub-model, in one process, interleaved blocks after a warm-up; the
ratio of the medians (native / sub-model) per family. Both routes pay the
same device step and Python call; the difference is the operator.

Run with the settings of scripts/sim-env (scripts/demo's environment):
    eval "$(scripts/sim-env)"; .venv/bin/python oskavel-rt-python/benchmarks/bench_placement.py
`--quick` runs a few blocks only; `--filter TEXT` the families whose name
holds TEXT.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

import numpy as np
from onnx import TensorProto as T, helper, numpy_helper

from oskavel.runtime import sync

F = T.FLOAT


def model(nodes, inputs, initializers=(), output=F):
    graph = helper.make_graph(nodes, "bench", [helper.make_tensor_value_info(n, e, s)
                                               for n, e, s in inputs],
                              [helper.make_tensor_value_info("y", output, None)],
                              initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m.SerializeToString()


def w(name, shape, seed=1, dtype=np.float32):
    values = np.random.default_rng(seed).standard_normal(shape).astype(dtype)
    return numpy_helper.from_array(values, name)


def ints(name, values):
    return numpy_helper.from_array(np.array(values, np.int64), name)


def u8(name, shape, seed=1):
    values = np.random.default_rng(seed).integers(0, 256, shape).astype(np.uint8)
    return numpy_helper.from_array(values, name)


def quantised(names, values):
    """Scales (FLOAT) and zero points (UINT8), alternating."""
    return [numpy_helper.from_array(np.array(v, np.float32 if n.startswith("s") else np.uint8), n)
            for n, v in zip(names, values)]


def single(op, shape, **attrs):
    return model([helper.make_node(op, ["x"], ["y"], **attrs)], [("x", F, shape)])


# (family, model): mid-size shapes, one node each.
FAMILIES = [
    ("Add (broadcast row) 64x1024",
     model([helper.make_node("Add", ["x", "b"], ["y"])], [("x", F, [64, 1024])],
           [w("b", [1024])])),
    ("Mul 64x1024", model([helper.make_node("Mul", ["x", "z"], ["y"])],
                          [("x", F, [64, 1024]), ("z", F, [64, 1024])])),
    ("Relu (Requantize) 64x1024", single("Relu", [64, 1024])),
    ("Sigmoid 64x1024", single("Sigmoid", [64, 1024])),
    ("Tanh 64x1024", single("Tanh", [64, 1024])),
    ("Softmax 64x1000", single("Softmax", [64, 1000], axis=-1)),
    ("MatMul 128x512x512",
     model([helper.make_node("MatMul", ["x", "m"], ["y"])], [("x", F, [128, 512])],
           [w("m", [512, 512])])),
    ("Gemm 64x1024x1024 transB",
     model([helper.make_node("Gemm", ["x", "m", "c"], ["y"], transB=1)], [("x", F, [64, 1024])],
           [w("m", [1024, 1024]), w("c", [1024], 2)])),
    ("Conv 3x3 32->64 on 56x56",
     model([helper.make_node("Conv", ["x", "k", "c"], ["y"], pads=[1, 1, 1, 1])],
           [("x", F, [1, 32, 56, 56])], [w("k", [64, 32, 3, 3]), w("c", [64], 2)])),
    ("Transpose (Permute) 64x128x64", single("Transpose", [64, 128, 64], perm=[0, 2, 1])),
    ("Flatten (Reshape) 64x32x32", single("Flatten", [64, 32, 32])),
    ("Concat 2 x 64x512",
     model([helper.make_node("Concat", ["x", "z"], ["y"], axis=1)],
           [("x", F, [64, 512]), ("z", F, [64, 512])])),
    ("Slice (step 2) 64x1024",
     model([helper.make_node("Slice", ["x", "st", "en", "ax", "sp"], ["y"])],
           [("x", F, [64, 1024])], [ints("st", [0]), ints("en", [1024]), ints("ax", [1]),
                                    ints("sp", [2])])),
    ("Pad 1x64x56x56 by 1",
     model([helper.make_node("Pad", ["x", "p"], ["y"])], [("x", F, [1, 64, 56, 56])],
           [ints("p", [0, 0, 1, 1, 0, 0, 1, 1])])),
    ("Gather (3 rows, Slice) 64x1024",
     model([helper.make_node("Gather", ["x", "i"], ["y"], axis=0)], [("x", F, [64, 1024])],
           [ints("i", [2, 12, 22])])),
    ("Expand 1x1024 to 64x1024",
     model([helper.make_node("Expand", ["x", "s"], ["y"])], [("x", F, [1, 1024])],
           [ints("s", [64, 1024])])),
    ("Tile 64x256 by 1x4",
     model([helper.make_node("Tile", ["x", "r"], ["y"])], [("x", F, [64, 256])],
           [ints("r", [1, 4])])),
    ("DepthToSpace 1x64x28x28 by 2", single("DepthToSpace", [1, 64, 28, 28], blocksize=2)),
    ("ArgMax 64x1000", model([helper.make_node("ArgMax", ["x"], ["y"], axis=1)],
                             [("x", F, [64, 1000])], output=T.INT64)),
    ("Resize nearest 1x32x56x56 x2",
     model([helper.make_node("Resize", ["x", "", "sc"], ["y"])], [("x", F, [1, 32, 56, 56])],
           [numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), "sc")])),
    ("Resize linear 1x32x56x56 x2",
     model([helper.make_node("Resize", ["x", "", "sc"], ["y"], mode="linear")],
           [("x", F, [1, 32, 56, 56])],
           [numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32), "sc")])),
    ("QLinearMatMul u8 64x512x512",
     model([helper.make_node("QLinearMatMul", ["x", "sa", "za", "m", "sb", "zb", "sy", "zy"],
                             ["y"])], [("x", T.UINT8, [64, 512])],
           quantised(["sa", "za", "sb", "zb", "sy", "zy"], [0.02, 128, 0.01, 120, 0.5, 128])
           + [u8("m", [512, 512])], output=T.UINT8)),
    ("QLinearConv u8 3x3 32->64 on 56x56",
     model([helper.make_node("QLinearConv", ["x", "sa", "za", "k", "sb", "zb", "sy", "zy", "c"],
                             ["y"], pads=[1, 1, 1, 1])], [("x", T.UINT8, [1, 32, 56, 56])],
           quantised(["sa", "za", "sb", "zb", "sy", "zy"], [0.02, 128, 0.01, 120, 0.5, 128])
           + [u8("k", [64, 32, 3, 3]),
              numpy_helper.from_array(np.arange(64, dtype=np.int32) * 10, "c")],
           output=T.UINT8)),
    ("DequantizeLinear u8 64x1024",
     model([helper.make_node("DequantizeLinear", ["x", "s", "zp"], ["y"])],
           [("x", T.UINT8, [64, 1024])],
           [numpy_helper.from_array(np.array(0.02, np.float32), "s"),
            numpy_helper.from_array(np.array(128, np.uint8), "zp")])),
]


def inputs_for(m):
    from onnx import load_from_string
    rng = np.random.default_rng(0)
    out = []
    for i in load_from_string(m).graph.input:
        shape = [d.dim_value for d in i.type.tensor_type.shape.dim]
        if i.type.tensor_type.elem_type == T.UINT8:
            out.append(rng.integers(0, 256, shape, dtype=np.uint8))
        else:
            out.append(rng.standard_normal(shape).astype(np.float32))
    return out


def runner_for(m, path, strategy):
    os.environ["OSKAVEL_SIM_PLACEMENT"] = strategy
    path.write_bytes(m)
    return sync.create_runner(str(path))


def timed(f, n):
    out = []
    for _ in range(n):
        t0 = time.perf_counter_ns()
        f()
        out.append(time.perf_counter_ns() - t0)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--filter", default="")
    args = ap.parse_args()
    blocks, per_block, warm = (3, 10, 10) if args.quick else (10, 30, 50)
    print(f"{'family':34} {'native us':>10} {'sub-model us':>13} {'native/sub':>11}")
    with tempfile.TemporaryDirectory() as d:
        for name, m in FAMILIES:
            if args.filter not in name:
                continue
            x = inputs_for(m)
            native = runner_for(m, pathlib.Path(d) / "native.onnx", "native")
            whole = runner_for(m, pathlib.Path(d) / "whole.onnx", "submodel")
            a, b = native.run(x), whole.run(x)
            assert all(u.shape == v.shape for u, v in zip(a, b))
            timed(lambda: native.run(x), warm)
            timed(lambda: whole.run(x), warm)
            ours, theirs = [], []
            for _ in range(blocks):
                ours += timed(lambda: native.run(x), per_block)
                theirs += timed(lambda: whole.run(x), per_block)
            native.close()
            whole.close()
            n50, s50 = statistics.median(ours) / 1e3, statistics.median(theirs) / 1e3
            print(f"{name:34} {n50:10.1f} {s50:13.1f} {n50 / s50:11.2f}")
    print(f"machine load: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
