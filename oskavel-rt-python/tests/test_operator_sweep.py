"""A seeded sweep of the operators the stand-in compiler places natively:
one-node models of random shapes (rank 0 to 5, size-1 axes, broadcasting),
attributes (negative axes, keepdims, every mode), element types and values
(NaN, infinities, signed zeros, subnormals, the integer types' ends), each
run as the runtime's own CPU operator (the compile log must say the node
was placed) and compared with ONNX Runtime's session on the same inputs.

Integer, index and data-movement results must match bit for bit, float
arithmetic by the family's rule: the runtime's own element-wise arithmetic
is exact; where ONNX Runtime computes a transcendental, a sum or a product
its own way the rule allows its rounding (or the exact value's, where ONNX
Runtime's is further off). Where a kind's own definition parts from ONNX on
purpose (a NaN into Sigmoid or MaxPool, Softplus above 709.78, a product
that overflows without a fused multiply-add, an infinity beside a linear
Resize's coordinate), the family leaves those values out and says why.

Settings: OSKAVEL_OPERATOR_SWEEP_CASES (cases per family, default 6) and
OSKAVEL_OPERATOR_SWEEP_SEED (default 20261229); a larger sweep is e.g.
OSKAVEL_OPERATOR_SWEEP_CASES=200. A failure names the family, the case's
seed and the model's node, so that one case can be run again alone with
OSKAVEL_OPERATOR_SWEEP_ONLY=FAMILY:SEED."""
import fractions
import math
import os
import zlib

import numpy as np
import onnx
import pytest
from onnx import TensorProto as T, helper

from conftest import newest_log, reference_session

pytestmark = pytest.mark.timeout(600)

F = T.FLOAT
CASES = int(os.environ.get("OSKAVEL_OPERATOR_SWEEP_CASES", "6"))
SEED = int(os.environ.get("OSKAVEL_OPERATOR_SWEEP_SEED", "20261229"))
ONLY = os.environ.get("OSKAVEL_OPERATOR_SWEEP_ONLY", "")

NUMPY = {F: np.float32, T.UINT8: np.uint8, T.INT8: np.int8, T.INT32: np.int32,
         T.INT64: np.int64, T.BOOL: np.bool_}
# BOOL tensors have no NumPy conversion in the runtime's Python API.
CARRIED = [F, T.UINT8, T.INT8, T.INT32, T.INT64]

SPECIAL = np.array([0.0, -0.0, np.inf, -np.inf, np.nan, 1e-45, -1e-45, 1e-40, -3e-39,
                    1.1754944e-38, 3.4028235e38, -3.4028235e38, 1.0, -1.0, 0.5, -0.5, 1.5,
                    2.5, -2.5, 88.7, -103.9, 1e10, -1e-10, 16777217.0], np.float32)


# --- Models and values ---------------------------------------------------------------------------

class Case:
    def __init__(self, nodes, inputs, outputs, initializers=(), opset=13, rule="exact"):
        """`inputs`: (name, onnx type, array); `outputs`: (name, onnx type)."""
        graph = helper.make_graph(
            nodes, "sweep",
            [helper.make_tensor_value_info(n, t, list(a.shape)) for n, t, a in inputs],
            [helper.make_tensor_value_info(n, t, None) for n, t in outputs],
            initializer=list(initializers))
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
        m.ir_version = 8
        self.model = m.SerializeToString()
        self.feeds = {n: a for n, _, a in inputs}
        self.rule = rule
        # The exact result in float64, where ONNX Runtime's own rounding
        # may be further from it than the rule allows (set by a family).
        self.reference = None
        self.what = "; ".join(
            f"{n.op_type}({', '.join(n.input)}) "
            + " ".join(f"{a.name}={helper.get_attribute_value(a)}" for a in n.attribute)
            for n in nodes) + f" opset {opset}; inputs " + ", ".join(
                f"{n} {a.dtype}{list(a.shape)}" for n, _, a in inputs) + "; constants " + ", ".join(
                    f"{i.name}={onnx.numpy_helper.to_array(i).tolist()}" for i in initializers)


def const(name, values, elem):
    return onnx.numpy_helper.from_array(np.asarray(values, NUMPY[elem]), name)


def onnx_type(dtype):
    return {v: k for k, v in NUMPY.items()}[np.dtype(dtype).type]


def one(op, inputs, out_type=F, initializers=(), opset=13, rule="exact", outputs=None, **attrs):
    """A model of one node reading `inputs` (arrays, or (name, array) pairs)
    and the constants, writing "y" (or `outputs`)."""
    ins = []
    for i, x in enumerate(inputs):
        name, x = (x if isinstance(x, tuple) else (f"x{i}", x))
        ins.append((name, onnx_type(x.dtype), x))
    names = attrs.pop("input_names", [n for n, _, _ in ins])
    outs = outputs or [("y", out_type)]
    node = helper.make_node(op, names, [n for n, _ in outs], **attrs)
    return Case([node], ins, outs, initializers, opset, rule)


def shape(rng, rank=None, low=0, high=5, limit=600, sizes=(1, 1, 2, 3, 4, 5, 7)):
    rank = int(rng.integers(low, high + 1)) if rank is None else rank
    while True:
        s = [int(rng.choice(sizes)) for _ in range(rank)]
        if np.prod(s, dtype=np.int64) <= limit:
            return s


def broadcast_from(rng, out):
    """An operand shape that broadcasts to `out`: leading axes dropped, some
    others 1."""
    s = list(out[int(rng.integers(0, len(out) + 1)):]) if rng.random() < 0.5 else list(out)
    return [1 if rng.random() < 0.3 else d for d in s]


