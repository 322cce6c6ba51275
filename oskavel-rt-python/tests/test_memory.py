"""What a runner holds: cycles of create, run and close stay near what the
process held before, well below the copies of the weights a runner holds
while open; a run holds the tensors still to be read, not every one it made,
with the same bytes."""
import numpy as np
import pytest
from onnx import TensorProto as T
from onnx import helper, numpy_helper

from conftest import run_python

MODEL_MIB = 32


def mlp_model(tmp_path):
    """A 32 MiB two-layer MLP."""
    rng = np.random.default_rng(0)
    w1 = numpy_helper.from_array(rng.standard_normal((1024, 4096)).astype(np.float32), "w1")
    w2 = numpy_helper.from_array(rng.standard_normal((4096, 1024)).astype(np.float32), "w2")
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["x", "w1"], ["h"]), helper.make_node("Relu", ["h"], ["r"]),
         helper.make_node("MatMul", ["r", "w2"], ["y"])], "mlp",
        [helper.make_tensor_value_info("x", T.FLOAT, [4, 1024])],
        [helper.make_tensor_value_info("y", T.FLOAT, [4, 1024])], [w1, w2])
    return write_model(tmp_path, "mlp", graph, opset=13)


def write_model(tmp_path, name, graph, opset=17):
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    path = tmp_path / f"{name}.onnx"
    path.write_bytes(m.SerializeToString())
    return path


# What each child starts with: the runtime, its process's resident size in
# MiB, and an input for the model.
PRELUDE = """
import numpy as np
import oskavel.native_runtime as n

def resident_mib():
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) // 1024 for l in f if l.startswith("VmRSS"))

x = np.ones((4, 1024), np.float32)
"""


@pytest.mark.parametrize("placement", ["native", "submodel"])
def test_closed_runners_return_their_memory(tmp_path, placement):
    path = mlp_model(tmp_path)
    r = run_python(PRELUDE + f"""
import gc
import time

with n.sync.Runtime() as rt:
    start = resident_mib()
    for _ in range(4):
        runner = rt.create_runner({str(path)!r})
        runner.run([x])
        runner.close()
        del runner
        gc.collect()
        # The session's threads end just after the close returns.
        deadline = time.monotonic() + 2
        while resident_mib() - start >= {3 * MODEL_MIB} and time.monotonic() < deadline:
            time.sleep(0.05)
        print(resident_mib() - start)
""", env={"OSKAVEL_SIM_PLACEMENT": placement}, timeout=120)
    assert r.returncode == 0, r.stderr
    levels = [int(v) for v in r.stdout.split()]
    # Before, the weights' blocks and freed heap stayed: +99 MiB after every
    # close natively, +173 growing to +267 MiB through sub-models. Now one
    # copy of the model's bytes may still sit freed in a worker thread's heap
    # until that thread allocates again (+24 to +88 MiB seen through
    # sub-models on a loaded machine).
    assert max(levels) < 3 * MODEL_MIB, levels


@pytest.mark.parametrize("placement", ["native", "submodel"])
def test_an_open_runner_holds_its_weights_once_whatever_its_worker_count(tmp_path, placement):
    # Each NPU thread held its own copy of a sub-model's bytes (and, run on
    # it, its own session of them): four workers held three copies more
    # than one.
    path = mlp_model(tmp_path)
    held = {}
    for workers in (1, 4):
        r = run_python(PRELUDE + f"""
with n.sync.Runtime() as rt:
    start = resident_mib()
    runner = rt.create_runner({str(path)!r}, worker_num={workers})
    for _ in range(8):
        runner.run([x])
    print(resident_mib() - start)
    runner.close()
""", env={"OSKAVEL_SIM_PLACEMENT": placement}, timeout=120)
        assert r.returncode == 0, r.stderr
        held[workers] = int(r.stdout.split()[-1])
    assert held[4] - held[1] < MODEL_MIB, held


def save_model(tmp_path, name, nodes, shape, outputs=("y",)):
    graph = helper.make_graph(
        nodes, name, [helper.make_tensor_value_info("x", T.FLOAT, list(shape))],
        [helper.make_tensor_value_info(o, T.FLOAT, list(shape)) for o in outputs])
    return write_model(tmp_path, name, graph)


