"""The stand-in compiler's native placement end to end: single-node models
of every mapped ONNX operator, run with OSKAVEL_SIM_PLACEMENT=native (the
node placed as the runtime's own CPU operator, as the compile log says)
and compared with ONNX Runtime's session on the same inputs, by the rule of
the operator's row; and models of several nodes giving the same outputs
under both strategies."""
import pathlib

import numpy as np
import onnx
import onnxruntime
import pytest
from onnx import TensorProto as T, helper

import conftest
from conftest import newest_log, reference_session

pytestmark = pytest.mark.timeout(300)

F = T.FLOAT


def model(nodes, inputs, outputs, initializers=(), opset=13):
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs],
                              initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    return m.SerializeToString()


def const(name, values, elem=F, shape=None):
    values = np.asarray(values)
    return helper.make_tensor(name, elem, list(values.shape) if shape is None else shape,
                              values.flatten().tolist())


def ints(name, values):
    return const(name, values, T.INT64)


def weights(name, shape, seed):
    rng = np.random.default_rng(seed)
    return const(name, rng.standard_normal(shape).astype(np.float32))


def unary(op, shape=(2, 3, 5), opset=13, out=F, **attrs):
    return model([helper.make_node(op, ["x"], ["y"], **attrs)], [("x", F, list(shape))],
                 [("y", out, None)], opset=opset)


def sliced(shape, starts, ends, axes, steps, elem=F):
    names = ["x", "starts", "ends", "axes"] + (["steps"] if steps is not None else [])
    inits = [ints("starts", starts), ints("ends", ends), ints("axes", axes)]
    inits += [ints("steps", steps)] if steps is not None else []
    return model([helper.make_node("Slice", names, ["y"])], [("x", elem, shape)],
                 [("y", elem, None)], inits)


def padded(shape, pads, value=None, elem=F):
    names = ["x", "pads"] + (["v"] if value is not None else [])
    inits = [ints("pads", pads)]
    inits += [const("v", np.array(value), elem, [])] if value is not None else []
    return model([helper.make_node("Pad", names, ["y"])], [("x", elem, shape)],
                 [("y", elem, None)], inits)


def gathered(shape, indices, axis, index_elem=T.INT64):
    return model([helper.make_node("Gather", ["x", "i"], ["y"], axis=axis)], [("x", F, shape)],
                 [("y", F, None)], [const("i", np.array(indices), index_elem)])


def qlinear_matmul(elem, a_shape, b_shape, za, zb, zy, scales=(0.05, 0.02, 0.25), seed=3):
    dtype = np.uint8 if elem == T.UINT8 else np.int8
    info = np.iinfo(dtype)
    b = np.random.default_rng(seed).integers(info.min, info.max, b_shape, endpoint=True)
    s = [const(n, np.float32(v), F, []) for n, v in zip(["sa", "sb", "sy"], scales)]
    z = [const(n, np.array(v), elem, []) for n, v in zip(["za", "zb", "zy"], [za, zb, zy])]
    return model([helper.make_node("QLinearMatMul", ["a", "sa", "za", "b", "sb", "zb", "sy", "zy"],
                                   ["y"])], [("a", elem, a_shape)], [("y", elem, None)],
                 s + z + [const("b", b.astype(dtype), elem)])


def qlinear_conv(elem, x_shape, w_shape, zx, zw, zy, bias=True, scales=(0.05, 0.02, 0.5),
                 seed=5, **attrs):
    dtype = np.uint8 if elem == T.UINT8 else np.int8
    info = np.iinfo(dtype)
    rng = np.random.default_rng(seed)
    w = rng.integers(info.min, info.max, w_shape, endpoint=True).astype(dtype)
    s = [const(n, np.float32(v), F, []) for n, v in zip(["sx", "sw", "sy"], scales)]
    z = [const(n, np.array(v), elem, []) for n, v in zip(["zx", "zw", "zy"], [zx, zw, zy])]
    inits = s + z + [const("w", w, elem)]
    names = ["x", "sx", "zx", "w", "sw", "zw", "sy", "zy"]
    if bias:
        inits.append(const("b", rng.integers(-2000, 2000, [w_shape[0]]).astype(np.int32), T.INT32))
        names.append("b")
    return model([helper.make_node("QLinearConv", names, ["y"], **attrs)], [("x", elem, x_shape)],
                 [("y", elem, None)], inits)


def resized(shape, scales=None, sizes=None, elem=F, **attrs):
    if scales is not None:
        names, inits = ["x", "", "sc"], [const("sc", np.array(scales, np.float32))]
    else:
        names, inits = ["x", "", "", "sz"], [ints("sz", sizes)]
    return model([helper.make_node("Resize", names, ["y"], **attrs)], [("x", elem, shape)],
                 [("y", elem, None)], inits)


def binary(op, a, b):
    return model([helper.make_node(op, ["a", "b"], ["y"])], [("a", F, list(a)), ("b", F, list(b))],
                 [("y", F, None)])


def gemm(c=True, **attrs):
    ta, tb = attrs.get("transA", 0), attrs.get("transB", 0)
    a = [6, 4] if ta else [4, 6]
    b = [5, 6] if tb else [6, 5]
    inits = [weights("b", b, 2)] + ([weights("c", [5], 3)] if c else [])
    return model([helper.make_node("Gemm", ["a", "b", "c"] if c else ["a", "b"], ["y"], **attrs)],
                 [("a", F, a)], [("y", F, None)], inits)


def conv(x, w, bias=True, opset=13, **attrs):
    inits = [weights("w", w, 4)] + ([weights("bias", [w[0]], 5)] if bias else [])
    return model([helper.make_node("Conv", ["x", "w", "bias"] if bias else ["x", "w"], ["y"],
                                   **attrs)], [("x", F, x)], [("y", F, None)], inits, opset)


def qdq(elem, zero, scale, shape=(3, 7)):
    """x -> QuantizeLinear -> q (an output too) -> DequantizeLinear -> y."""
    zp = const("zp", np.array(zero), elem, [])
    return model([helper.make_node("QuantizeLinear", ["x", "s", "zp"], ["q"]),
                  helper.make_node("DequantizeLinear", ["q", "s", "zp"], ["y"])],
                 [("x", F, list(shape))], [("q", elem, None), ("y", F, None)],
                 [const("s", np.array(scale, np.float32), F, []), zp])