def floats(rng, s, specials=0.15, scale=3.0, largest=True):
    """Values of the normal distribution and, at the rate `specials`, of
    SPECIAL (without the largest finite floats unless `largest`)."""
    x = np.asarray(rng.standard_normal(s) * scale, np.float32)
    if specials and x.size:
        chosen = SPECIAL if largest else SPECIAL[np.abs(SPECIAL) < 1e38]
        mask = rng.random(x.shape) < specials
        x[mask] = rng.choice(chosen, int(mask.sum()))
    return x


def values(rng, s, elem, specials=0.15):
    dtype = NUMPY[elem]
    if elem == F:
        return floats(rng, s, specials)
    info = np.iinfo(dtype)
    x = np.asarray(rng.integers(max(info.min, -1000), min(info.max, 1000), s, endpoint=True),
                   dtype)
    if x.size:
        mask = rng.random(x.shape) < specials
        x[mask] = rng.choice(np.array([info.min, info.max, 0, -1 if info.min else 1], dtype),
                             int(mask.sum()))
    return x


def pick(rng, options):
    return options[int(rng.integers(0, len(options)))]


# --- Families ------------------------------------------------------------------------------------
# Each makes one case from its generator, with the rule comparing outputs.

def binary_family(op):
    def make(rng):
        out = shape(rng)
        a, b = broadcast_from(rng, out), broadcast_from(rng, out)
        return one(op, [floats(rng, a), floats(rng, b)], opset=pick(rng, [7, 13, 14, 17]))
    return make


def sum_family(rng):
    out = shape(rng)
    xs = [floats(rng, broadcast_from(rng, out)) for _ in range(int(rng.integers(1, 5)))]
    # ONNX Runtime may add in another order: 1e-6 of the largest sum of
    # magnitudes.
    magnitude = sum(np.where(np.isfinite(x), np.abs(x.astype(np.float64)), 0.0) for x in xs)
    bound = 1e-6 * max(float(np.max(magnitude, initial=0.0)), 1e-30)
    return one("Sum", xs, opset=pick(rng, [8, 13]), rule=("abs", bound))


def pow_family(rng):
    out = shape(rng)
    a, b = floats(rng, broadcast_from(rng, out)), floats(rng, broadcast_from(rng, out))
    if rng.random() < 0.5:
        exponents = np.array([0, 1, 2, 3, -1, -2, 0.5, -0.5, 1.5], np.float32)
        b = np.asarray(rng.choice(exponents, b.shape), np.float32).reshape(b.shape)
    return one("Pow", [a, b], opset=pick(rng, [7, 12, 13, 15]), rule=("ulp", 4))


# The kinds compute in float64 by the formulas their definition gives
# (tanh as (e - 1) / (e + 1) with e = exp(2x), softplus as log(exp(x) + 1)):
# within 4 ulp of ONNX Runtime or of the exact value, except that those two
# formulas lose the digits of results below 2^-52 (tanh of |x| < 1e-8,
# softplus of x < -36.7 gives 0): an absolute 2^-52 there. Sigmoid: ONNX
# Runtime's approximation is good to 1e-6 absolute.
TINY = ("ulp_or_abs", 4, 2.0 ** -52)
UNARY = {
    "Relu": ("exact", 6, {}, None), "Abs": ("exact", 6, {}, None),
    "Sqrt": ("exact", 6, {}, None),
    "Exp": (("ulp", 4), 6, {}, np.exp), "Log": (("ulp", 4), 6, {}, np.log),
    "Tanh": (TINY, 6, {}, np.tanh), "Erf": (("ulp", 4), 9, {}, np.vectorize(math.erf)),
    "Sin": (("ulp", 4), 7, {}, np.sin), "Cos": (("ulp", 4), 7, {}, np.cos),
    "Softplus": (TINY, 1, {}, lambda x: np.logaddexp(0.0, x)),
    "Sigmoid": (("abs", 1e-6), 6, {}, lambda x: 0.5 * (1.0 + np.tanh(0.5 * x))),
    "LeakyRelu": ("exact", 6, {"alpha": [0.01, 0.1, 1.5, -0.5, 0.0]}, None),
    "Elu": (("ulp", 4), 6, {"alpha": [1.0, 0.5, 2.0, 0.0]}, None),
}


def unary_family(op):
    rule, since, attrs, reference = UNARY[op]

    def make(rng):
        chosen = {k: float(pick(rng, v)) for k, v in attrs.items() if rng.random() < 0.8}
        x = floats(rng, shape(rng), scale=pick(rng, [1.0, 3.0, 30.0]))
        if op == "Sigmoid":
            # The kind gives 1.0 (-1.0 for a negative sign bit) for NaN by its
            # definition, ONNX NaN.
            x[np.isnan(x)] = 0
        if op == "Softplus":
            # Above 709.78 the kind's exp overflows: +inf by its definition
            # where ONNX gives x.
            x[x > 700] = 700
        case = one(op, [x], opset=pick(rng, [since, 13, 17]), rule=rule, **chosen)
        with np.errstate(all="ignore"):
            if op == "Elu":
                alpha = chosen.get("alpha", 1.0)
                d = x.astype(np.float64)
                case.reference = [np.where(d < 0, np.float64(alpha) * np.expm1(d), d)]
            elif reference is not None:
                case.reference = [reference(x.astype(np.float64))]
        return case
    return make


