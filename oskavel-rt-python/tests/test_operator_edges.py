"""The natively placed operators at the edges of their inputs, one small
model per case, each compared with ONNX Runtime by its family's rule (the
operator sweep's comparison): ranks 0 and 6 to 10, extreme Slice starts,
ends and steps, Gather runs of negative and mixed-sign positions, the
special floats (NaN, infinities, signed zeros, subnormals, the largest
floats) in element-wise kinds, Clip, ArgMax ties, Softmax rows and Gemm's C,
LayerNormalization of rows whose mean is large against their spread,
nearest Resize to sizes of inexact scales;
then the inputs a kind must refuse with a clear error or leave to ONNX
Runtime, and a model whose
buffers do not fit in memory."""
import textwrap

import numpy as np
import pytest
from onnx import TensorProto as T

from conftest import newest_log, run_python
from test_operator_sweep import F, check, const, one

pytestmark = pytest.mark.timeout(300)

I64, I32, I8 = T.INT64, T.INT32, T.INT8
NAN, INF, BIG = np.nan, np.inf, 3.4028235e38
SPECIALS = np.array([0.0, -0.0, INF, -INF, NAN, 1e-45, -1e-45, 1e-40, -3e-39, BIG, -BIG, 1.0,
                     -1.0], np.float32)


def counting(*shape, dtype=np.float32):
    return np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape)


def floats(*values):
    return np.array(values, np.float32)


def with_constants(op, x, names_and_values, elem=I64, out_type=F, opset=13, **attrs):
    """`op` reading `x` and constants of `elem` (an empty name skips an
    optional input)."""
    names = ["x0"] + [n for n, _ in names_and_values]
    inits = [const(n, v, elem) for n, v in names_and_values if n]
    return one(op, [x], out_type, inits, opset, input_names=names, **attrs)


def sliced(x, starts, ends, axes, steps, elem=I64):
    return with_constants("Slice", x, [("st", starts), ("en", ends), ("ax", axes), ("sp", steps)],
                          elem, F if x.dtype == np.float32 else T.INT32)


def gathered(x, indices, axis=0):
    return with_constants("Gather", x, [("i", indices)], axis=axis)


def gemm(a, b, c, rule=("rel", 1e-5), **attrs):
    return one("Gemm", [a, b] + ([c] if c is not None else []), rule=rule, **attrs)


def layer_norm(x, axis=-1, seed=0):
    """LayerNormalization of `x` over the axes from `axis` on, by a seeded
    scale and bias."""
    rng = np.random.default_rng(seed)
    sizes = x.shape[axis:]
    inits = [const("s", rng.standard_normal(sizes), F), const("b", rng.standard_normal(sizes), F)]
    return one("LayerNormalization", [x], F, inits, 17, rule=("rel", 1e-5),
               input_names=["x0", "s", "b"], axis=axis)


def offset_rows(mean, spread, *shape, seed=0):
    rng = np.random.default_rng(seed)
    return (mean + spread * rng.standard_normal(shape)).astype(np.float32)


def outer(op, rule="exact"):
    return one(op, [SPECIALS.reshape(-1, 1), SPECIALS.reshape(1, -1)], rule=rule)