# (id, model, ONNX operators placed, rule): "exact" compares the bits,
# ("ulp", n) every float within n units in the last place, ("abs", a)
# within a, ("rel", r) within r of the largest magnitude of the expected
# output.
ROWS = [
    ("add-broadcast-row", binary("Add", [2, 3, 4], [4]), 1, "exact"),
    ("add-broadcast-both", binary("Add", [2, 1, 4], [3, 1]), 1, "exact"),
    ("sub-scalar", binary("Sub", [2, 3], []), 1, "exact"),
    ("mul-broadcast", binary("Mul", [4, 1], [1, 5]), 1, "exact"),
    ("div-same", binary("Div", [3, 4], [3, 4]), 1, "exact"),
    ("relu", unary("Relu"), 1, "exact"),
    ("clip-both", model([helper.make_node("Clip", ["x", "lo", "hi"], ["y"])], [("x", F, [4, 5])],
                        [("y", F, None)], [const("lo", np.float32(-0.5), F, []),
                                           const("hi", np.float32(0.75), F, [])]), 1, "exact"),
    ("clip-min-only", model([helper.make_node("Clip", ["x", "lo"], ["y"])], [("x", F, [4, 5])],
                            [("y", F, None)], [const("lo", np.float32(0.1), F, [])]), 1, "exact"),
    ("clip-opset-6", unary("Clip", opset=6, min=-1.0, max=1.0), 1, "exact"),
    ("leaky-relu", unary("LeakyRelu", alpha=0.1), 1, "exact"),
    # Neg as x * -1, HardSigmoid and HardSwish as Mul, Add and the
    # requantisation held within [0, 1] (times x), each step a float
    # operation as ONNX Runtime's.
    ("neg", unary("Neg"), 1, "exact"),
    ("hard-sigmoid", unary("HardSigmoid", alpha=0.3, beta=0.4), 1, "exact"),
    ("hard-sigmoid-default", unary("HardSigmoid", shape=(4, 64)), 1, "exact"),
    ("hard-swish", unary("HardSwish", shape=(4, 64), opset=14), 1, "exact"),
    ("elu", unary("Elu", alpha=0.5), 1, ("ulp", 4)),
    # ONNX Runtime's sigmoid is an approximation good to about 1e-7 absolute
    # (thousands of ulp near 0).
    ("sigmoid", unary("Sigmoid"), 1, ("abs", 1e-6)),
    ("tanh", unary("Tanh"), 1, ("ulp", 4)),
    ("exp", unary("Exp"), 1, ("ulp", 4)),
    ("log", unary("Log"), 1, ("ulp", 4)),
    ("sqrt", unary("Sqrt"), 1, "exact"),
    ("abs", unary("Abs"), 1, "exact"),
    ("erf", unary("Erf"), 1, ("ulp", 4)),
    ("sin", unary("Sin"), 1, ("ulp", 4)),
    ("cos", unary("Cos"), 1, ("ulp", 4)),
    ("softplus", unary("Softplus"), 1, ("ulp", 4)),
    ("softmax-last", unary("Softmax", axis=-1), 1, ("ulp", 8)),
    ("softmax-middle", unary("Softmax", axis=1), 1, ("ulp", 8)),
    ("softmax-first-negative", unary("Softmax", axis=-3), 1, ("ulp", 8)),
    ("softmax-opset-11-last", unary("Softmax", opset=11, axis=2), 1, ("ulp", 8)),
    # Before opset 13: one softmax over every axis from the first.
    ("softmax-opset-11-coerced", unary("Softmax", opset=11, axis=1), 1, ("ulp", 8)),
    ("softmax-opset-1-default", unary("Softmax", opset=1), 1, ("ulp", 8)),
    ("matmul-batched", model([helper.make_node("MatMul", ["a", "b"], ["y"])], [("a", F, [2, 3, 8])],
                             [("y", F, None)], [weights("b", [8, 5], 1)]), 1, ("rel", 1e-5)),
    ("matmul-2d", binary("MatMul", [3, 4], [4, 6]), 1, ("rel", 1e-5)),
    # Three stacked matrices by one: the stack's twelve rows by the matrix.
    ("matmul-stack-by-matrix", binary("MatMul", [3, 4, 8], [1, 8, 5]), 1, ("rel", 1e-5)),
    ("gemm-bias", gemm(alpha=0.5, beta=2.0), 1, ("rel", 1e-5)),
    ("gemm-transposed", gemm(transA=1, transB=1), 1, ("rel", 1e-5)),
    ("gemm-no-c", gemm(c=False, transB=1), 1, ("rel", 1e-5)),
    ("conv-padded", conv([1, 3, 7, 6], [4, 3, 3, 3], pads=[1, 0, 2, 1]), 1, ("rel", 1e-5)),
    ("conv-strided-dilated", conv([2, 2, 9, 9], [3, 2, 3, 2], strides=[2, 1], dilations=[2, 3]), 1,
     ("rel", 1e-5)),
    ("conv-grouped-no-bias", conv([1, 4, 5, 5], [6, 2, 3, 3], bias=False, group=2), 1,
     ("rel", 1e-5)),
    ("conv-same-upper", conv([1, 2, 6, 5], [2, 2, 3, 2], auto_pad="SAME_UPPER", strides=[2, 2]), 1,
     ("rel", 1e-5)),
    ("conv-1d", conv([1, 2, 11], [3, 2, 4], pads=[2, 1]), 1, ("rel", 1e-5)),
    ("max-pool-padded-strided",
     unary("MaxPool", shape=(2, 3, 7, 8), kernel_shape=[3, 2], pads=[1, 0, 1, 1], strides=[2, 2]),
     1, "exact"),
    ("max-pool-dilated", unary("MaxPool", shape=(1, 2, 9, 9), kernel_shape=[2, 3],
                               dilations=[2, 2]), 1, "exact"),
    ("average-pool", unary("AveragePool", shape=(2, 3, 6, 8), kernel_shape=[2, 4],
                           strides=[2, 2]), 1, ("rel", 1e-6)),
    ("average-pool-padding-counted",
     unary("AveragePool", shape=(1, 2, 5, 7), kernel_shape=[3, 3], pads=[1, 1, 1, 1],
           count_include_pad=1), 1, ("rel", 1e-6)),
    ("transpose-perm", unary("Transpose", shape=(2, 3, 4), perm=[1, 2, 0]), 1, "exact"),
    ("transpose-default", unary("Transpose", shape=(2, 3, 4)), 1, "exact"),
    ("reshape", model([helper.make_node("Reshape", ["x", "s"], ["y"])], [("x", F, [2, 3, 4])],
                      [("y", F, None)], [ints("s", [0, -1])]), 1, "exact"),
    ("flatten", unary("Flatten", shape=(2, 3, 4), axis=2), 1, "exact"),
    ("unsqueeze", model([helper.make_node("Unsqueeze", ["x", "axes"], ["y"])], [("x", F, [3, 4])],
                        [("y", F, None)], [ints("axes", [0, -1])]), 1, "exact"),
    ("squeeze", model([helper.make_node("Squeeze", ["x", "axes"], ["y"])], [("x", F, [3, 1, 4])],
                      [("y", F, None)], [ints("axes", [-2])]), 1, "exact"),
    ("concat-negative-axis", model([helper.make_node("Concat", ["a", "b", "c"], ["y"], axis=-1)],
                                   [("a", F, [2, 3]), ("b", F, [2, 1]), ("c", F, [2, 4])],
                                   [("y", F, None)]), 1, "exact"),
    ("sum-three-broadcast", model([helper.make_node("Sum", ["a", "b", "c"], ["y"])],
                                  [("a", F, [3, 4]), ("b", F, [4]), ("c", F, [3, 1])],
                                  [("y", F, None)]), 1, ("rel", 1e-6)),
    ("pow", model([helper.make_node("Pow", ["a", "b"], ["y"])], [("a", F, [3, 4])],
                  [("y", F, None)], [const("b", np.array([2.0, 0.5, -1.0, 3.0], np.float32))]), 1,
     ("ulp", 4)),
    # A cube by a scalar exponent: pow's value rounded once (ONNX Runtime
    # multiplies in f32, rounding twice).
    ("pow-cube", model([helper.make_node("Pow", ["a", "b"], ["y"])], [("a", F, [3, 4, 5])],
                       [("y", F, None)], [const("b", np.float32(3.0), F, [])]), 1, ("ulp", 1)),
    # A square by a scalar exponent is the product x * x, as ONNX Runtime's.
    ("pow-square", model([helper.make_node("Pow", ["a", "b"], ["y"])], [("a", F, [3, 4, 5])],
                         [("y", F, None)], [const("b", np.float32(2.0), F, [])]), 1, "exact"),
    ("pow-square-of-one-element", model([helper.make_node("Pow", ["a", "b"], ["y"])],
                                        [("a", F, [])], [("y", F, None)],
                                        [const("b", np.array([2.0], np.float32))]), 1, ("ulp", 4)),
    ("batch-normalization",
     model([helper.make_node("BatchNormalization", ["x", "s", "b", "m", "v"], ["y"],
                             epsilon=1e-3)], [("x", F, [2, 3, 4, 5])], [("y", F, None)],
           [weights("s", [3], 1), weights("b", [3], 2), weights("m", [3], 3),
            const("v", np.array([0.5, 1.5, 2.0], np.float32))]), 1, ("rel", 1e-5)),
    ("layer-normalization",
     model([helper.make_node("LayerNormalization", ["x", "s", "b"], ["y"], axis=-1)],
           [("x", F, [2, 3, 16])], [("y", F, None)], [weights("s", [16], 1), weights("b", [16], 2)],
           opset=17), 1, ("rel", 1e-5)),
    ("layer-normalization-two-axes-no-bias",
     model([helper.make_node("LayerNormalization", ["x", "s"], ["y"], axis=1)],
           [("x", F, [2, 3, 8])], [("y", F, None)], [weights("s", [3, 8], 1)], opset=17), 1,
     ("rel", 1e-5)),
    ("reduce-mean-keepdims", unary("ReduceMean", shape=(2, 3, 5), axes=[-1, 0]), 1,
     ("rel", 1e-6)),
    ("reduce-mean-all-dropped", unary("ReduceMean", shape=(2, 3, 5), keepdims=0), 1,
     ("rel", 1e-6)),
    ("reduce-sum-axes-input",
     model([helper.make_node("ReduceSum", ["x", "axes"], ["y"], keepdims=0)],
           [("x", F, [2, 3, 5])], [("y", F, None)], [ints("axes", [1])]), 1, ("rel", 1e-6)),
    ("gather-negative-axis",
     model([helper.make_node("Gather", ["x", "i"], ["y"], axis=-1)], [("x", F, [3, 6])],
           [("y", F, None)], [const("i", np.array(4), T.INT64, [])]), 1, "exact"),
    ("gather-negative-index",
     model([helper.make_node("Gather", ["x", "i"], ["y"], axis=1)], [("x", F, [2, 4, 3])],
           [("y", F, None)], [const("i", np.array(-4), T.INT64, [])]), 1, "exact"),
    # Per axis: Dequantize at unit scale, Sub, Mul; every code of int8.
    ("dequantize-per-axis",
     model([helper.make_node("DequantizeLinear", ["q", "s", "zp"], ["y"])],
           [("q", T.INT8, [64, 4, 3])], [("y", F, None)],
           [const("s", np.array([0.0371, 3.0e-39, 1e30, 0.5], np.float32)),
            const("zp", np.array([-3, 0, 127, -128]), T.INT8)]), 1, "exact"),
    ("dequantize-per-axis-last-uint8",
     model([helper.make_node("DequantizeLinear", ["q", "s"], ["y"], axis=-1)],
           [("q", T.UINT8, [6, 5])], [("y", F, None)],
           [const("s", np.array([0.02, 0.7, 1e-3, 9.5, 0.25], np.float32))]), 1, "exact"),
    # QuantizeLinear stays in a sub-model; DequantizeLinear reads its result.
    ("qdq-uint8-middle", qdq(T.UINT8, 128, 0.05), (1, 2), "exact"),
    ("qdq-uint8-zero-low", qdq(T.UINT8, 0, 0.02), (1, 2), "exact"),
    ("qdq-uint8-zero-high", qdq(T.UINT8, 255, 0.02), (1, 2), "exact"),
    ("qdq-int8-zero-low", qdq(T.INT8, -128, 0.03), (1, 2), "exact"),
    ("qdq-int8-zero-high", qdq(T.INT8, 127, 0.03), (1, 2), "exact"),
    # The kind requantises by the device's fixed-point multiplier, ONNX
    # Runtime in float: one code apart at most; zero points at both ends.
    ("qlinear-matmul-uint8", qlinear_matmul(T.UINT8, [4, 16], [16, 8], 128, 0, 255), 1,
     ("codes", 1)),
    ("qlinear-matmul-int8-batched", qlinear_matmul(T.INT8, [2, 3, 16], [16, 5], -128, 127, 0), 1,
     ("codes", 1)),
    ("qlinear-matmul-uint8-4d", qlinear_matmul(T.UINT8, [1, 2, 4, 8], [8, 6], 0, 255, 128), 1,
     ("codes", 1)),
    ("qlinear-conv-uint8-padded",
     qlinear_conv(T.UINT8, [1, 3, 7, 6], [4, 3, 3, 3], 128, 0, 255, pads=[1, 0, 2, 1]), 1,
     ("codes", 1)),
    ("qlinear-conv-int8-strided-dilated-grouped-no-bias",
     qlinear_conv(T.INT8, [2, 4, 9, 9], [6, 2, 3, 2], -128, 127, 0, bias=False,
                  scales=(0.01, 0.01, 0.3), strides=[2, 1], dilations=[2, 1], group=2), 1,
     ("codes", 1)),
    ("qlinear-conv-uint8-zero-points-high",
     qlinear_conv(T.UINT8, [1, 2, 5, 5], [3, 2, 1, 3], 255, 255, 0, pads=[0, 1, 0, 1],
                  strides=[1, 2]), 1, ("codes", 1)),
] + [(name, m, 1, rule) for name, m, rule in [
    # Data movement: every row exact.
    ("slice-negative-step-clamped",
     sliced([4, 6, 5], [-1, 1], [-100, 2 ** 62], [0, -1], [-1, 2]), "exact"),
    ("slice-start-beyond-the-end-backwards", sliced([7, 3], [100], [1], [0], [-3]), "exact"),
    ("slice-int8", sliced([5, 4], [1], [4], [0], None, elem=T.INT8), "exact"),
    ("split-uneven-negative-axis",
     model([helper.make_node("Split", ["x", "s"], ["a", "b", "c"], axis=-1)], [("x", F, [2, 6])],
           [("a", F, None), ("b", F, None), ("c", F, None)], [ints("s", [1, 3, 2])]), "exact"),
    ("split-equal-opset-11",
     model([helper.make_node("Split", ["x"], ["a", "b"], axis=1)], [("x", T.INT8, [3, 4, 2])],
           [("a", T.INT8, None), ("b", T.INT8, None)], opset=11), "exact"),
    ("pad-zero", padded([2, 3, 4], [0, 1, 2, 1, 0, 3]), "exact"),
    ("pad-negative-infinity", padded([3, 4], [2, 0, 1, 1], np.float32(-np.inf)), "exact"),
    ("pad-int32", padded([3, 4], [1, 1, 0, 2], np.int32(0), T.INT32), "exact"),
    ("pad-opset-10-attribute",
     model([helper.make_node("Pad", ["x"], ["y"], pads=[1, 0, 0, 2], value=0.0)],
           [("x", F, [3, 4])], [("y", F, None)], opset=10), "exact"),
    ("gather-one-index-kept-axis", gathered([4, 3], [-2], 0), "exact"),
    ("gather-one-index-matrix", gathered([2, 5, 3], [[3]], 1), "exact"),
    ("gather-evenly-spaced-descending", gathered([3, 7], [5, 3, 1], -1), "exact"),
    ("gather-evenly-spaced-negative-int32",
     gathered([6, 2], np.array([-6, -4, -2], np.int32), 0, T.INT32), "exact"),
    ("expand-two-way", model([helper.make_node("Expand", ["x", "s"], ["y"])], [("x", F, [3, 1])],
                             [("y", F, None)], [ints("s", [2, 1, 6])]), "exact"),
    ("expand-int64", model([helper.make_node("Expand", ["x", "s"], ["y"])],
                           [("x", T.INT64, [1, 4])], [("y", T.INT64, None)],
                           [ints("s", [3, 4])]), "exact"),
    ("tile-2d", model([helper.make_node("Tile", ["x", "r"], ["y"])], [("x", F, [2, 3])],
                      [("y", F, None)], [ints("r", [3, 2])]), "exact"),
    ("tile-uint8-3d", model([helper.make_node("Tile", ["x", "r"], ["y"])],
                            [("x", T.UINT8, [2, 1, 3])], [("y", T.UINT8, None)],
                            [ints("r", [1, 4, 2])]), "exact"),
    ("depth-to-space-dcr", unary("DepthToSpace", shape=(2, 8, 2, 3), blocksize=2), "exact"),
    ("depth-to-space-crd",
     unary("DepthToSpace", shape=(1, 18, 2, 2), blocksize=3, mode="CRD"), "exact"),
    ("depth-to-space-opset-1", unary("DepthToSpace", shape=(1, 4, 2, 3), opset=1, blocksize=2),
     "exact"),
    ("space-to-depth", unary("SpaceToDepth", shape=(2, 3, 4, 6), blocksize=2), "exact"),
    # ArgMax reads rounded inputs, so ties occur.
    ("argmax-first-of-ties", unary("ArgMax", shape=(3, 5, 4), axis=1, out=T.INT64), "exact"),
    ("argmax-last-of-ties-dropped",
     unary("ArgMax", shape=(3, 5, 4), axis=-1, keepdims=0, select_last_index=1, out=T.INT64),
     "exact"),
    ("argmax-int8", model([helper.make_node("ArgMax", ["x"], ["y"], axis=0)],
                          [("x", T.INT8, [6, 5])], [("y", T.INT64, None)]), "exact"),
    ("cast-int8-to-int32", model([helper.make_node("Cast", ["x"], ["y"], to=T.INT32)],
                                 [("x", T.INT8, [4, 7])], [("y", T.INT32, None)]), "exact"),
    ("cast-float-to-float", unary("Cast", to=F), "exact"),
    ("resize-nearest-asymmetric-floor",
     resized([1, 2, 3, 4], scales=[1, 1, 2, 3], coordinate_transformation_mode="asymmetric",
             nearest_mode="floor"), "exact"),
    ("resize-nearest-half-pixel-down", resized([2, 1, 6, 8], scales=[1, 1, 0.5, 0.5]), "exact"),
    ("resize-nearest-batches-channels", resized([1, 2, 3, 3], scales=[2, 2, 1, 1]), "exact"),
    ("resize-nearest-uint8-align-corners-ceil",
     resized([1, 2, 4, 5], sizes=[1, 2, 7, 9], elem=T.UINT8,
             coordinate_transformation_mode="align_corners", nearest_mode="round_prefer_ceil"),
     "exact"),
    ("resize-linear-half-pixel", resized([1, 3, 4, 5], scales=[1, 1, 2, 2], mode="linear"),
     ("rel", 1e-5)),
    # Constants of no elements the row reads alone: opset 11's roi, a
    # scalar's shape.
    ("resize-opset-11-empty-roi",
     model([helper.make_node("Resize", ["x", "roi", "sc"], ["y"], mode="nearest")],
           [("x", F, [1, 2, 3, 4])], [("y", F, None)],
           [const("roi", np.zeros(0, np.float32)), const("sc", np.array([1, 1, 2, 0.5],
                                                                         np.float32))],
           opset=11), "exact"),
    ("reshape-scalar-empty-shape",
     model([helper.make_node("Reshape", ["x", "s"], ["y"])], [("x", F, [1, 1])],
           [("y", F, None)], [ints("s", np.zeros(0, np.int64))]), "exact"),
    ("resize-linear-pytorch-down",
     resized([2, 2, 8, 6], scales=[1, 1, 0.5, 0.75], mode="linear",
             coordinate_transformation_mode="pytorch_half_pixel"), ("rel", 1e-5)),
    ("resize-linear-align-corners-sizes",
     resized([1, 2, 3, 4], sizes=[1, 2, 7, 5], mode="linear",
             coordinate_transformation_mode="align_corners"), ("rel", 1e-5)),
]]