def clip_family(rng):
    x = floats(rng, shape(rng))
    bounds = np.array([-np.inf, -1.5, -0.5, -0.0, 0.0, 0.25, 1.0, 3.0, np.inf,
                       -3.4028235e38, 1e-45], np.float32)
    lo, hi = sorted(rng.choice(bounds, 2))
    opset = pick(rng, [6, 11, 12, 13])
    if opset < 11:
        attrs = {}
        if rng.random() < 0.7:
            attrs["min"] = float(lo)
        if rng.random() < 0.7:
            attrs["max"] = float(hi)
        return one("Clip", [x], opset=opset, **attrs)
    names, inits = ["x0", "", ""], []
    if rng.random() < 0.7:
        names[1] = "lo"
        inits.append(const("lo", lo, F))
    if rng.random() < 0.7:
        names[2] = "hi"
        inits.append(const("hi", hi, F))
    while names[-1] == "":
        names.pop()
    return one("Clip", [x], initializers=inits, opset=opset, input_names=names)


def softmax_family(rng):
    s = shape(rng, low=1)
    r = len(s)
    opset = pick(rng, [1, 11, 13, 13])
    # Before opset 13 a softmax over every axis from `axis` on.
    axis = int(rng.integers(-r if opset >= 11 else 0, r))
    x = floats(rng, s, specials=pick(rng, [0.0, 0.05]), scale=pick(rng, [1.0, 10.0, 100.0]))
    # The default axis is 1 before opset 13.
    attrs = {"axis": axis} if rng.random() < 0.8 or (opset < 13 and r < 2) else {}
    case = one("Softmax", [x], opset=opset, rule=("ulp", 8), **attrs)
    # ONNX Runtime's exponential flushes results below about 1e-38 to 0;
    # the kind's expf keeps them: the exact value of the differences from
    # the maximum (rounded to float as both take them).
    a = attrs.get("axis", 1 if opset < 13 else -1) % r
    rows = x.reshape(int(np.prod(s[:a], dtype=np.int64)), -1) if opset < 13 \
        else np.moveaxis(x, a, -1)
    with np.errstate(all="ignore"):
        e = np.exp((rows - rows.max(axis=-1, keepdims=True)).astype(np.float64))
        exact = e / e.sum(axis=-1, keepdims=True)
    case.reference = [exact.reshape(s) if opset < 13 else np.moveaxis(exact, -1, a)]
    return case


def matmul_family(rng):
    m, k, n = (int(rng.integers(1, 10)) for _ in range(3))
    batch = shape(rng, high=2, limit=12)
    # The kind repeats neither operand's matrices: the right operand is one
    # matrix (batch axes of 1 at most; a stack runs as its rows), or both
    # hold the same batches, either with leading axes of 1 added. Batches
    # that would repeat a matrix go to a sub-model (test_placement).
    if rng.random() < 0.5:
        a_batch, b_batch = broadcast_from(rng, batch), [1] * int(rng.integers(0, 3))
    else:
        a_batch, b_batch = list(batch), list(batch)
        ones = [1] * int(rng.integers(0, 2))
        a_batch, b_batch = (ones + a_batch, b_batch) if rng.random() < 0.5 else (a_batch,
                                                                                ones + b_batch)
    a = a_batch + [m, k]
    b = b_batch + [k, n]
    specials = pick(rng, [0.0, 0.0, 0.02])
    # The kind multiplies and adds without fusing (a product above the
    # largest float overflows to infinity), ONNX Runtime with fused
    # multiply-adds: no such products here.
    return one("MatMul", [floats(rng, a, specials, largest=False),
                          floats(rng, b, specials, largest=False)],
               opset=pick(rng, [9, 13]), rule=("rel", 1e-5))


def gemm_family(rng):
    m, k, n = (int(rng.integers(1, 10)) for _ in range(3))
    ta, tb = int(rng.integers(0, 2)), int(rng.integers(0, 2))
    a = floats(rng, [k, m] if ta else [m, k], 0.0)
    b = floats(rng, [n, k] if tb else [k, n], 0.0)
    attrs = {}
    if ta or rng.random() < 0.3:
        attrs["transA"] = ta
    if tb or rng.random() < 0.3:
        attrs["transB"] = tb
    if rng.random() < 0.5:
        attrs["alpha"] = float(pick(rng, [0.5, -2.0, 0.0, 1.0]))
    if rng.random() < 0.5:
        attrs["beta"] = float(pick(rng, [0.5, -1.0, 0.0, 1.0, 2.0]))
    opset = pick(rng, [7, 9, 11, 13])
    inputs = [a, b]
    if opset < 11 or rng.random() < 0.75:
        inputs.append(floats(rng, pick(rng, [[], [n], [1, n], [m, 1], [m, n], [1, 1], [1]]), 0.0))
    return one("Gemm", inputs, opset=opset, rule=("rel", 1e-5), **attrs)