CASES = {
    # Ranks 0 and 6 to 10.
    "add of ranks 8 broadcast both ways": lambda: one(
        "Add", [counting(2, 1, 2, 1, 2, 1, 2, 1), counting(1, 2, 1, 2, 1, 2, 1, 2)]),
    "add of rank 10 and rank 1": lambda: one("Add", [counting(*[2] * 10), counting(2)]),
    "add of a scalar to a matrix": lambda: one("Add", [floats(1.5).reshape(()), counting(2, 3)]),
    "transpose of rank 7 reversed": lambda: one(
        "Transpose", [counting(1, 2, 3, 1, 2, 1, 2)], perm=[6, 5, 4, 3, 2, 1, 0]),
    "reducesum of rank 7 over mixed-sign axes": lambda: one(
        "ReduceSum", [counting(2, 1, 2, 3, 1, 2, 2)], axes=[0, 3, -1], opset=11,
        rule=("abs", 1e-3)),
    "reducesum of a scalar": lambda: one("ReduceSum", [floats(3).reshape(())], opset=13),
    "pad of rank 6": lambda: with_constants(
        "Pad", counting(1, 2, 1, 2, 1, 2), [("p", [0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0])]),
    "expand to rank 7": lambda: with_constants("Expand", counting(3, 1),
                                               [("s", [2, 1, 2, 1, 2, 1, 4])]),
    "expand of a scalar": lambda: with_constants("Expand", floats(2).reshape(()), [("s", [2, 3])]),
    "expand to a shape of lower rank": lambda: with_constants("Expand", counting(2, 3),
                                                              [("s", [3])]),
    "expand to ones of higher rank": lambda: with_constants("Expand", counting(2, 3),
                                                            [("s", [1, 1, 1])]),
    "tile of rank 6": lambda: with_constants("Tile", counting(1, 2, 1, 2, 1, 2),
                                             [("r", [2, 1, 2, 1, 2, 1])]),
    "concat of rank 6 on axis -1": lambda: one(
        "Concat", [counting(1, 2, 1, 2, 1, 2), counting(1, 2, 1, 2, 1, 3)], axis=-1),
    "unsqueeze of a scalar at both ends": lambda: with_constants(
        "Unsqueeze", floats(3).reshape(()), [("a", [0, -1])]),
    "reshape to a scalar": lambda: with_constants("Reshape", counting(1, 1),
                                                  [("s", np.zeros(0, np.int64))]),
    "flatten at axis 0": lambda: one("Flatten", [counting(2, 3, 2)], axis=0),
    "flatten at the rank": lambda: one("Flatten", [counting(2, 3, 2)], axis=3),
    # Slice's starts, ends and steps at the ends of their types.
    "slice of rank 6, a negative step and huge ends": lambda: sliced(
        counting(2, 3, 2, 3, 2, 3), [-1, 1], [-(2 ** 62), 100], [5, -5], [-2, 1]),
    "slice by a step of 2^62": lambda: sliced(counting(5), [0], [5], [0], [2 ** 62]),
    "slice by the step INT64_MIN": lambda: sliced(counting(5), [4], [-(2 ** 63)], [0],
                                                  [-(2 ** 63)]),
    "slice by the step INT64_MAX from INT64_MIN": lambda: sliced(
        counting(5), [-(2 ** 63)], [2 ** 63 - 1], [0], [2 ** 63 - 1]),
    "slice backwards from past the end": lambda: sliced(counting(5), [100], [-100], [0], [-1]),
    "slice of INT32 bounds at their extremes": lambda: sliced(
        counting(5, 3), [-(2 ** 31), 2 ** 31 - 1], [2 ** 31 - 1, -(2 ** 31)], [0, 1], [1, -1],
        elem=I32),
    "slice to INT64_MAX of a size-1 axis": lambda: sliced(counting(1), [0], [2 ** 63 - 1], [0],
                                                          [1]),
    # Gather: the kind's one position and evenly spaced runs.
    "gather of a run of negative positions": lambda: gathered(counting(5, 2), [-1, -2, -3]),
    "gather of a run of mixed-sign positions": lambda: gathered(counting(5, 2), [0, -4, 2]),
    "gather of the first and last positions": lambda: gathered(counting(5, 2), [0, 4]),
    "gather of one negative position as a scalar": lambda: gathered(counting(4), np.array(-1)),
    "gather of a scalar position on axis -1": lambda: gathered(counting(4, 3), np.array(2),
                                                               axis=-1),
    # Special floats.
    "add of the special floats": lambda: outer("Add"),
    "sub of the special floats": lambda: outer("Sub"),
    "mul of the special floats": lambda: outer("Mul"),
    "div of the special floats": lambda: outer("Div"),
    "pow of the special floats": lambda: outer("Pow", ("ulp", 4)),
    "pow by 2 of the special floats": lambda: with_constants("Pow", SPECIALS, [("e", 2.0)],
                                                             elem=F),
    "relu of the special floats": lambda: one("Relu", [SPECIALS]),
    "abs of the special floats": lambda: one("Abs", [SPECIALS]),
    "sqrt of the special floats": lambda: one("Sqrt", [SPECIALS]),
    "leakyrelu with a NaN alpha": lambda: one("LeakyRelu", [SPECIALS], alpha=float("nan")),
    "leakyrelu with an infinite alpha": lambda: one("LeakyRelu", [SPECIALS], alpha=float("inf")),
    "clip between -0 and 0": lambda: with_constants("Clip", SPECIALS, [("lo", -0.0), ("hi", 0.0)],
                                                    elem=F),
    "clip between two subnormals": lambda: with_constants(
        "Clip", SPECIALS, [("lo", 1e-45), ("hi", 1e-40)], elem=F),
    "maxpool of signed zeros, subnormals and -inf": lambda: one("MaxPool", [floats(
        -INF, -0.0, 0.0, -INF, 1e-45, -1e-45, -0.0, -0.0, 0.0, -0.0, -INF, -INF).reshape(
            1, 1, 3, 4)], kernel_shape=[1, 2], strides=[1, 2]),
    "softmax of rows of infinities and NaN": lambda: one("Softmax", [floats(
        -INF, -INF, INF, 1.0, INF, INF, NAN, 1.0).reshape(4, 2)], axis=-1, rule=("ulp", 8)),
    "argmax of signed zeros and subnormals": lambda: one("ArgMax", [floats(
        0.0, -0.0, -0.0, 0.0, -INF, -INF, 1e-45, 1e-40, -1e-45, -0.0).reshape(5, 2)], I64, axis=1),
    "argmax of ties, the last index": lambda: one("ArgMax", [floats(
        0.0, -0.0, -0.0, 0.0, -INF, -INF, 3, 3).reshape(4, 2)], I64, axis=1, select_last_index=1),
    "argmax of INT8 extremes, the last index": lambda: one(
        "ArgMax", [np.array([[-128, -128, 127, 127]], np.int8)], I64, axis=1, select_last_index=1),
    "argmax of a column of -inf": lambda: one("ArgMax", [np.full((2, 3), -INF, np.float32)], I64,
                                              axis=0),
    "resize nearest of the special floats": lambda: with_constants(
        "Resize", floats(NAN, -INF, -0.0, 1e-45).reshape(1, 1, 2, 2), [("", None),
                                                                      ("sc", [1, 1, 2, 2])],
        elem=F, mode="nearest"),
    # Nearest Resize to sizes whose scales are no binary fractions, and
    # scales that leave the sizes as they are (ONNX Runtime copies).
    "resize nearest 100 to 224, asymmetric, round_prefer_ceil": lambda: with_constants(
        "Resize", counting(1, 1, 100, 2), [("", None), ("", None), ("sz", [1, 1, 224, 2])],
        mode="nearest", coordinate_transformation_mode="asymmetric",
        nearest_mode="round_prefer_ceil"),
    "resize nearest 224 to 100, half_pixel, round_prefer_floor": lambda: with_constants(
        "Resize", counting(1, 1, 224, 2), [("", None), ("", None), ("sz", [1, 1, 100, 2])],
        mode="nearest"),
    "resize nearest 3 to 7, pytorch_half_pixel, ceil": lambda: with_constants(
        "Resize", counting(1, 1, 3, 2), [("", None), ("", None), ("sz", [1, 1, 7, 2])],
        mode="nearest", coordinate_transformation_mode="pytorch_half_pixel", nearest_mode="ceil"),
    "resize nearest by 1.1 x 1.2 to the same sizes": lambda: with_constants(
        "Resize", counting(1, 1, 9, 3), [("", None), ("sc", [1, 1, 1.1, 1.2])], elem=F,
        mode="nearest", nearest_mode="round_prefer_ceil"),
    "dequantize with the largest scale": lambda: one(
        "DequantizeLinear", [np.array([-128, 127, 0], np.int8)], F,
        [const("s", BIG, F), const("zp", -128, I8)], input_names=["x0", "s", "zp"]),
    # Rows whose mean is large against their spread: the variance is the
    # mean of the squared differences, not E[x^2] - mean^2, whose digits go.
    "layernorm of rows of mean 10, spread 1": lambda: layer_norm(offset_rows(10, 1, 4, 768)),
    "layernorm of rows of mean 30, spread 1": lambda: layer_norm(offset_rows(30, 1, 3, 384)),
    "layernorm over two axes of mean 10, spread 0.1": lambda: layer_norm(
        offset_rows(10, 0.1, 2, 3, 500), axis=-2),
    "layernorm of rows of 1000 +- 0.5": lambda: layer_norm(
        (1000 + np.resize(floats(0.5, -0.5, -0.5, 0.5), (2, 768))).astype(np.float32)),
    # ONNX Runtime adds no C when beta is 0: its NaN and infinities stay out.
    "gemm with beta 0 and a NaN C": lambda: gemm(counting(2, 2), counting(2, 2), floats(NAN),
                                                 beta=0.0),
    "gemm with beta -0 and infinite C": lambda: gemm(counting(2, 3), counting(3, 2),
                                                     floats(INF, NAN), beta=-0.0),
    "gemm with beta 0, transposes and a NaN C": lambda: gemm(
        counting(3, 2), counting(2, 3), np.full((2, 2), NAN, np.float32), beta=0.0, transA=1,
        transB=1),
    "gemm with alpha and beta 0": lambda: gemm(counting(2, 3), counting(3, 2), floats(INF, NAN),
                                               alpha=0.0, beta=0.0),
    "gemm with beta 1 and infinite C": lambda: gemm(counting(2, 3), counting(3, 2),
                                                    floats(INF, NAN)),
}


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


