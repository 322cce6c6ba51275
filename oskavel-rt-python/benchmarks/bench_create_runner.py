"""The cost of a runner for a transformer of base size: `create_runner`
(the compile in the stand-in compiler, the program's load) and its first
and second runs, under each placement, against ONNX Runtime's creation of
a session of the same file (default options, as a user makes one) and its
first run, in one process, interleaved rounds; the ratios of the medians.

The model is made here: a BERT-base encoder as `torch.onnx.export` writes
one at opset 17 for sizes [1, 128] (12 layers of 768 wide, 12 heads, 3,072
wide feed-forward, a 30,522-word table: 110 M weights, 436 MB; random
weights, the exporter's nodes and constant shapes). `--model PATH` times an
exported file instead (its inputs fed as token ids, a mask of ones and
zeros).

Run with the settings of scripts/sim-env (scripts/demo's environment):
    eval "$(scripts/sim-env)"; .venv/bin/python oskavel-rt-python/benchmarks/bench_create_runner.py
`--quick` runs one round; `--placement native` or `submodel` one placement.
`--fresh` makes each session and each runner in a process of its own (one
creation per process, as most users make one), the order of the kinds
turned each round: a creation right after another process freed its memory
is faster than one after the memory lay idle, so no kind always comes
first. It prints the creations' medians and each process's peak resident
size, its compiler's beside it.
"""
import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import onnx
import onnxruntime
from onnx import TensorProto as T, helper, numpy_helper

from oskavel.runtime import sync

F, I64 = T.FLOAT, T.INT64