def conv_family(rng):
    n = int(rng.integers(1, 4))
    group = int(pick(rng, [1, 1, 2, 3]))
    cin, cout = group * int(rng.integers(1, 4)), group * int(rng.integers(1, 4))
    kernel = [int(rng.integers(1, 4)) for _ in range(n)]
    strides = [int(rng.integers(1, 3)) for _ in range(n)]
    dilations = [int(rng.integers(1, 3)) for _ in range(n)]
    high = 7 if n < 3 else 3
    spatial = [int(rng.integers((k - 1) * d + 1, (k - 1) * d + high))
               for k, d in zip(kernel, dilations)]
    x = floats(rng, [int(rng.integers(1, 3)), cin] + spatial, 0.0)
    w = floats(rng, [cout, cin // group] + kernel, 0.0)
    attrs = {"group": group} if group > 1 or rng.random() < 0.3 else {}
    mode = pick(rng, ["NOTSET", "NOTSET", "SAME_UPPER", "SAME_LOWER", "VALID"])
    if mode != "NOTSET":
        attrs["auto_pad"] = mode
    elif rng.random() < 0.7:
        attrs["pads"] = [int(rng.integers(0, k)) for k in kernel + kernel]
    if rng.random() < 0.7:
        attrs["strides"] = strides
    # ONNX Runtime dilates no SAME padding.
    if rng.random() < 0.7 and not mode.startswith("SAME"):
        attrs["dilations"] = dilations
    if rng.random() < 0.5:
        attrs["kernel_shape"] = kernel
    inputs = [x, w] + ([floats(rng, [cout], 0.0)] if rng.random() < 0.6 else [])
    return one("Conv", inputs, opset=pick(rng, [1, 11, 13]), rule=("rel", 1e-5), **attrs)


def pool_family(op):
    def make(rng):
        kernel = [int(rng.integers(1, 4)) for _ in range(2)]
        strides = [int(rng.integers(1, 4)) for _ in range(2)]
        dilations = [int(rng.integers(1, 3)) for _ in range(2)]
        if op == "AveragePool":
            dilations = [1, 1]
        spatial = [int(rng.integers((k - 1) * d + 1, (k - 1) * d + 8))
                   for k, d in zip(kernel, dilations)]
        x = floats(rng, [int(rng.integers(1, 3)), int(rng.integers(1, 4))] + spatial,
                   pick(rng, [0.0, 0.1]))
        if op == "MaxPool":
            # The kind's running maximum is replaced by a NaN and the NaN by
            # the next element (by its definition); ONNX leaves NaN open.
            x[np.isnan(x)] = -np.inf
        attrs = {"kernel_shape": kernel}
        if rng.random() < 0.7:
            attrs["strides"] = strides
        opset = pick(rng, [7, 11, 12]) if op == "AveragePool" else pick(rng, [8, 11, 12])
        # MaxPool's dilations from opset 10 on.
        if op == "MaxPool" and opset >= 10 and rng.random() < 0.6:
            attrs["dilations"] = dilations
        if rng.random() < 0.6:
            # Each pad below the kernel's size (ONNX Runtime's bound).
            attrs["pads"] = [int(rng.integers(0, k)) for k in kernel + kernel]
            if op == "AveragePool":
                attrs["count_include_pad"] = 1
        rule = "exact" if op == "MaxPool" else ("rel", 1e-6)
        case = one(op, [x], opset=opset, rule=rule, **attrs)
        if op == "MaxPool":
            # ONNX Runtime's MaxPool starts some windows (with pads, strides
            # or dilations) at the lowest float: a window of -inf alone
            # gives -3.4e38 there, where the kind gives the window's maximum.
            case.reference = [max_pool_reference(x, kernel, attrs.get("strides", [1, 1]),
                                                 attrs.get("pads", [0, 0, 0, 0]),
                                                 attrs.get("dilations", [1, 1]))]
        return case
    return make


def max_pool_reference(x, kernel, strides, pads, dilations):
    """The maximum of each window's elements (the padding takes no part)."""
    h, w = x.shape[2:]
    padded = np.pad(x.astype(np.float64), ((0, 0), (0, 0), (pads[0], pads[2]), (pads[1], pads[3])),
                    constant_values=-np.inf)
    oh = (h + pads[0] + pads[2] - dilations[0] * (kernel[0] - 1) - 1) // strides[0] + 1
    ow = (w + pads[1] + pads[3] - dilations[1] * (kernel[1] - 1) - 1) // strides[1] + 1
    out = np.full(x.shape[:2] + (oh, ow), -np.inf)
    for i in range(kernel[0]):
        for j in range(kernel[1]):
            top, left = i * dilations[0], j * dilations[1]
            out = np.maximum(out, padded[:, :, top:top + strides[0] * (oh - 1) + 1:strides[0],
                                         left:left + strides[1] * (ow - 1) + 1:strides[1]])
    return out


def transpose_family(rng):
    elem = pick(rng, CARRIED)
    # The stand-in's shape inference sizes no Transpose of a scalar.
    s = shape(rng, low=1)
    attrs = {"perm": [int(p) for p in rng.permutation(len(s))]} if s and rng.random() < 0.8 else {}
    return one("Transpose", [values(rng, s, elem)], elem, opset=pick(rng, [1, 13]), **attrs)


def reshape_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng)
    x = values(rng, s, elem)
    op = pick(rng, ["Reshape", "Flatten", "Squeeze", "Unsqueeze", "Identity"])
    opset = pick(rng, [11, 13])
    r = len(s)
    if op == "Reshape":
        target = [int(d) for d in rng.permutation(s + [1] * int(rng.integers(0, 2)))]
        if target and rng.random() < 0.5:
            target[int(rng.integers(0, len(target)))] = -1
        for i in range(min(len(target), r)):
            if target[i] == s[i] and rng.random() < 0.3:
                target[i] = 0
        return one(op, [x], elem, [const("s", target, T.INT64)], 13, input_names=["x0", "s"])
    if op == "Flatten":
        return one(op, [x], elem, opset=opset, axis=int(rng.integers(-r, r + 1)))
    if op == "Squeeze":
        ones = [i for i, d in enumerate(s) if d == 1]
        axes = [int(i - r if rng.random() < 0.5 else i) for i in ones if rng.random() < 0.6]
        if opset < 13 and axes:
            return one(op, [x], elem, opset=opset, axes=axes)
        # The stand-in's shape inference sizes no Squeeze-11 without axes.
        if not axes:
            return one(op, [x], elem, opset=13)
        return one(op, [x], elem, [const("a", axes, T.INT64)], 13, input_names=["x0", "a"])
    if op == "Unsqueeze":
        k = int(rng.integers(1, 3))
        pos = sorted(int(p) for p in rng.choice(r + k, k, replace=False))
        axes = [p - (r + k) if rng.random() < 0.5 else p for p in pos]
        if opset < 13:
            return one(op, [x], elem, opset=opset, axes=axes)
        return one(op, [x], elem, [const("a", axes, T.INT64)], 13, input_names=["x0", "a"])
    return one(op, [x], elem, opset=opset)


def concat_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng, low=1)
    opset = pick(rng, [4, 11, 13])
    # Negative axes from opset 11 on.
    axis = int(rng.integers(-len(s) if opset >= 11 else 0, len(s)))
    xs = []
    for _ in range(int(rng.integers(1, 5))):
        part = list(s)
        part[axis] = int(rng.integers(1, 4))
        xs.append(values(rng, part, elem))
    return one("Concat", xs, elem, opset=opset, axis=axis)