def inputs_for(m, seed):
    rng = np.random.default_rng(seed)
    session = reference_session(m)
    # Positive inputs keep Log and Sqrt defined; ArgMax reads whole numbers,
    # so that ties occur.
    ops = {n.op_type for n in onnx.load_from_string(m).graph.node}
    positive = bool(ops & {"Log", "Sqrt"})
    out = []
    for i in session.get_inputs():
        if i.type != "tensor(float)":
            dtype = np.dtype(i.type[len("tensor("):-1].replace("float", "float32"))
            info = np.iinfo(dtype)
            lo, hi = (info.min, info.max) if dtype.itemsize == 1 else (-50, 50)
            out.append(rng.integers(lo, hi, i.shape, dtype=dtype, endpoint=True))
            continue
        x = np.asarray(rng.standard_normal(i.shape), np.float32) * np.float32(2)
        if "ArgMax" in ops:
            x = np.round(x)
        out.append(np.asarray(np.abs(x) + np.float32(0.01) if positive else x, np.float32))
    return session, out


def compare(got, want, rule, what):
    assert got.dtype == want.dtype and got.shape == want.shape, (what, got, want)
    if rule == "exact" or (got.dtype != np.float32 and rule[0] != "codes"):
        assert got.tobytes() == want.tobytes(), (what, got, want)
        return
    kind, bound = rule
    if kind == "codes":
        worst = int(np.max(np.abs(got.astype(np.int64) - want.astype(np.int64))))
        assert worst <= bound, (what, worst, got, want)
        return
    if kind == "abs":
        worst = float(np.max(np.abs(got.astype(np.float64) - want)))
        assert worst <= bound, (what, worst, got, want)
    elif kind == "ulp":
        a, b = got.view(np.int32).astype(np.int64), want.view(np.int32).astype(np.int64)
        # Floats as integers ordered the way the floats are.
        a = np.where(a < 0, -(a & 0x7FFFFFFF), a)
        b = np.where(b < 0, -(b & 0x7FFFFFFF), b)
        worst = int(np.max(np.abs(a - b))) if a.size else 0
        assert worst <= bound, (what, worst, got, want)
    else:
        scale = max(float(np.max(np.abs(want))), 1e-30)
        worst = float(np.max(np.abs(got.astype(np.float64) - want))) / scale
        assert worst <= bound, (what, worst, got, want)


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


