"""Serves a small ONNX model on the simulated NPU: sync.create_runner, then
create_runner with asyncio.gather and create_queue with contexts, once with
the stand-in compiler's native placement (Add, Relu and Mul as the runtime's
own CPU operators) and once with the model as one ONNX Runtime sub-model.
Every output must equal ONNX Runtime's and NumPy's bit for bit.

Run through scripts/demo, which builds and sets up the simulated device, the
hardware library, the stand-in compiler and a state folder for compile logs.
"""
import asyncio
import os
import pathlib
import sys

import numpy as np
import onnx
import onnxruntime
from onnx import TensorProto, helper

from oskavel.runtime import create_queue, create_runner, sync

SHAPE = [2, 8]


def make_model() -> bytes:
    """z = Relu(x + y) * 0.5: every step is exact float32 arithmetic."""
    half = helper.make_tensor("half", TensorProto.FLOAT, [], [0.5])
    graph = helper.make_graph(
        [
            helper.make_node("Add", ["x", "y"], ["sum"]),
            helper.make_node("Relu", ["sum"], ["positive"]),
            helper.make_node("Mul", ["positive", "half"], ["z"]),
        ],
        "add_relu_half",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, SHAPE),
         helper.make_tensor_value_info("y", TensorProto.FLOAT, SHAPE)],
        [helper.make_tensor_value_info("z", TensorProto.FLOAT, SHAPE)],
        initializer=[half],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def inputs(seed: int):
    rng = np.random.default_rng(seed)
    x = rng.standard_normal(SHAPE).astype(np.float32)
    y = rng.standard_normal(SHAPE).astype(np.float32)
    return x, y


def reference(model: bytes, x, y):
    by_numpy = np.maximum(x + y, np.float32(0)) * np.float32(0.5)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    session = onnxruntime.InferenceSession(model, options, providers=["CPUExecutionProvider"])
    (by_ort,) = session.run(["z"], {"x": x, "y": y})
    assert same_bits(by_numpy, by_ort), "ONNX Runtime and NumPy disagree"
    return by_ort


def same_bits(a, b) -> bool:
    a, b = np.asarray(a), np.asarray(b)
    return a.dtype == b.dtype and a.shape == b.shape and \
        np.array_equal(a.view(np.uint32), b.view(np.uint32))


def check(what: str, got, want):
    if not same_bits(got, want):
        print(f"{what}: MISMATCH\n got  {got}\n want {want}", file=sys.stderr)
        sys.exit(1)


def run_sync(path: pathlib.Path, model: bytes):
    with sync.create_runner(str(path)) as runner:
        print(runner.model.summary())
        for seed in range(4):
            x, y = inputs(seed)
            (z,) = runner.run([x, y])
            check(f"sync run {seed}", z, reference(model, x, y))
    print("sync: 4 runs equal ONNX Runtime and NumPy bit for bit")


async def run_async(path: pathlib.Path, model: bytes):
    pairs = [inputs(100 + i) for i in range(8)]
    async with create_runner(path) as runner:
        results = await asyncio.gather(*(runner.run([x, y]) for x, y in pairs))
    for i, ((x, y), (z,)) in enumerate(zip(pairs, results)):
        check(f"async run {i}", z, reference(model, x, y))
    print(f"async: {len(pairs)} gathered runs equal ONNX Runtime and NumPy bit for bit")

    async with create_queue(model, input_queue_size=4) as (submitter, receiver):
        for i, (x, y) in enumerate(pairs):
            await submitter.submit([x, y], context=("request", i))
        seen = set()
        for _ in pairs:
            (tag, i), (z,) = await receiver.recv()
            x, y = pairs[i]
            check(f"queue request {i}", z, reference(model, x, y))
            seen.add(i)
    assert seen == set(range(len(pairs))), seen
    print(f"queue: {len(pairs)} requests came back with their contexts, bit for bit")


def placement_line(logs: pathlib.Path) -> str:
    """The newest compile log's count of natively placed nodes."""
    newest = max(logs.glob("compiler-*.log"), key=lambda p: p.stat().st_mtime_ns, default=None)
    lines = newest.read_text().splitlines() if newest else []
    return next((line for line in lines if "placed natively" in line), "(no placement line)")


def main():
    work = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path.cwd()
    # Where the runtime writes them (scripts/sim-env's state folder).
    state = os.environ.get("XDG_STATE_HOME") or pathlib.Path.home() / ".local" / "state"
    logs = pathlib.Path(state) / "oskavel" / "logs"
    model = make_model()
    path = work / "add_relu_half.onnx"
    path.write_bytes(model)
    # The stand-in compiler is a child process: it reads the placement from
    # the environment of each compile.
    for strategy in ("native", "submodel"):
        os.environ["OSKAVEL_SIM_PLACEMENT"] = strategy
        print(f"== placement: {strategy}")
        run_sync(path, model)
        if strategy == "native":
            print(placement_line(logs))
        asyncio.run(run_async(path, model))
    print(f"compile logs: {len(list(logs.glob('compiler-*.log')))} in {logs}")
    print("demo: OK")


if __name__ == "__main__":
    main()