def batch_norm_family(rng):
    s = shape(rng, low=2, high=5)
    c = s[1]
    # Without the largest floats: the kind divides x - mean by the deviation
    # before it scales (ONNX's formula), which overflows near them where
    # ONNX Runtime's x * (scale / deviation) stays finite.
    x = floats(rng, s, 0.02, largest=False)
    var = np.abs(floats(rng, [c], 0.0)) * np.float32(pick(rng, [1.0, 0.0]))
    params = [floats(rng, [c], 0.0), floats(rng, [c], 0.0), floats(rng, [c], 0.0), var]
    names = ["x0", "scale", "bias", "mean", "var"]
    inits = [const(n, p, F) for n, p in zip(names[1:], params)]
    attrs = {"epsilon": float(pick(rng, [1e-5, 1e-3, 0.1]))} if rng.random() < 0.7 else {}
    return one("BatchNormalization", [x], initializers=inits, opset=pick(rng, [7, 9, 14, 15]),
               input_names=names, rule=("rel", 1e-5), **attrs)


def layer_norm_family(rng):
    s = shape(rng, low=1, high=5)
    r = len(s)
    axis = int(rng.integers(-r, r))
    norm = s[axis % r:]
    x = floats(rng, s, 0.0, scale=pick(rng, [1.0, 100.0]))
    inputs = [x, ("scale", floats(rng, norm, 0.0))]
    if rng.random() < 0.6:
        inputs.append(("bias", floats(rng, norm, 0.0)))
    attrs = {"axis": axis} if axis != -1 or rng.random() < 0.5 else {}
    if rng.random() < 0.5:
        attrs["epsilon"] = float(pick(rng, [1e-5, 1e-2]))
    return one("LayerNormalization", inputs, opset=17, rule=("rel", 1e-5), **attrs)


def reduce_family(op):
    def make(rng):
        s = shape(rng, low=0)
        r = len(s)
        chosen = [int(a) for a in rng.permutation(r)[:int(rng.integers(0, r + 1))]]
        axes = [a - r if rng.random() < 0.5 else a for a in chosen]
        keep = int(rng.integers(0, 2))
        x = floats(rng, s, pick(rng, [0.0, 0.05]))
        attrs = {"keepdims": keep} if keep == 0 or rng.random() < 0.5 else {}
        opset = pick(rng, [11, 13])
        # ONNX Runtime adds in another order: 1e-6 of the largest sum of
        # magnitudes an output element adds (of their mean for ReduceMean).
        finite = np.where(np.isfinite(x), np.abs(x.astype(np.float64)), 0.0)
        reduced = tuple(sorted(chosen)) if chosen else tuple(range(r))
        magnitude = finite.sum(axis=reduced) if r else finite
        if op == "ReduceMean" and r:
            magnitude = magnitude / max(1, int(np.prod([s[a] for a in reduced])))
        rule = ("abs", 1e-6 * max(float(np.max(magnitude, initial=0.0)), 1e-30))
        if op == "ReduceSum" and opset >= 13:
            if axes or rng.random() < 0.5:
                return one(op, [x], initializers=[const("a", axes, T.INT64)], opset=opset,
                           input_names=["x0", "a"], rule=rule, **attrs)
            return one(op, [x], opset=opset, rule=rule, **attrs)
        if axes:
            attrs["axes"] = axes
        return one(op, [x], opset=opset, rule=rule, **attrs)
    return make


def gather_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng, low=1)
    r = len(s)
    axis = int(rng.integers(-r, r))
    d = s[axis]
    if rng.random() < 0.5 or d == 1:
        idx = np.array(int(rng.integers(-d, d)))
        if rng.random() < 0.5:
            idx = idx.reshape([1] * int(rng.integers(1, 3)))
    else:
        step = int(pick(rng, [1, -1, 2, -2, 3]))
        most = (d - 1) // abs(step) + 1
        if most < 2:
            step, most = 1, d
        count = int(rng.integers(2, most + 1))
        span = (count - 1) * abs(step)
        first = int(rng.integers(0, d - span))
        if step < 0:
            first += span
        idx = np.array([first + k * step for k in range(count)])
        idx = np.where(rng.random(idx.shape) < 0.3, idx - d, idx)
    index_elem = pick(rng, [T.INT64, T.INT32])
    return one("Gather", [values(rng, s, elem)], elem, [const("i", idx, index_elem)],
               pick(rng, [1, 11, 13]), input_names=["x0", "i"], axis=axis)