def test_edge_inputs_give_what_onnx_runtime_gives(runtime, monkeypatch):
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", "native")
    failures = []
    for name, make in CASES.items():
        case = make()
        why = check(runtime, case)
        if why:
            failures.append(f"{name}: {case.what}\n    {why}")
    assert not failures, "\n".join(failures)


def test_a_space_to_depth_of_sizes_no_block_divides_fails_saying_so(runtime, monkeypatch):
    # The shape inference sizes a 3 x 2 input with block 2 as 1 x 1 (ONNX
    # Runtime refuses the node): the kind reads a block of 3 from the heights,
    # which the width of 2 does not split into (it once failed "attempt to
    # divide by zero").
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", "native")
    case = one("SpaceToDepth", [counting(1, 1, 3, 2)], blocksize=2)
    with runtime.create_runner(case.model) as runner:
        assert "1 of 1 nodes placed natively" in newest_log()
        with pytest.raises(Exception) as e:
            runner.run(list(case.feeds.values()))
    assert "ShapeError/IncompatibleShape: incompatible shapes" in str(e.value)


def test_a_linear_resize_excluding_outside_is_refused_as_onnx_runtime_refuses_it(runtime,
                                                                                monkeypatch):
    # ONNX Runtime takes exclude_outside=1 with cubic resizes alone; the kind
    # ignored it and the run gave an output.
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", "native")
    case = with_constants("Resize", counting(1, 1, 2, 4), [("", None), ("sc", [1, 1, 0.5, 2])],
                          elem=F, mode="linear", exclude_outside=1)
    with runtime.create_runner(case.model) as runner:
        assert "Resize to a sub-model (1 node(s)): exclude_outside=1" in newest_log()
        with pytest.raises(Exception) as e:
            runner.run(list(case.feeds.values()))
    assert "exclude_outside" in str(e.value)