def test_a_run_holds_the_tensors_still_to_be_read_not_every_one_it_made(tmp_path):
    # 50 Tanh over 4 MiB: the run held all 50 intermediate tensors, +224 MiB
    # after the first run (a one-thread ONNX Runtime session +16 MiB).
    nodes = [helper.make_node("Tanh", ["x" if i == 0 else f"t{i - 1}"], [f"t{i}" if i < 49 else "y"])
             for i in range(50)]
    path = save_model(tmp_path, "chain", nodes, (1, 1024, 1024))
    r = run_python(PRELUDE + f"""
x = np.ones((1, 1024, 1024), np.float32)
with n.sync.Runtime() as rt:
    start = resident_mib()
    runner = rt.create_runner({str(path)!r})
    y = runner.run([x])[0]
    print(resident_mib() - start)
    runner.close()
""", timeout=120)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout.split()[-1]) < 64, r.stdout


def test_outputs_are_exact_where_tensors_share_storage(tmp_path, native):
    # A chain and a diamond whose tensors read again further on: a tensor let
    # go before its last reader would hand that reader a later tensor's bytes.
    shape = (1, 64, 1024)  # 256 KiB, blocks of the pool that later tensors take
    chain = [helper.make_node("Add", ["x", "x"], ["a"]), helper.make_node("Relu", ["a"], ["b"]),
             helper.make_node("Mul", ["b", "b"], ["c"]), helper.make_node("Sub", ["c", "a"], ["y"])]
    diamond = [helper.make_node("Add", ["x", "x"], ["a"]), helper.make_node("Relu", ["a"], ["l1"]),
               helper.make_node("Mul", ["l1", "l1"], ["l2"]), helper.make_node("Sub", ["a", "x"], ["r1"]),
               helper.make_node("Add", ["l2", "r1"], ["j"]), helper.make_node("Mul", ["j", "a"], ["y"])]
    def chain_ref(x):
        a = x + x
        b = np.maximum(a, np.float32(0))
        return b * b - a
    def diamond_ref(x):
        a = x + x
        l1 = np.maximum(a, np.float32(0))
        return (l1 * l1 + (a - x)) * a
    for name, nodes, ref in (("chain", chain, chain_ref), ("diamond", diamond, diamond_ref)):
        path = save_model(tmp_path, name, nodes, shape)
        with native.sync.Runtime() as rt:
            runner = rt.create_runner(str(path))
            for seed in range(3):
                x = np.random.default_rng(seed).standard_normal(shape).astype(np.float32)
                y = runner.run([x])[0]
                assert y.tobytes() == ref(x).tobytes(), (name, seed)
            runner.close()