def slice_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng, low=1)
    r = len(s)
    axes = [int(a) for a in rng.permutation(r)[:int(rng.integers(1, r + 1))]]
    starts, ends, steps = [], [], []
    big = [2 ** 62, -(2 ** 62), 2 ** 63 - 1, -(2 ** 63), 100, -100]
    for a in axes:
        d = s[a]
        step = int(pick(rng, [1, 1, 2, 3, -1, -2]))
        start = int(rng.integers(-d, d + 1)) if rng.random() < 0.7 else int(pick(rng, big))
        end = int(rng.integers(-d - 1, d + 2)) if rng.random() < 0.7 else int(pick(rng, big))
        # An empty result leaves the node to a sub-model: take the whole axis.
        if len(range(*slice(start, end, step).indices(d))) == 0:
            start, end = (0, d) if step > 0 else (-1, -(2 ** 63))
        starts.append(start)
        ends.append(end)
        steps.append(step)
    axes = [a - r if rng.random() < 0.5 else a for a in axes]
    names = ["x0", "st", "en", "ax", "sp"]
    arrays = [starts, ends, axes, steps]
    if all(st == 1 for st in steps) and rng.random() < 0.5:
        names, arrays = names[:4], arrays[:3]
        if rng.random() < 0.5 and axes == list(range(len(axes))):
            names, arrays = names[:3], arrays[:2]
    index_elem = pick(rng, [T.INT64, T.INT64, T.INT32])
    if index_elem == T.INT32:
        arrays = [np.clip(a, -2 ** 31, 2 ** 31 - 1) for a in arrays]
    inits = [const(n, a, index_elem) for n, a in zip(names[1:], arrays)]
    return one("Slice", [values(rng, s, elem)], elem, inits, pick(rng, [10, 11, 13]),
               input_names=names)


def pad_family(rng):
    elem = pick(rng, [t for t in CARRIED if t != T.BOOL])
    s = shape(rng, low=1, high=4, limit=300)
    r = len(s)
    pads = [int(rng.integers(0, 3)) for _ in range(2 * r)]
    x = values(rng, s, elem)
    opset = pick(rng, [2, 11, 13])
    if opset < 11 and elem == F:
        attrs = {"value": 0.0} if rng.random() < 0.5 else {}
        if rng.random() < 0.3:
            attrs["mode"] = "constant"
        return one("Pad", [x], opset=opset, pads=pads, **attrs)
    names, inits = ["x0", "p"], [const("p", pads, T.INT64)]
    if rng.random() < 0.5:
        names.append("v")
        inits.append(const("v", -np.inf if elem == F and rng.random() < 0.5 else 0, elem))
    return one("Pad", [x], elem, inits, max(opset, 11), input_names=names)


def split_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng, low=1)
    r = len(s)
    axis = int(rng.integers(-r, r))
    d = s[axis]
    parts = int(rng.integers(1, min(d, 3) + 1))
    opset = pick(rng, [2, 11, 13])
    x = values(rng, s, elem)
    outs = [(f"y{i}", elem) for i in range(parts)]
    if d % parts == 0 and rng.random() < 0.5:
        return one("Split", [x], opset=opset, outputs=outs, axis=axis)
    cuts = sorted(int(c) for c in rng.choice(np.arange(1, d), parts - 1, replace=False))
    sizes = [b - a for a, b in zip([0] + cuts, cuts + [d])]
    if opset < 13:
        return one("Split", [x], opset=opset, outputs=outs, split=sizes, axis=axis)
    return one("Split", [x], initializers=[const("sp", sizes, T.INT64)], opset=13, outputs=outs,
               input_names=["x0", "sp"], axis=axis)


def expand_family(rng):
    elem = pick(rng, CARRIED)
    out = shape(rng)
    s = broadcast_from(rng, out)
    lead = len(out) - len(s)
    target = [1 if (i >= lead and rng.random() < 0.2) else d for i, d in enumerate(out)]
    return one("Expand", [values(rng, s, elem)], elem, [const("s", target, T.INT64)],
               pick(rng, [8, 13]), input_names=["x0", "s"])


def tile_family(rng):
    elem = pick(rng, CARRIED)
    s = shape(rng, low=1, limit=100)
    repeats = [int(rng.integers(1, 4)) for _ in s]
    return one("Tile", [values(rng, s, elem)], elem, [const("r", repeats, T.INT64)],
               pick(rng, [6, 13]), input_names=["x0", "r"])


def depth_space_family(rng):
    # ONNX Runtime's kernels take FLOAT and the 8-bit types.
    elem = pick(rng, [F, T.UINT8, T.INT8])
    b = int(rng.integers(1, 4))
    if rng.random() < 0.5:
        s = [int(rng.integers(1, 3)), b * b * int(rng.integers(1, 4)), int(rng.integers(1, 4)),
             int(rng.integers(1, 4))]
        attrs = {"blocksize": b}
        # ONNX Runtime's DepthToSpace-1 takes FLOAT alone.
        opset = pick(rng, [1, 11, 13]) if elem == F else pick(rng, [11, 13])
        if opset >= 11 and rng.random() < 0.7:
            attrs["mode"] = pick(rng, ["DCR", "CRD"])
        return one("DepthToSpace", [values(rng, s, elem)], elem, opset=opset, **attrs)
    s = [int(rng.integers(1, 3)), int(rng.integers(1, 4)), b * int(rng.integers(1, 4)),
         b * int(rng.integers(1, 4))]
    return one("SpaceToDepth", [values(rng, s, elem)], elem, opset=pick(rng, [1, 13]),
               blocksize=b)


def argmax_family(rng):
    elem = pick(rng, [F, T.INT8])
    s = shape(rng, low=1)
    r = len(s)
    x = values(rng, s, elem, specials=0.1)
    if elem == F:
        # Whole numbers, so that ties occur; NaN stays out (ONNX leaves its
        # place undefined).
        x = np.round(x)
        x[np.isnan(x)] = 0
    attrs = {}
    if rng.random() < 0.8:
        attrs["axis"] = int(rng.integers(-r, r))
    if rng.random() < 0.6:
        attrs["keepdims"] = int(rng.integers(0, 2))
    opset = pick(rng, [1, 11, 12, 13])
    if opset >= 12 and rng.random() < 0.6:
        attrs["select_last_index"] = int(rng.integers(0, 2))
    return one("ArgMax", [x], T.INT64, opset=opset, **attrs)