def run(runtime, monkeypatch, strategy, m, inputs):
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", strategy)
    runner = runtime.create_runner(m)
    try:
        return runner.run(inputs), newest_log()
    finally:
        runner.close()


@pytest.mark.parametrize("name,m,placed,rule", ROWS, ids=[r[0] for r in ROWS])
def test_each_mapped_operator_runs_natively_as_onnx_runtime_computes_it(
        runtime, monkeypatch, name, m, placed, rule):
    session, inputs = inputs_for(m, seed=len(name))
    expected = session.run(None, {i.name: v for i, v in zip(session.get_inputs(), inputs)})
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    native, nodes = placed if isinstance(placed, tuple) else (placed, placed)
    parts = 0 if native == nodes else 1
    assert f"{native} of {nodes} nodes placed natively, {parts} sub-model(s)" in log, log
    assert len(got) == len(expected)
    for i, (g, e) in enumerate(zip(got, expected)):
        compare(g, e, rule, f"{name} output {i}")


def test_dequantisation_covers_every_code(runtime, monkeypatch):
    for elem, dtype, zero in [(T.UINT8, np.uint8, 7), (T.INT8, np.int8, -100)]:
        m = model([helper.make_node("DequantizeLinear", ["q", "s", "zp"], ["y"])],
                  [("q", elem, [256])], [("y", F, None)],
                  [const("s", np.float32(0.0371), F, []), const("zp", np.array(zero), elem, [])])
        q = np.arange(256, dtype=np.int64).astype(np.uint8).view(dtype)
        session = reference_session(m)
        got, log = run(runtime, monkeypatch, "native", m, [q])
        assert "1 of 1 nodes placed natively" in log, log
        compare(got[0], session.run(None, {"q": q})[0], "exact", f"{dtype} codes")


@pytest.mark.parametrize("opset,bounds", [(13, []), (13, ["lo"]), (11, ["", "hi"]), (6, None)])
def test_a_clip_bound_left_out_is_the_largest_float(runtime, monkeypatch, opset, bounds):
    """Clip without a bound holds the infinities to the largest floats, as
    ONNX Runtime (and the sub-model route) does; Relu keeps them."""
    inits = [const("lo", np.float32(-2.5), F, []), const("hi", np.float32(3.0), F, [])]
    names = ["x"] + (bounds or [])
    m = model([helper.make_node("Clip", names, ["y"])], [("x", F, [8])], [("y", F, None)],
              [i for i in inits if i.name in names], opset)
    x = np.array([np.inf, -np.inf, np.nan, -0.0, 1e38, -1e38, 2.0, -3.4028235e38], np.float32)
    session = reference_session(m)
    got, log = run(runtime, monkeypatch, "native", m, [x])
    assert "1 of 1 nodes placed natively" in log, log
    compare(got[0], session.run(None, {"x": x})[0], "exact", f"Clip-{opset} {bounds}")


def conv_then(clamp, inits, conv_out_too):
    """A 1 x 1 Conv (weights 1 and -1, biases -0.0, so that it passes each
    value on with and without its sign) read by `clamp`; its result also an
    output when `conv_out_too`."""
    nodes = [helper.make_node("Conv", ["x", "w", "b"], ["c"]), clamp]
    outs = [("y", F, None)] + ([("c", F, None)] if conv_out_too else [])
    inits = [const("w", np.array([1, -1], np.float32), F, [2, 1, 1, 1]),
             const("b", np.array([-0.0, -0.0], np.float32))] + list(inits)
    return model(nodes, [("x", F, [1, 1, 2, 8])], outs, inits)


@pytest.mark.parametrize("clamp,inits", [
    (helper.make_node("Relu", ["c"], ["y"]), []),
    (helper.make_node("Clip", ["c", "lo", "hi"], ["y"]),
     [const("lo", np.float32(-1e-40), F, []), const("hi", np.float32(2.0), F, [])]),
    (helper.make_node("Clip", ["c"], ["y"]), []),
], ids=["relu", "clip", "clip-unbounded"])
def test_a_relu_or_clip_folded_into_a_conv_keeps_its_bytes(runtime, monkeypatch, clamp, inits):
    """The Conv alone reading the node holds its result within the bounds
    itself: the bytes of the Conv and the Requantize run apart (its result an
    output too), for NaNs (quiet and signalling, both signs), -0.0, the
    infinities and denormals; and ONNX Runtime's values."""
    bits = [0x7FC00000, 0xFFC00001, 0x7F800001, 0xFFA00000, 0x80000000, 0, 0x00000001,
            0x80000001, 0x007FFFFF, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7F7FFFFF, 0xFF7FFFFF]
    x = np.array(bits + [0x3FC00000, 0xC0200000], np.uint32).view(np.float32).reshape(1, 1, 2, 8)
    folded = conv_then(clamp, inits, False)
    got, log = run(runtime, monkeypatch, "native", folded, [x])
    assert "2 of 2 nodes placed natively, 0 sub-model(s)" in log, log
    apart, log = run(runtime, monkeypatch, "native", conv_then(clamp, inits, True), [x])
    assert "2 of 2 nodes placed natively, 0 sub-model(s)" in log, log
    assert got[0].tobytes() == apart[0].tobytes(), (got[0], apart[0])
    # ONNX Runtime's Conv sums from 0.0, so its -0.0 results are 0.0: the
    # same values (the Conv's row bounds values, not bytes).
    want = reference_session(folded).run(None, {"x": x})[0]
    assert np.array_equal(got[0], want, equal_nan=True), (got[0], want)