def encoder(layers=12, width=768, heads=12, inner=3072, words=30522, sequence=128):
    rng = np.random.default_rng(0)
    nodes, inits = [], []

    def weight(name, shape, scale=0.02):
        inits.append(numpy_helper.from_array((rng.standard_normal(shape) * scale)
                                             .astype(np.float32), name))
        return name

    def const(name, values, dtype=np.int64):
        inits.append(numpy_helper.from_array(np.array(values, dtype), name))
        return name

    def op(kind, inputs, output, **attrs):
        nodes.append(helper.make_node(kind, inputs, [output], name=f"/{output}", **attrs))
        return output

    def linear(x, name, n_in, n_out):
        y = op("MatMul", [x, weight(f"{name}.weight", [n_in, n_out])], f"{name}/MatMul")
        return op("Add", [weight(f"{name}.bias", [n_out], 0.01), y], f"{name}/Add")

    def norm(x, name):
        scale = weight(f"{name}.weight", [width], 1.0)
        bias = weight(f"{name}.bias", [width], 0.01)
        return op("LayerNormalization", [x, scale, bias], f"{name}/LayerNormalization", axis=-1,
                  epsilon=1e-12)

    # Embeddings: words, positions (a slice of the table's ids), token types.
    e = op("Gather", [weight("word_embeddings", [words, width]), "input_ids"], "words")
    ids = const("position_ids", np.arange(512)[None, :])
    positions = op("Slice", [ids, const("zero", [0]), const("length", [sequence]),
                             const("one", [1])], "position_slice")
    p = op("Gather", [weight("position_embeddings", [512, width]), positions], "positions")
    t = op("Gather", [weight("token_type_embeddings", [2, width]), "token_type_ids"], "types")
    x = norm(op("Add", [op("Add", [e, t], "embed_sum"), p], "embed_all"), "embeddings")
    # The additive mask: (1 - mask) * lowest, as [1, 1, 1, S].
    m = op("Unsqueeze", ["attention_mask", const("mask_axes", [1, 2])], "mask4")
    m = op("Cast", [m], "mask_float", to=F)
    m = op("Sub", [const("one_f", 1.0, np.float32), m], "mask_inverse")
    mask = op("Mul", [m, const("lowest", np.finfo(np.float32).min, np.float32)], "mask_add")
    split = const("heads_shape", [1, sequence, heads, width // heads])
    merged = const("merged_shape", [1, sequence, width])
    root = const("root", np.sqrt(width // heads), np.float32)
    for i in range(layers):
        n = f"layer.{i}"

        def heads_of(v, what):
            r = op("Reshape", [v, split], f"{n}/{what}/Reshape")
            return op("Transpose", [r], f"{n}/{what}/Transpose", perm=[0, 2, 1, 3])

        q = heads_of(linear(x, f"{n}/query", width, width), "q")
        k = heads_of(linear(x, f"{n}/key", width, width), "k")
        v = heads_of(linear(x, f"{n}/value", width, width), "v")
        kt = op("Transpose", [k], f"{n}/kt", perm=[0, 1, 3, 2])
        s = op("Div", [op("MatMul", [q, kt], f"{n}/scores"), root], f"{n}/scaled")
        a = op("Softmax", [op("Add", [s, mask], f"{n}/masked")], f"{n}/probs", axis=-1)
        c = op("Transpose", [op("MatMul", [a, v], f"{n}/context")], f"{n}/ct", perm=[0, 2, 1, 3])
        c = op("Reshape", [c, merged], f"{n}/merged")
        x = norm(op("Add", [linear(c, f"{n}/attention_out", width, width), x], f"{n}/res1"),
                 f"{n}/attention_norm")
        h = linear(x, f"{n}/intermediate", width, inner)
        # GELU as exported: x * 0.5 * (1 + erf(x / sqrt(2))).
        g = op("Erf", [op("Div", [h, const(f"{n}/sqrt2", 1.4142135, np.float32)], f"{n}/gd")],
               f"{n}/erf")
        g = op("Mul", [op("Mul", [h, op("Add", [g, const(f"{n}/one", 1.0, np.float32)],
                                         f"{n}/ga")], f"{n}/gm"),
                       const(f"{n}/half", 0.5, np.float32)], f"{n}/gelu")
        x = norm(op("Add", [linear(g, f"{n}/output", inner, width), x], f"{n}/res2"),
                 f"{n}/output_norm")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    graph = helper.make_graph(
        nodes, "main_graph",
        [helper.make_tensor_value_info(name, I64, [1, sequence])
         for name in ("input_ids", "attention_mask", "token_type_ids")],
        [helper.make_tensor_value_info("last_hidden_state", F, [1, sequence, width])],
        initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="pytorch")
    model.ir_version = 8
    return model


def feeds_for(path):
    m = onnx.load(str(path), load_external_data=False)
    rng = np.random.default_rng(1)
    feeds = []
    for i in m.graph.input:
        shape = [d.dim_value for d in i.type.tensor_type.shape.dim]
        if "mask" in i.name:
            feeds.append(np.ones(shape, np.int64))
        elif "type" in i.name:
            feeds.append(np.zeros(shape, np.int64))
        else:
            feeds.append(rng.integers(1000, 20000, shape).astype(np.int64))
    return [i.name for i in m.graph.input], feeds


def timed(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, out


def onnx_runtime_round(path, names, feeds):
    made, session = timed(lambda: onnxruntime.InferenceSession(
        str(path), providers=["CPUExecutionProvider"]))
    first, _ = timed(lambda: session.run(None, dict(zip(names, feeds))))
    return {"create": made, "first run": first}


def runtime_round(rt, path, feeds, placement):
    os.environ["OSKAVEL_SIM_PLACEMENT"] = placement
    made, runner = timed(lambda: rt.create_runner(str(path)))
    try:
        first, _ = timed(lambda: runner.run(feeds))
        second, _ = timed(lambda: runner.run(feeds))
    finally:
        runner.close()
    return {"create": made, "first run": first, "second run": second}


def create_once(path, kind):
    """One creation, in this process, which was made for it: its time, and
    the peak resident size of the process and of its compiler, in MiB."""
    if kind == "ONNX Runtime":
        made, session = timed(lambda: onnxruntime.InferenceSession(
            str(path), providers=["CPUExecutionProvider"]))
        del session
    else:
        os.environ["OSKAVEL_SIM_PLACEMENT"] = kind
        with sync.Runtime() as rt:
            made, runner = timed(lambda: rt.create_runner(str(path)))
            runner.close()
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    compiler = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
    print(f"created {made:.6f} {peak:.0f} {compiler:.0f}")


def fresh_round(path, kind):
    done = subprocess.run([sys.executable, __file__, "--model", str(path), "--create-once", kind],
                          stdout=subprocess.PIPE, text=True, check=True)
    line = [text for text in done.stdout.splitlines() if text.startswith("created ")][-1]
    made, peak, compiler = (float(v) for v in line.split()[1:])
    return {"create": made, "peak MiB": peak, "compiler peak MiB": compiler}


def fresh(path, rounds, placements):
    kinds = ["ONNX Runtime"] + placements
    rows = {k: [] for k in kinds}
    for i in range(rounds):
        for k in kinds[i % len(kinds):] + kinds[:i % len(kinds)]:
            rows[k].append(fresh_round(path, k))
    print(f"{'one per process':16} {'create s':>9} {'peak MiB':>9} {'compiler MiB':>13}")
    median = {}
    for k, rs in rows.items():
        median[k] = statistics.median(r["create"] for r in rs)
        compiler = (f"{max(r['compiler peak MiB'] for r in rs):13.0f}" if k in placements
                    else "")
        print(f"{k:16} {median[k]:9.2f} {max(r['peak MiB'] for r in rs):9.0f} {compiler}")
    for p in placements:
        print(f"ratio ({p}): create_runner / session creation = "
              f"{median[p] / median['ONNX Runtime']:.1f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--rounds", type=int, help="interleaved rounds (default 3; 1 quick)")
    ap.add_argument("--model", type=pathlib.Path, help="an exported model file to time")
    ap.add_argument("--placement", choices=["native", "submodel"], action="append")
    ap.add_argument("--fresh", action="store_true", help="one creation per process")
    ap.add_argument("--create-once", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.create_once:
        return create_once(args.model, args.create_once)
    rounds = args.rounds or (1 if args.quick else 3)
    placements = args.placement or ["native", "submodel"]
    with tempfile.TemporaryDirectory() as tmp:
        path = args.model
        if path is None:
            path = pathlib.Path(tmp) / "encoder.onnx"
            onnx.save(encoder(), str(path))
        names, feeds = feeds_for(path)
        print(f"model: {path.name if args.model else 'BERT-base encoder made here'}, "
              f"{path.stat().st_size / 2**20:.0f} MiB, {rounds} round(s)")
        if args.fresh:
            fresh(path, rounds, placements)
            print(f"machine load: {os.getloadavg()[0]:.1f}")
            return
        rows = {"ONNX Runtime": []} | {p: [] for p in placements}
        with sync.Runtime() as rt:
            for _ in range(rounds):
                rows["ONNX Runtime"].append(onnx_runtime_round(path, names, feeds))
                for p in placements:
                    rows[p].append(runtime_round(rt, path, feeds, p))
    median = {name: {k: statistics.median(r[k] for r in rs) for k in rs[0]}
              for name, rs in rows.items()}
    base = median["ONNX Runtime"]
    print(f"{'':14} {'create s':>9} {'first run s':>12} {'second run s':>13}")
    for name, m in median.items():
        second = f"{m['second run']:13.3f}" if "second run" in m else f"{'':13}"
        print(f"{name:14} {m['create']:9.2f} {m['first run']:12.3f} {second}")
    for p in placements:
        m = median[p]
        print(f"ratios ({p}): create_runner / session creation = "
              f"{m['create'] / base['create']:.1f}, first run's extra over the second = "
              f"{m['first run'] - m['second run']:.3f} s")
    print(f"machine load: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    sys.exit(main())