def cast_family(rng):
    s = shape(rng)
    if rng.random() < 0.5:
        return one("Cast", [values(rng, s, T.INT8)], T.INT32, opset=pick(rng, [6, 13]),
                   to=T.INT32)
    elem = pick(rng, CARRIED)
    return one("Cast", [values(rng, s, elem)], elem, opset=pick(rng, [6, 13]), to=elem)


def resize_family(rng):
    linear = rng.random() < 0.5
    # The kind copies FLOAT and the 8-bit types (the others stay in a
    # sub-model).
    elem = F if linear else pick(rng, [F, T.UINT8, T.INT8])
    s = shape(rng, rank=4, limit=200)
    # Binary fractions: the kind maps output positions in double precision,
    # ONNX Runtime in float, so an inexact scale may put a coordinate within
    # float rounding of a position on the other side of it.
    factors = [0.5, 0.75, 1.0, 1.0, 1.5, 2.0, 3.0, 1.25, 0.25]
    scales = [1.0, 1.0] if linear else [float(pick(rng, [1.0, 1.0, 2.0, 0.5])) for _ in range(2)]
    scales += [float(pick(rng, factors)) for _ in range(2)]
    scales = [sc if int(np.floor(d * sc)) >= 1 else 1.0 for d, sc in zip(s, scales)]
    attrs = {"mode": "linear" if linear else "nearest",
             "coordinate_transformation_mode": pick(
                 rng, ["half_pixel", "pytorch_half_pixel", "align_corners", "asymmetric"])}
    if not linear:
        attrs["nearest_mode"] = pick(rng, ["round_prefer_floor", "round_prefer_ceil", "floor",
                                           "ceil"])
    opset = pick(rng, [11, 13])
    # Opset 11 wants its roi, and its scales before sizes, given (empty).
    none = "none" if opset == 11 else ""
    inits = [const("none", np.zeros(0, np.float32), F)] if opset == 11 else []
    sizes = [int(np.floor(d * sc)) for d, sc in zip(s, scales)]
    binary = all(fractions.Fraction(n, d).denominator & (fractions.Fraction(n, d).denominator - 1)
                 == 0 for n, d in zip(sizes, s))
    if rng.random() < 0.5 or not binary:
        names, inits = ["x0", none, "sc"], inits + [const("sc", scales, F)]
    else:
        names, inits = ["x0", none, none, "sz"], inits + [const("sz", sizes, T.INT64)]
    rule = ("rel", 1e-5) if linear else "exact"
    x = values(rng, s, elem)
    if linear:
        # The kind weighs an integer coordinate k between k - 1 and k (weight
        # 0 on k - 1, by its definition): an infinity or NaN there spreads.
        x[~np.isfinite(x)] = 1.0
    return one("Resize", [x], elem, inits, opset, rule=rule, input_names=names, **attrs)


def dequantize_family(rng):
    elem = pick(rng, [T.UINT8, T.INT8])
    info = np.iinfo(NUMPY[elem])
    q = np.asarray(rng.integers(info.min, info.max, shape(rng), endpoint=True), NUMPY[elem])
    inits = [const("s", pick(rng, [0.05, 0.0371, 1.0, 3.5, 1e-3, 0.25]), F)]
    names = ["x0", "s"]
    if rng.random() < 0.7:
        names.append("z")
        inits.append(const("z", int(rng.integers(info.min, info.max, endpoint=True)), elem))
    return one("DequantizeLinear", [q], F, inits, pick(rng, [10, 13]), input_names=names)