@pytest.mark.parametrize("opset,axis", [(13, -1), (13, 0), (11, 1)])
def test_a_softmax_takes_each_rows_maximum_off_first(runtime, monkeypatch, opset, axis):
    """Logits far from 0: the kind alone (expf with no maximum taken off)
    gave NaN for the rows above 88.7 and lost the digits of the rows far
    below 0 in subnormal exponentials."""
    x = np.array([[[100.0, 90.0, 30.0], [-120.0, -121.0, -119.5]],
                  [[1e30, -1e30, 3.0], [88.0, 89.0, -np.inf]]], np.float32)
    m = unary("Softmax", shape=x.shape, opset=opset, axis=axis)
    session = reference_session(m)
    got, log = run(runtime, monkeypatch, "native", m, [x])
    assert "1 of 1 nodes placed natively" in log, log
    compare(got[0], session.run(None, {"x": x})[0], ("ulp", 8), f"Softmax-{opset} axis {axis}")


# Models of several nodes: each strategy agrees with ONNX Runtime, by the
# loosest rule of their nodes.
def small_ints(name, shape, seed, bound):
    rng = np.random.default_rng(seed)
    return const(name, rng.integers(-bound, bound + 1, shape).astype(np.float32))


def conv_net_qdq():
    """Scales of powers of two and small integer weights: every sum is exact
    in float32, so both routes agree bit for bit (ONNX Runtime quantises in
    both)."""
    s = lambda name, v: const(name, np.array(v, np.float32), F, [])  # noqa: E731
    z = lambda name, v: const(name, np.array(v), T.UINT8, [])  # noqa: E731
    return model([
        helper.make_node("QuantizeLinear", ["x", "sx", "zx"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "sx", "zx"], ["xd"]),
        helper.make_node("Conv", ["xd", "w", "b"], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c"], ["r"]),
        helper.make_node("QuantizeLinear", ["r", "sy", "zy"], ["rq"]),
        helper.make_node("DequantizeLinear", ["rq", "sy", "zy"], ["rd"]),
        helper.make_node("Flatten", ["rd"], ["f"]),
        helper.make_node("Gemm", ["f", "fc"], ["y"], transB=1),
    ], [("x", F, [2, 3, 6, 6])], [("y", F, None)],
        [s("sx", 2.0 ** -5), z("zx", 128), small_ints("w", [4, 3, 3, 3], 7, 2),
         small_ints("b", [4], 8, 3), s("sy", 0.5), z("zy", 0), small_ints("fc", [5, 144], 9, 1)])


def mlp():
    return model([
        helper.make_node("MatMul", ["x", "w1"], ["h"]),
        helper.make_node("Add", ["h", "b1"], ["hb"]),
        helper.make_node("Relu", ["hb"], ["r"]),
        helper.make_node("MatMul", ["r", "w2"], ["o"]),
        helper.make_node("Add", ["o", "b2"], ["ob"]),
        helper.make_node("Softmax", ["ob"], ["y"], axis=-1),
    ], [("x", F, [4, 16])], [("y", F, None)],
        [weights("w1", [16, 32], 1), weights("b1", [32], 2), weights("w2", [32, 10], 3),
         weights("b2", [10], 4)])


def unplaceable_middle():
    """Floor and Ceil have no native kind: the model splits into native Add, a
    sub-model of Floor and Ceil, and native Mul and Concat reading both."""
    return model([
        helper.make_node("Add", ["x", "y"], ["s"]),
        helper.make_node("Floor", ["s"], ["f"]),
        helper.make_node("Ceil", ["f"], ["n"]),
        helper.make_node("Mul", ["n", "s"], ["m"]),
        helper.make_node("Concat", ["m", "s"], ["z"], axis=0),
    ], [("x", F, [3, 4]), ("y", F, [3, 4])], [("z", F, None), ("f", F, None)])


def conv_sigmoid_pool_matmul():
    """Conv, Sigmoid, MaxPool and MatMul in one native program: the pooling
    reads the sigmoid's NCHW result, the product multiplies its rows."""
    return model([
        helper.make_node("Conv", ["x", "w", "b"], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("Sigmoid", ["c"], ["s"]),
        helper.make_node("MaxPool", ["s"], ["p"], kernel_shape=[2, 2], strides=[2, 2]),
        helper.make_node("MatMul", ["p", "m"], ["y"]),
    ], [("x", F, [2, 3, 10, 10])], [("y", F, None)],
        [weights("w", [4, 3, 3, 3], 1), weights("b", [4], 2), weights("m", [5, 6], 3)])


def data_movement_chain():
    """Slice, Pad, Tile, DepthToSpace, Gather, Expand and Resize in one
    native program, each reading the one before."""
    return model([
        helper.make_node("Slice", ["x", "st", "en", "ax", "sp"], ["a"]),
        helper.make_node("Pad", ["a", "p"], ["b"]),
        helper.make_node("Tile", ["b", "rp"], ["c"]),
        helper.make_node("DepthToSpace", ["c"], ["d"], blocksize=2),
        helper.make_node("Gather", ["d", "i"], ["e"], axis=2),
        helper.make_node("Expand", ["e", "sh"], ["f"]),
        helper.make_node("Resize", ["f", "", "sc"], ["y"], mode="nearest"),
    ], [("x", F, [1, 6, 5, 5])], [("y", F, None)],
        [ints("st", [1, -1]), ints("en", [5, 0]), ints("ax", [1, 3]), ints("sp", [1, -2]),
         ints("p", [0, 0, 1, 0, 0, 0, 0, 1]), ints("rp", [1, 2, 1, 1]), ints("i", [0, 2, 4]),
         ints("sh", [2, 1, 1, 1]), const("sc", np.array([1, 1, 2, 2], np.float32))])


def dynamic_matmuls():
    """Two products of one dynamically quantised input, as quantize_dynamic
    writes them (scales, casts, a bias), then a native Relu and Add."""
    rng = np.random.default_rng(11)
    nodes = [helper.make_node("DynamicQuantizeLinear", ["x"], ["xq", "xs", "xz"])]
    inits = []
    for k in "ab":
        nodes += [
            helper.make_node("MatMulInteger", ["xq", f"w{k}", "xz", f"wz{k}"], [f"i{k}"]),
            helper.make_node("Mul", ["xs", f"ws{k}"], [f"s{k}"]),
            helper.make_node("Cast", [f"i{k}"], [f"f{k}"], to=T.FLOAT),
            helper.make_node("Mul", [f"f{k}", f"s{k}"], [f"m{k}"]),
            helper.make_node("Add", [f"m{k}", f"b{k}"], [f"o{k}"]),
        ]
        inits += [const(f"w{k}", rng.integers(0, 256, [16, 8]), T.UINT8),
                  const(f"wz{k}", np.array(128), T.UINT8, []),
                  const(f"ws{k}", np.float32(0.0137), F, []), weights(f"b{k}", [8], 5)]
    nodes += [helper.make_node("Relu", ["oa"], ["r"]), helper.make_node("Add", ["r", "ob"], ["y"])]
    return model(nodes, [("x", F, [3, 16])], [("y", F, None)], inits)


def qdq_conv():
    """A convolution of dequantised operands (per-channel weights) whose
    result only QuantizeLinear reads, then a native dequantisation."""
    rng = np.random.default_rng(12)
    return model([
        helper.make_node("QuantizeLinear", ["x", "sx", "zx"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "sx", "zx"], ["xd"]),
        helper.make_node("DequantizeLinear", ["wq", "sw"], ["wd"], axis=0),
        helper.make_node("Conv", ["xd", "wd"], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("Relu", ["c"], ["r"]),
        helper.make_node("QuantizeLinear", ["r", "sy", "zy"], ["rq"]),
        helper.make_node("DequantizeLinear", ["rq", "sy", "zy"], ["y"]),
    ], [("x", F, [1, 3, 6, 6])], [("y", F, None)],
        [const("sx", np.float32(0.021), F, []), const("zx", np.array(3), T.UINT8, []),
         const("wq", rng.integers(-127, 128, [4, 3, 3, 3]), T.INT8),
         const("sw", np.array([0.011, 0.007, 0.013, 0.005], np.float32)),
         const("sy", np.float32(0.043), F, []), const("zy", np.array(0), T.UINT8, [])])


def qdq_conv_s8():
    """A convolution of dequantised s8 codes (per-channel weights) whose
    result only QuantizeLinear reads, dequantised and then moved natively:
    ONNX Runtime fuses it only while both pairs of s8 codes stay with it
    (turned into u8); cut from its result's DequantizeLinear it runs in
    float and about half the codes land one apart."""
    rng = np.random.default_rng(3)
    return model([
        helper.make_node("QuantizeLinear", ["x", "sx", "zx"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "sx", "zx"], ["xd"]),
        helper.make_node("DequantizeLinear", ["wq", "sw", "zw"], ["wd"], axis=0),
        helper.make_node("Conv", ["xd", "wd"], ["c"], pads=[1, 1, 1, 1]),
        helper.make_node("QuantizeLinear", ["c", "sy", "zy"], ["cq"]),
        helper.make_node("DequantizeLinear", ["cq", "sy", "zy"], ["d"]),
        helper.make_node("Identity", ["d"], ["y"]),
    ], [("x", F, [1, 16, 8, 8])], [("y", F, None)],
        [const("sx", np.float32(0.021), F, []), const("zx", np.array(3), T.INT8, []),
         const("wq", rng.integers(-127, 128, [8, 16, 3, 3]), T.INT8),
         const("sw", (rng.random(8) * 0.01 + 0.003).astype(np.float32)),
         const("zw", np.zeros(8, np.int64), T.INT8),
         const("sy", np.float32(0.043), F, []), const("zy", np.array(-2), T.INT8, [])])


def qdq_add_mul_pool():
    """A sum and a product of dequantised operands whose results only
    QuantizeLinear reads (the sum's through a Relu its zero point of 0
    makes redundant), a dequantised GlobalAveragePool, then native
    dequantisations of the pool's and the product's results."""
    s = lambda name, v: const(name, np.float32(v), F, [])  # noqa: E731
    z = lambda name, v: const(name, np.array(v), T.UINT8, [])  # noqa: E731
    return model([
        helper.make_node("QuantizeLinear", ["x", "sx", "zx"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "sx", "zx"], ["xd"]),
        helper.make_node("QuantizeLinear", ["t", "st", "zt"], ["tq"]),
        helper.make_node("DequantizeLinear", ["tq", "st", "zt"], ["td"]),
        helper.make_node("Add", ["xd", "td"], ["a"]),
        helper.make_node("Relu", ["a"], ["r"]),
        helper.make_node("QuantizeLinear", ["r", "sa", "za"], ["aq"]),
        helper.make_node("DequantizeLinear", ["aq", "sa", "za"], ["ad"]),
        helper.make_node("Mul", ["ad", "td"], ["m"]),
        helper.make_node("QuantizeLinear", ["m", "sm", "zm"], ["mq"]),
        helper.make_node("DequantizeLinear", ["mq", "sm", "zm"], ["md"]),
        helper.make_node("GlobalAveragePool", ["md"], ["p"]),
        helper.make_node("QuantizeLinear", ["p", "sp", "zp"], ["pq"]),
        helper.make_node("DequantizeLinear", ["pq", "sp", "zp"], ["y"]),
        helper.make_node("DequantizeLinear", ["mq", "sm", "zm"], ["w"]),
    ], [("x", F, [1, 8, 16, 16]), ("t", F, [1, 8, 16, 16])], [("y", F, None), ("w", F, None)],
        [s("sx", 0.0231), z("zx", 131), s("st", 0.0187), z("zt", 118), s("sa", 0.0329),
         z("za", 0), s("sm", 0.0413), z("zm", 121), s("sp", 0.00719), z("zp", 125)])


def qdq_pool_flatten():
    """A MaxPool and a Flatten, each between a DequantizeLinear and a
    QuantizeLinear of one quantisation, then a native dequantisation."""
    return model([
        helper.make_node("QuantizeLinear", ["x", "s", "z"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "s", "z"], ["xd"]),
        helper.make_node("MaxPool", ["xd"], ["p"], kernel_shape=[3, 3], strides=[2, 2],
                         pads=[1, 1, 1, 1]),
        helper.make_node("QuantizeLinear", ["p", "s", "z"], ["pq"]),
        helper.make_node("DequantizeLinear", ["pq", "s", "z"], ["pd"]),
        helper.make_node("Flatten", ["pd"], ["f"]),
        helper.make_node("QuantizeLinear", ["f", "s", "z"], ["fq"]),
        helper.make_node("DequantizeLinear", ["fq", "s", "z"], ["y"]),
    ], [("x", F, [1, 4, 9, 9])], [("y", F, None)],
        [const("s", np.float32(0.0173), F, []), const("z", np.array(-7), T.INT8, [])])


def qdq_softmax_pool():
    """A Softmax and an AveragePool of one dequantised input, each read only
    by a QuantizeLinear, then native dequantisations."""
    s = lambda name, v: const(name, np.float32(v), F, [])  # noqa: E731
    z = lambda name, v: const(name, np.array(v), T.UINT8, [])  # noqa: E731
    return model([
        helper.make_node("QuantizeLinear", ["x", "sx", "zx"], ["xq"]),
        helper.make_node("DequantizeLinear", ["xq", "sx", "zx"], ["xd"]),
        helper.make_node("Softmax", ["xd"], ["e"]),
        helper.make_node("QuantizeLinear", ["e", "se", "ze"], ["eq"]),
        helper.make_node("DequantizeLinear", ["eq", "se", "ze"], ["y"]),
        helper.make_node("AveragePool", ["xd"], ["p"], kernel_shape=[3, 3]),
        helper.make_node("QuantizeLinear", ["p", "sp", "zp"], ["pq"]),
        helper.make_node("DequantizeLinear", ["pq", "sp", "zp"], ["w"]),
    ], [("x", F, [1, 8, 16, 16])], [("y", F, None), ("w", F, None)],
        [s("sx", 0.0417), z("zx", 129), s("se", 0.0037), z("ze", 3), s("sp", 0.0213),
         z("zp", 127)])


def qdq_add_codes():
    """An Add of dequantised codes, at scales of a statically quantised
    resnet18's fourth Add, over every code of one operand (a constant)
    against 1024 codes of the other: ONNX Runtime's integer Add lands one
    code apart from the float sum at a=158, b=229."""
    s = lambda name, v: const(name, np.float32(v), F, [])  # noqa: E731
    z = lambda name, v: const(name, np.array(v), T.UINT8, [])  # noqa: E731
    return model([
        helper.make_node("DequantizeLinear", ["a", "sa", "za"], ["ad"]),
        helper.make_node("DequantizeLinear", ["b", "sb", "zb"], ["bd"]),
        helper.make_node("Add", ["ad", "bd"], ["c"]),
        helper.make_node("QuantizeLinear", ["c", "sc", "zc"], ["cq"]),
        helper.make_node("DequantizeLinear", ["cq", "sc", "zc"], ["y"]),
    ], [("a", T.UINT8, [1024, 1])], [("y", F, None)],
        [const("b", np.arange(256).reshape(1, 256), T.UINT8), s("sa", 0.25655388832092285),
         z("za", 114), s("sb", 0.1391572803258896), z("zb", 0), s("sc", 0.1913764476776123),
         z("zc", 0)])


KEPT = "kept whole in one sub-model"
DYNAMIC_WHY = ("ONNX Runtime fuses it with the MatMulInteger, Cast and Mul nodes it feeds, which "
               "no native kind computes as the same maths")
QDQ_WHY = "ONNX Runtime runs it as one integer operator, whose requantisation no native kind shares"
MOVES = ("ONNX Runtime drops the DequantizeLinear and QuantizeLinear around it and moves the "
         "codes themselves")

# Each row: a model with a group ONNX Runtime fuses, and its compile log's
# lines on the placement (each after "model 0: ").
GROUPS = [
    ("dynamic-matmuls", dynamic_matmuls(),
     ["2 of 13 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a DynamicQuantizeLinear {KEPT} (11 node(s)): {DYNAMIC_WHY}",
      "Mul to a sub-model (4 node(s)): kept whole in a DynamicQuantizeLinear group",
      "Add to a sub-model (2 node(s)): kept whole in a DynamicQuantizeLinear group"]),
    ("qdq-conv", qdq_conv(),
     ["1 of 7 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised Conv {KEPT} (5 node(s)): {QDQ_WHY}",
      "Conv to a sub-model (1 node(s)): kept whole in a quantised Conv group",
      "Relu to a sub-model (1 node(s)): kept whole in a quantised Conv group"]),
    ("qdq-conv-s8", qdq_conv_s8(),
     ["1 of 7 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised Conv {KEPT} (6 node(s)): {QDQ_WHY}",
      "DequantizeLinear to a sub-model (3 node(s)): kept whole in a quantised Conv group"]),
    ("qdq-add-codes", qdq_add_codes(),
     ["1 of 5 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised Add {KEPT} (4 node(s)): {QDQ_WHY}",
      "Add to a sub-model (1 node(s)): kept whole in a quantised Add group"]),
    # The two groups share the dequantised t: one group.
    ("qdq-add-mul-pool", qdq_add_mul_pool(),
     ["2 of 15 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised Add and Mul {KEPT} (8 node(s)): {QDQ_WHY}",
      f"1 group(s) around a quantised GlobalAveragePool {KEPT} (3 node(s)): {QDQ_WHY}",
      "Add to a sub-model (1 node(s)): kept whole in a quantised Add and Mul group",
      "DequantizeLinear to a sub-model (1 node(s)): kept whole in a quantised GlobalAveragePool "
      "group"]),
    # Where a value lands near a code's edge, ONNX Runtime's integer Softmax
    # and the float Softmax the model states quantise a code apart.
    ("qdq-softmax-pool", qdq_softmax_pool(),
     ["2 of 8 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised Softmax and AveragePool {KEPT} (5 node(s)): {QDQ_WHY}",
      "Softmax to a sub-model (1 node(s)): kept whole in a quantised Softmax and AveragePool "
      "group"]),
    ("qdq-pool-flatten", qdq_pool_flatten(),
     ["1 of 8 nodes placed natively, 1 sub-model(s)",
      f"1 group(s) around a quantised MaxPool {KEPT} (3 node(s)): {MOVES}",
      f"1 group(s) around a quantised Flatten {KEPT} (3 node(s)): {MOVES}",
      "MaxPool to a sub-model (1 node(s)): kept whole in a quantised MaxPool group",
      "Flatten to a sub-model (1 node(s)): kept whole in a quantised Flatten group"]),
]


@pytest.mark.parametrize("name,m,lines", GROUPS, ids=[r[0] for r in GROUPS])
def test_a_group_onnx_runtime_fuses_stays_in_one_sub_model(runtime, monkeypatch, name, m, lines):
    """Split apart, ONNX Runtime could not fuse the group, and the native
    float kinds between its parts give other results than the fused ones."""
    session, inputs = inputs_for(m, seed=4)
    expected = session.run(None, {i.name: v for i, v in zip(session.get_inputs(), inputs)})
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    for line in lines:
        assert f"model 0: {line}\n" in log, log
    for i, (g, e) in enumerate(zip(got, expected)):
        compare(g, e, "exact", f"{name} output {i}")


MULTI = [
    ("data-movement-chain", data_movement_chain(), "7 of 7 nodes placed natively, 0 sub-model(s)",
     "exact"),
    ("conv-net-qdq", conv_net_qdq(), "6 of 8 nodes placed natively, 2 sub-model(s)", "exact"),
    ("mlp", mlp(), "6 of 6 nodes placed natively, 0 sub-model(s)", ("rel", 1e-5)),
    # Sigmoid's 1e-6 absolute, through products of five terms.
    ("conv-sigmoid-pool-matmul", conv_sigmoid_pool_matmul(),
     "4 of 4 nodes placed natively, 0 sub-model(s)", ("rel", 1e-5)),
    ("unplaceable-middle", unplaceable_middle(), "3 of 5 nodes placed natively, 1 sub-model(s)",
     "exact"),
]


@pytest.mark.parametrize("name,m,summary,rule", MULTI, ids=[r[0] for r in MULTI])
def test_models_of_several_nodes_agree_under_both_strategies(runtime, monkeypatch, name, m,
                                                             summary, rule):
    session, inputs = inputs_for(m, seed=3)
    feeds = {i.name: v for i, v in zip(session.get_inputs(), inputs)}
    # ONNX Runtime fuses DequantizeLinear, Conv, Relu and QuantizeLinear into
    # an integer convolution when it sees them together (the whole model);
    # the native route computes the float convolution that the model states,
    # as ONNX Runtime does node by node without its graph optimisations.
    options = onnxruntime.SessionOptions()
    options.graph_optimization_level = onnxruntime.GraphOptimizationLevel.ORT_DISABLE_ALL
    unfused = reference_session(m, options)
    by_sub_model, _ = run(runtime, monkeypatch, "submodel", m, inputs)
    native, log = run(runtime, monkeypatch, "native", m, inputs)
    assert summary in log, log
    for i, (s, n, e, u) in enumerate(zip(by_sub_model, native, session.run(None, feeds),
                                         unfused.run(None, feeds))):
        compare(s, e, "exact", f"{name} output {i} by sub-model")
        compare(n, u, rule, f"{name} output {i} native")


def test_the_compile_log_names_each_operator_sent_to_a_sub_model_and_why(runtime, monkeypatch):
    m = model([helper.make_node("Add", ["x", "x"], ["s"]),
               helper.make_node("Floor", ["s"], ["f"]),
               helper.make_node("Floor", ["f"], ["g"]),
               helper.make_node("Cast", ["g"], ["y"], to=T.INT32)],
              [("x", F, [2, 3, 4])], [("y", T.INT32, None)], opset=11)
    _, log = run(runtime, monkeypatch, "native", m, [np.ones((2, 3, 4), np.float32)])
    assert "1 of 4 nodes placed natively, 1 sub-model(s)" in log, log
    assert "Floor to a sub-model (2 node(s)): no native kind" in log, log
    assert "Cast to a sub-model (1 node(s)): FLOAT to INT32 (the kind's rows: INT8 to INT32)" in log, log


TFLITE_MODEL = pathlib.Path(conftest.BUILD) / "litert-python" / "models" / "add_int8.tflite"
BOUND = "placed natively ({} node(s)) within a stated bound of ONNX Runtime's results: {}"

# Each row: a model, the strategy, and the lines its compile log holds after
# "compiled 1 model(s) for tamrel" (each after "model 0: "), all of them.
PLACEMENT_LOGS = [
    ("qlinear-conv", qlinear_conv(T.UINT8, [1, 3, 7, 6], [4, 3, 3, 3], 128, 0, 255), "native",
     ["1 of 1 nodes placed natively, 0 sub-model(s)", "QLinearConv " + BOUND.format(1, "1 code")]),
    ("qlinear-matmul", qlinear_matmul(T.INT8, [2, 3, 16], [16, 5], -128, 127, 0), "native",
     ["1 of 1 nodes placed natively, 0 sub-model(s)",
      "QLinearMatMul " + BOUND.format(1, "1 code")]),
    # Two Exp nodes are one line; Relu's row is exact: no line.
    ("float-bounds",
     model([helper.make_node("Exp", ["x"], ["a"]), helper.make_node("Relu", ["a"], ["b"]),
            helper.make_node("Exp", ["b"], ["y"])], [("x", F, [2, 3])], [("y", F, None)]),
     "native", ["3 of 3 nodes placed natively, 0 sub-model(s)", "Exp " + BOUND.format(2, "4 ulp")]),
    ("exact-only", unary("Relu"), "native", ["1 of 1 nodes placed natively, 0 sub-model(s)"]),
    # A model run whole applies no row.
    ("qlinear-conv-by-sub-model", qlinear_conv(T.UINT8, [1, 3, 7, 6], [4, 3, 3, 3], 128, 0, 255),
     "submodel", []),
    ("tflite", TFLITE_MODEL, "native", ["runs whole as one TFLite sub-model"]),
    ("tflite-by-sub-model", TFLITE_MODEL, "submodel", ["runs whole as one TFLite sub-model"]),
]


@pytest.mark.parametrize("name,m,strategy,lines", PLACEMENT_LOGS,
                         ids=[r[0] for r in PLACEMENT_LOGS])
def test_the_compile_log_names_how_each_model_is_placed(runtime, monkeypatch, name, m, strategy,
                                                        lines):
    if isinstance(m, pathlib.Path):
        if not m.exists():
            pytest.skip("no TFLite interpreter in this build")
        m = str(m)
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", strategy)
    runtime.create_runner(m).close()
    log = newest_log().splitlines()
    assert log[0] == "oskavel-compiler-bridge: compiled 1 model(s) for tamrel", log
    assert log[1:] == [f"oskavel-compiler-bridge: model 0: {line}" for line in lines], log


def test_a_pooling_that_counts_only_real_elements_stays_in_a_sub_model(runtime, monkeypatch):
    m = model([helper.make_node("Relu", ["x"], ["r"]),
               helper.make_node("AveragePool", ["r"], ["y"], kernel_shape=[3, 3],
                                pads=[1, 1, 1, 1])], [("x", F, [1, 2, 5, 5])], [("y", F, None)])
    session, inputs = inputs_for(m, seed=1)
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    assert "1 of 2 nodes placed natively, 1 sub-model(s)" in log, log
    assert ("AveragePool to a sub-model (1 node(s)): padding left out of the divisor "
            "(count_include_pad=0)") in log, log
    compare(got[0], session.run(None, {"x": inputs[0]})[0], "exact", "average pool")


def after_relu(node, extra_inputs=(), out=F, initializers=(), opset=13):
    """Relu (placed) feeding `node`, which reads "r"."""
    return model([helper.make_node("Relu", ["x"], ["r"]), node],
                 [("x", F, [1, 2, 4, 4])] + list(extra_inputs), [("y", out, None)],
                 initializers, opset)


# Operators whose kind exists but computes another thing for these
# attributes or operands: each runs in a sub-model, with the reason.
REFUSED = [
    ("matmul-repeating-left",
     after_relu(helper.make_node("MatMul", ["r", "w"], ["y"]),
                initializers=[weights("w", [3, 2, 4, 5], 1)]),
     "MatMul", "its batch axes broadcast a size of 1 (the kind repeats no operand)"),
    ("pad-reflect", after_relu(helper.make_node("Pad", ["r", "p"], ["y"], mode="reflect"),
                               initializers=[ints("p", [0, 0, 1, 1, 0, 0, 1, 1])]),
     "Pad", "mode \"reflect\" (the kind pads with a constant)"),
    ("pad-other-value", after_relu(helper.make_node("Pad", ["r", "p", "v"], ["y"]),
                                   initializers=[ints("p", [0, 0, 1, 1, 0, 0, 1, 1]),
                                                 const("v", np.float32(1.5), F, [])]),
     "Pad", "its value 1.5 is neither the type's zero nor -inf (the kind's fills)"),
    ("pad-crop", after_relu(helper.make_node("Pad", ["r", "p"], ["y"]),
                            initializers=[ints("p", [0, 0, -1, 1, 0, 0, 1, 1])]),
     "Pad", "a negative pad (a crop)"),
    ("gather-scattered", after_relu(helper.make_node("Gather", ["r", "i"], ["y"], axis=3),
                                    initializers=[ints("i", [0, 2, 3])]),
     "Gather", "its indices are neither one position nor an evenly spaced run"),
    ("gather-computed", after_relu(helper.make_node("Gather", ["r", "i"], ["y"], axis=2),
                                   extra_inputs=[("i", T.INT64, [2])]),
     "Gather", "its indices are computed (the kinds take constant positions)"),
    ("resize-cubic", after_relu(helper.make_node("Resize", ["r", "", "s"], ["y"], mode="cubic"),
                                initializers=[const("s", np.array([1, 1, 2, 2], np.float32))]),
     "Resize", "mode \"cubic\" (the kind computes nearest and linear)"),
    ("resize-linear-channels",
     after_relu(helper.make_node("Resize", ["r", "", "s"], ["y"], mode="linear"),
                initializers=[const("s", np.array([1, 2, 2, 1], np.float32))]),
     "Resize", "a linear resize over batches or channels"),
    ("resize-crop",
     after_relu(helper.make_node("Resize", ["r", "roi", "s"], ["y"],
                                 coordinate_transformation_mode="tf_crop_and_resize"),
                initializers=[const("s", np.array([1, 1, 2, 2], np.float32)),
                              const("roi", np.array([0, 0, 0, 0, 1, 1, 1, 1], np.float32))]),
     "Resize", "coordinate_transformation_mode \"tf_crop_and_resize\""),
    # The kind copies FLOAT and 8-bit elements alone (it refused INT32 at
    # run time, after a compile that placed it).
    ("resize-nearest-int32",
     model([helper.make_node("Relu", ["x"], ["r"]),
            helper.make_node("Resize", ["i", "", "s"], ["y"], mode="nearest")],
           [("x", F, [1, 2, 4, 4]), ("i", T.INT32, [1, 2, 3, 3])],
           [("r", F, None), ("y", T.INT32, None)],
           [const("s", np.array([1, 1, 2, 2], np.float32))]),
     "Resize", "a resize of INT32 (the kind's rows: FLOAT, UINT8, INT8)"),
    ("cast-float-to-int32", after_relu(helper.make_node("Cast", ["r"], ["y"], to=T.INT32),
                                       out=T.INT32),
     "Cast", "FLOAT to INT32 (the kind's rows: INT8 to INT32)"),
]


@pytest.mark.parametrize("name,m,op,reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_operators_the_kinds_do_not_compute_run_in_a_sub_model(runtime, monkeypatch, name, m, op,
                                                               reason):
    session, inputs = inputs_for(m, seed=5)
    if name == "gather-computed":
        inputs[1] = np.array([3, -4], np.int64)
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    assert "1 of 2 nodes placed natively, 1 sub-model(s)" in log, log
    assert f"{op} to a sub-model (1 node(s)): {reason}" in log, log
    feeds = {i.name: v for i, v in zip(session.get_inputs(), inputs)}
    for i, (g, e) in enumerate(zip(got, session.run(None, feeds))):
        compare(g, e, "exact", f"{name} output {i}")


def test_a_quantised_product_off_the_kinds_route_stays_in_a_sub_model(runtime, monkeypatch):
    """The 8-bit product runs as the quantised convolution only for a first
    size that is a power of two: here 3, so QuantizeLinear and QLinearMatMul
    form one sub-model between the native Relu and DequantizeLinear."""
    s = lambda name, v: const(name, np.float32(v), F, [])  # noqa: E731
    z = lambda name, v: const(name, np.array(v), T.UINT8, [])  # noqa: E731
    b = np.random.default_rng(1).integers(0, 256, [16, 4]).astype(np.uint8)
    m = model([helper.make_node("Relu", ["x"], ["r"]),
               helper.make_node("QuantizeLinear", ["r", "sa", "za"], ["q"]),
               helper.make_node("QLinearMatMul", ["q", "sa", "za", "b", "sb", "zb", "sy", "zy"],
                                ["p"]),
               helper.make_node("DequantizeLinear", ["p", "sy", "zy"], ["y"])],
              [("x", F, [3, 16])], [("y", F, None)],
              [s("sa", 0.02), z("za", 0), const("b", b, T.UINT8), s("sb", 0.01), z("zb", 128),
               s("sy", 0.05), z("zy", 100)])
    _, inputs = inputs_for(m, seed=4)
    options = onnxruntime.SessionOptions()
    options.graph_optimization_level = onnxruntime.GraphOptimizationLevel.ORT_DISABLE_ALL
    unfused = reference_session(m, options)
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    assert "2 of 4 nodes placed natively, 1 sub-model(s)" in log, log
    assert ("QLinearMatMul to a sub-model (1 node(s)): its first size is not a power of two "
            "(the kind's 8-bit route is the convolution's)") in log, log
    compare(got[0], unfused.run(None, {"x": inputs[0]})[0], "exact", "product")


@pytest.mark.parametrize("name,m,reason", [
    ("output-is-an-input",
     model([helper.make_node("Relu", ["x"], ["y"])], [("x", F, [2, 3])],
           [("y", F, None), ("x", F, [2, 3])]),
     "output \"x\" is no node's result"),
    ("sub-graph",
     model([helper.make_node("Relu", ["x"], ["r"]),
            helper.make_node("ReduceSum", ["r"], ["s"], keepdims=0),
            helper.make_node("Greater", ["s", "zero"], ["c"]),
            helper.make_node("If", ["c"], ["y"],
                             then_branch=helper.make_graph(
                                 [helper.make_node("Identity", ["r"], ["t"])], "then", [],
                                 [helper.make_tensor_value_info("t", F, [2, 3])]),
                             else_branch=helper.make_graph(
                                 [helper.make_node("Neg", ["r"], ["e"])], "else", [],
                                 [helper.make_tensor_value_info("e", F, [2, 3])]))],
           [("x", F, [2, 3])], [("y", F, [2, 3])], [const("zero", np.float32(1), F, [])]),
     "If holds a sub-graph"),
], ids=["output-is-an-input", "sub-graph"])
def test_models_that_cannot_be_split_run_whole(runtime, monkeypatch, name, m, reason):
    session, inputs = inputs_for(m, seed=2)
    got, log = run(runtime, monkeypatch, "native", m, inputs)
    assert f"runs as one sub-model: {reason}" in log, log
    for g, e in zip(got, session.run(None, {"x": inputs[0]})):
        compare(g, e, "exact", name)


def test_a_model_with_nothing_to_place_runs_whole_as_before(runtime, monkeypatch):
    m = unary("Floor")
    x = np.linspace(-3, 3, 30, dtype=np.float32).reshape(2, 3, 5)
    got, log = run(runtime, monkeypatch, "native", m, [x])
    assert "runs as one sub-model: no node is placed natively" in log, log
    assert got[0].tobytes() == np.floor(x).tobytes()


def test_an_unknown_strategy_is_refused_by_name(runtime, monkeypatch):
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", "everywhere")
    with pytest.raises(Exception, match="OSKAVEL_SIM_PLACEMENT=\"everywhere\" names no placement"):
        runtime.create_runner(unary("Relu"))