def test_a_model_whose_buffers_do_not_fit_fails_alone():
    # The address space is held to what the model's buffer of 3 GiB leaves
    # room for once, not for the copy each device thread makes of it. The
    # failed copy stopped the runtime ("Runtime has stopped with an error"):
    # that runner and every later one failed "runtime has been already
    # terminated".
    r = run_python(textwrap.dedent("""
        import resource
        import numpy as np, onnx
        from onnx import TensorProto as T, helper
        import oskavel.native_runtime as native

        def expand(n):
            node = helper.make_node("Expand", ["x", "s"], ["y"])
            graph = helper.make_graph(
                [node], "g", [helper.make_tensor_value_info("x", T.INT8, [1])],
                [helper.make_tensor_value_info("y", T.INT8, None)],
                initializer=[onnx.numpy_helper.from_array(np.array([n], np.int64), "s")])
            m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
            m.ir_version = 8
            return m.SerializeToString()

        size = 3 << 30
        with native.sync.Runtime() as rt:
            status = open("/proc/self/status").read()
            vm = int(status.split("VmSize:")[1].split()[0]) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (vm + size + size // 2, resource.RLIM_INFINITY))
            try:
                rt.create_runner(expand(size))
                print("made")
            except Exception as e:
                print("refused:", e)
            with rt.create_runner(expand(4)) as runner:
                print(runner.run([np.array([7], np.int8)])[0].tolist())
        """), timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.splitlines() == [
        "refused: runtime error: Fatal error: memory allocation of 3221225472 bytes failed",
        "[7, 7, 7, 7]"], r.stdout + r.stderr