def qdq_model(tmp_path):
    """Three products whose b is dequantised from int8 weights on every run
    (packed on each call, not once), between quantised activations."""
    rng = np.random.default_rng(0)
    inits, nodes, x = [], [], "x"

    def c(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    for layer in range(3):
        q = f"q{layer}"
        nodes += [helper.make_node("QuantizeLinear", [x, c(f"s{layer}", np.float32(0.05)),
                                                      c(f"z{layer}", np.uint8(128))], [q]),
                  helper.make_node("DequantizeLinear", [q, f"s{layer}", f"z{layer}"], [f"d{layer}"]),
                  helper.make_node("DequantizeLinear",
                                   [c(f"w{layer}", rng.integers(-127, 128, (512, 512), np.int8)),
                                    c(f"ws{layer}", np.float32(0.001)), c(f"wz{layer}", np.int8(0))],
                                   [f"wd{layer}"]),
                  helper.make_node("MatMul", [f"d{layer}", f"wd{layer}"], [f"m{layer}"])]
        x = f"m{layer}"
    nodes.append(helper.make_node("Relu", [x], ["y"]))
    graph = helper.make_graph(nodes, "qdq", [helper.make_tensor_value_info("x", T.FLOAT, [64, 512])],
                              [helper.make_tensor_value_info("y", T.FLOAT, [64, 512])], inits)
    return write_model(tmp_path, "qdq", graph)


TRIMMED = """
import ctypes
trim = ctypes.CDLL("libc.so.6").malloc_trim

def trimmed_kib():
    trim(0)
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS"))
"""


def test_a_quantised_model_run_thousands_of_times_does_not_grow(tmp_path):
    # Each pool thread that ever ran one of the products kept its own copy
    # of their scratch: the process grew run after run as the threads took
    # turns (about 1.2 KiB a run over 6,000 runs of a QDQ model).
    path = qdq_model(tmp_path)
    r = run_python(PRELUDE + TRIMMED + f"""
x = np.random.default_rng(1).standard_normal((64, 512)).astype(np.float32)
with n.sync.Runtime() as rt:
    runner = rt.create_runner({str(path)!r})
    for _ in range(300):
        runner.run([x])
    start = trimmed_kib()
    for _ in range(3000):
        runner.run([x])
    print(trimmed_kib() - start)
    runner.close()
""", timeout=240)
    assert r.returncode == 0, r.stderr
    assert int(r.stdout.split()[-1]) < 2048, r.stdout


def many_kinds_model(tmp_path):
    """Convolutions, normalisation, attention-like products and element-wise
    kinds over 24 MiB of weights."""
    rng = np.random.default_rng(0)
    inits = []

    def w(name, *shape):
        inits.append(numpy_helper.from_array(
            (rng.standard_normal(shape) * 0.05).astype(np.float32), name))
        return name

    inits.append(numpy_helper.from_array(np.array([1, 16, 256], np.int64), "flat"))
    nodes = [
        helper.make_node("Conv", ["x", w("cw", 16, 3, 3, 3), w("cb", 16)], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c"], ["cr"]),
        helper.make_node("Conv", ["cr", w("dw", 16, 1, 3, 3)], ["d"], pads=[1, 1, 1, 1], group=16),
        helper.make_node("Sigmoid", ["d"], ["ds"]),
        helper.make_node("Mul", ["d", "ds"], ["dm"]),
        helper.make_node("Add", ["dm", "cr"], ["r"]),
        helper.make_node("Reshape", ["r", "flat"], ["f"]),
        helper.make_node("LayerNormalization", ["f", w("g", 256), w("b", 256)], ["n"], axis=-1),
        helper.make_node("MatMul", ["n", w("w1", 256, 12288)], ["h"]),
        helper.make_node("Tanh", ["h"], ["ht"]),
        helper.make_node("MatMul", ["ht", w("w2", 12288, 256)], ["o"]),
        helper.make_node("Transpose", ["o"], ["t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["o", "t"], ["s"]),
        helper.make_node("Softmax", ["s"], ["y"], axis=-1),
    ]
    graph = helper.make_graph(nodes, "many_kinds",
                              [helper.make_tensor_value_info("x", T.FLOAT, [1, 3, 16, 16])],
                              [helper.make_tensor_value_info("y", T.FLOAT, [1, 16, 16])], inits)
    return write_model(tmp_path, "many_kinds", graph)


def test_create_run_and_close_again_and_again_does_not_grow(tmp_path):
    # The model file and the compiler's answer, of the model's size, were
    # freed into the heap of the pool thread that admitted the runner, which
    # kept them (having seen blocks that large freed, the allocator serves
    # later ones from its heaps too): +49 MiB after the second cycle here,
    # and a model's size more for each pool thread that admitted one.
    path = many_kinds_model(tmp_path)
    r = run_python(PRELUDE + TRIMMED + f"""
import gc
x = np.random.default_rng(1).standard_normal((1, 3, 16, 16)).astype(np.float32)
levels = []
with n.sync.Runtime() as rt:
    for _ in range(12):
        runner = rt.create_runner({str(path)!r})
        runner.run([x])
        runner.close()
        del runner
        gc.collect()
        levels.append(trimmed_kib())
print(" ".join(str(v) for v in levels))
""", timeout=240)
    assert r.returncode == 0, r.stderr
    levels = [int(v) for v in r.stdout.split()]
    assert max(levels) - levels[0] < 16 * 1024, levels