def qlinear_family(op):
    def make(rng):
        elem = pick(rng, [T.UINT8, T.INT8])
        dtype = NUMPY[elem]
        info = np.iinfo(dtype)
        z = [int(rng.integers(info.min, info.max, endpoint=True)) for _ in range(3)]
        scales = [pick(rng, [0.05, 0.02, 0.01, 0.1]), pick(rng, [0.02, 0.01, 0.05]),
                  pick(rng, [0.25, 0.5, 0.3, 1.0])]
        attrs = {}
        if op == "QLinearMatMul":
            k, n = int(rng.integers(1, 17)), int(rng.integers(1, 9))
            a_shape = [int(pick(rng, [1, 2, 4, 8]))] + shape(rng, high=2, limit=8) + [k]
            b_shape = [k, n]
        else:
            group = int(pick(rng, [1, 1, 2]))
            cin, cout = group * int(rng.integers(1, 3)), group * int(rng.integers(1, 4))
            kernel = [int(rng.integers(1, 4)) for _ in range(2)]
            a_shape = [int(rng.integers(1, 3)), cin] + [int(rng.integers(k, k + 6)) for k in kernel]
            b_shape = [cout, cin // group] + kernel
            if group > 1:
                attrs["group"] = group
            if rng.random() < 0.6:
                attrs["pads"] = [int(rng.integers(0, k)) for k in kernel + kernel]
            if rng.random() < 0.5:
                attrs["strides"] = [int(rng.integers(1, 3)) for _ in range(2)]
        a = np.asarray(rng.integers(info.min, info.max, a_shape, endpoint=True), dtype)
        b = np.asarray(rng.integers(info.min, info.max, b_shape, endpoint=True), dtype)
        inits = [const("sa", scales[0], F), const("za", z[0], elem), const("b", b, elem),
                 const("sb", scales[1], F), const("zb", z[1], elem), const("sy", scales[2], F),
                 const("zy", z[2], elem)]
        names = ["x0", "sa", "za", "b", "sb", "zb", "sy", "zy"]
        if op == "QLinearConv" and rng.random() < 0.6:
            inits.append(const("bias", rng.integers(-2000, 2000, [b_shape[0]]), T.INT32))
            names.append("bias")
        return one(op, [a], elem, inits, pick(rng, [10, 13]), rule=("codes", 1),
                   input_names=names, **attrs)
    return make


FAMILIES = {
    **{op.lower(): binary_family(op) for op in ["Add", "Sub", "Mul", "Div"]},
    "sum": sum_family,
    "pow": pow_family,
    **{op.lower(): unary_family(op) for op in UNARY},
    "clip": clip_family,
    "softmax": softmax_family,
    "matmul": matmul_family,
    "gemm": gemm_family,
    "conv": conv_family,
    "maxpool": pool_family("MaxPool"),
    "averagepool": pool_family("AveragePool"),
    "transpose": transpose_family,
    "reshape-flatten-squeeze": reshape_family,
    "concat": concat_family,
    "batchnormalization": batch_norm_family,
    "layernormalization": layer_norm_family,
    "reducemean": reduce_family("ReduceMean"),
    "reducesum": reduce_family("ReduceSum"),
    "gather": gather_family,
    "slice": slice_family,
    "pad": pad_family,
    "split": split_family,
    "expand": expand_family,
    "tile": tile_family,
    "depth-space": depth_space_family,
    "argmax": argmax_family,
    "cast": cast_family,
    "resize": resize_family,
    "dequantizelinear": dequantize_family,
    "qlinearmatmul": qlinear_family("QLinearMatMul"),
    "qlinearconv": qlinear_family("QLinearConv"),
}


# --- Comparison ----------------------------------------------------------------------------------

def ordered(x):
    """float32 bits as integers ordered the way the floats are."""
    i = x.view(np.int32).astype(np.int64)
    return np.where(i < 0, -(i & 0x7FFFFFFF), i)


def differs(got, want, rule):
    """The elements where `got` is not `want` by the rule."""
    if want.dtype != np.float32:
        if rule != "exact" and rule[0] == "codes":
            return np.abs(got.astype(np.int64) - want.astype(np.int64)) > rule[1]
        return got != want
    with np.errstate(all="ignore"):
        g, w = got.astype(np.float64), want.astype(np.float64)
        nan_g, nan_w = np.isnan(g), np.isnan(w)
        # NaN matches NaN whatever its sign and payload; infinities and the
        # sign of zero count.
        bad = nan_g != nan_w
        both = ~nan_g & ~nan_w
        if rule == "exact":
            return bad | (both & (got.view(np.int32) != want.view(np.int32)))
        inf = np.isinf(g) | np.isinf(w)
        bad |= both & inf & (g != w)
        fin = both & ~inf
        kind, bound = rule[0], rule[1]
        if kind in ("ulp", "ulp_or_abs"):
            far = np.abs(ordered(got) - ordered(want)) > bound
            if kind == "ulp_or_abs":
                far &= np.abs(g - w) > rule[2]
            return bad | (fin & far)
        if kind == "abs":
            return bad | (fin & (np.abs(g - w) > bound))
        finite = np.abs(w[np.isfinite(w)])
        scale = max(float(finite.max()) if finite.size else 0.0, 1e-30)
        return bad | (fin & (np.abs(g - w) > bound * scale))


def mismatch(got, want, rule, reference=None):
    """Why `got` is not `want` by the rule (nor the exact `reference`, when
    given, rounded to float32), or None."""
    if got.dtype != want.dtype or got.shape != want.shape:
        return f"got {got.dtype}{list(got.shape)}, expected {want.dtype}{list(want.shape)}"
    bad = differs(got, want, rule)
    if reference is not None and bad.any():
        with np.errstate(all="ignore"):
            exact = np.asarray(reference, np.float64).astype(np.float32).reshape(want.shape)
        bad &= differs(got, exact, rule)
    if not bad.any():
        return None
    at = tuple(int(i) for i in np.argwhere(bad)[0])
    return (f"{int(bad.sum())} of {bad.size} elements differ, first at {list(at)}: got "
            f"{got[at]!r}, expected {want[at]!r}")


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


def check(runtime, case):
    """What differs between the native run and ONNX Runtime's, or None."""
    session = reference_session(case.model)
    names = [i.name for i in session.get_inputs()]
    feeds = [case.feeds[n] for n in names]
    want = session.run(None, dict(zip(names, feeds)))
    try:
        runner = runtime.create_runner(case.model)
    except Exception as e:  # noqa: BLE001 (a refusal is what the case found)
        return f"refused: {e}"
    try:
        log = newest_log()
        if "1 of 1 nodes placed natively, 0 sub-model(s)" not in log:
            return f"not placed natively: {log.strip()}"
        got = runner.run(feeds)
    except Exception as e:  # noqa: BLE001
        return f"failed: {e}"
    finally:
        runner.close()
    if len(got) != len(want):
        return f"{len(got)} outputs, expected {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        reference = case.reference[i] if case.reference else None
        why = mismatch(np.asarray(g), w, case.rule, reference)
        if why:
            return f"output {i}: {why}"
    return None


def case_seeds(family):
    if ONLY:
        name, _, seed = ONLY.partition(":")
        return [int(seed)] if name == family else []
    base = zlib.crc32(family.encode()) ^ SEED
    return [base * 1000 + k for k in range(CASES)]


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_each_natively_placed_operator_computes_what_onnx_runtime_does(runtime, monkeypatch,
                                                                     family):
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", "native")
    failures = []
    for seed in case_seeds(family):
        case = FAMILIES[family](np.random.default_rng(seed))
        why = check(runtime, case)
        if why:
            failures.append(f"{family}:{seed}: {case.what}\n    {why}")
    assert not failures, "\n".join(failures)
