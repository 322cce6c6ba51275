"""Sizes the compiler gives operators the ONNX library it infers with sizes
wrongly, not at all, or by an older definition than the model's: STFT
(whose library rule counted frames wrongly for a onesided transform, so the
compiled program held more bytes than the run returned), a ceil_mode
pooling's last window, Einsum, OneHot and MaxUnpool, and models of operator
sets later than the library knows, served where their operators read as the
library defines them and refused, naming the operator and the form, where a
later set added a form the library would size otherwise; and sizes a model
declares for its inner tensors and outputs that its inputs contradict."""
import numpy as np
import onnx
import pytest
from onnx import TensorProto as T, helper

from conftest import reference_session

pytestmark = pytest.mark.timeout(120)


def model(nodes, inputs, initializers=(), opset=17, outputs=("y",)):
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(o, T.FLOAT, None) for o in outputs],
                              initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    return m.SerializeToString()


def ints(name, values, shape=None):
    return helper.make_tensor(name, T.INT64, [len(values)] if shape is None else shape, values)


def stft(samples, step, frame, onesided, rank=3, frame_length=True, then_mul=False):
    """An STFT of a [1, samples(, 1)] signal with a Hann window of `frame`
    samples, the frame length also given as input 4 or not; with `then_mul`
    its result is doubled by a Mul the runtime computes itself."""
    inputs = ["x", "step", "window"] + (["length"] if frame_length else [])
    inits = [ints("step", [step], []),
             helper.make_tensor("window", T.FLOAT, [frame], np.hanning(frame).astype(np.float32))]
    if frame_length:
        inits.append(ints("length", [frame], []))
    nodes = [helper.make_node("STFT", inputs, ["s" if then_mul else "y"], onesided=onesided)]
    if then_mul:
        inits.append(helper.make_tensor("two", T.FLOAT, [], [2.0]))
        nodes.append(helper.make_node("Mul", ["s", "two"], ["y"]))
    shape = [1, samples, 1][:rank]
    return model(nodes, [("x", T.FLOAT, shape)], inits)


def op(name, inputs, shape, initializers=(), opset=18, outputs=("y",), elem=T.FLOAT, **attrs):
    return model([helper.make_node(name, ["x"] + inputs, list(outputs), **attrs)],
                 [("x", elem, shape)], initializers, opset, outputs)


def declared(inner, out):
    """Relu then Neg of a [2, 3] input, with the sizes the model declares
    for the Relu's result (`inner`) and for its output (`out`), as an export
    keeps them after its input was resized."""
    graph = helper.make_graph(
        [helper.make_node("Relu", ["x"], ["a"]), helper.make_node("Neg", ["a"], ["y"])], "g",
        [helper.make_tensor_value_info("x", T.FLOAT, [2, 3])],
        [helper.make_tensor_value_info("y", T.FLOAT, out)],
        value_info=[helper.make_tensor_value_info("a", T.FLOAT, inner)] if inner else [])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m.SerializeToString()


# (what, model, the output shapes ONNX Runtime gives)
SERVED = [
    # Declared sizes the inputs contradict give way to the inferred ones, as
    # in ONNX Runtime: they were refused with the library's message
    # ("Inferred shape and existing shape differ in dimension 0: (2) vs (5)").
    ("declared inner sizes of another input", declared([5, 5], [2, 3]), [(2, 3)]),
    ("declared inner rank of another input", declared([6], None), [(2, 3)]),
    ("declared output sizes of another input", declared(None, [1, 3]), [(2, 3)]),
    # Onesided: the library counted (samples - bins) / step + 1 frames, one
    # or more too many (a 40,220-sample signal every 5 in frames of 20: 8,042
    # for ONNX Runtime's 8,041, as in a speech decoder's STFT).
    ("stft onesided", stft(64, 4, 16, onesided=1), [(1, 13, 9, 2)]),
    ("stft onesided, uneven tail", stft(67, 4, 16, onesided=1), [(1, 13, 9, 2)]),
    ("stft onesided, window only", stft(64, 4, 16, onesided=1, frame_length=False),
     [(1, 13, 9, 2)]),
    ("stft onesided, rank-2 signal", stft(40220, 5, 20, onesided=1, rank=2), [(1, 8041, 11, 2)]),
    ("stft onesided, then a native Mul", stft(64, 4, 16, onesided=1, then_mul=True),
     [(1, 13, 9, 2)]),
    ("stft two-sided", stft(64, 4, 16, onesided=0, then_mul=True), [(1, 13, 16, 2)]),
    # A ceil_mode pooling's last window would start in the trailing padding:
    # ONNX Runtime takes none there, the library counted one (4 x 4 for 3 x 3).
    ("max pool ceil_mode, window in the padding",
     op("MaxPool", [], [1, 2, 5, 5], opset=17, kernel_shape=[2, 2], strides=[2, 2],
        pads=[1, 1, 1, 1], ceil_mode=1), [(1, 2, 3, 3)]),
    ("average pool ceil_mode 1-D, window in the padding",
     op("AveragePool", [], [1, 2, 7], opset=17, kernel_shape=[3], strides=[3], pads=[2, 1],
        ceil_mode=1), [(1, 2, 3)]),
    ("max pool ceil_mode, last window inside",
     op("MaxPool", [], [1, 1, 6, 6], opset=17, kernel_shape=[3, 3], strides=[2, 2], ceil_mode=1),
     [(1, 1, 3, 3)]),
    # Sizes the library left unknown, refused as if they followed from values
    # known only at run time.
    ("einsum transpose", op("Einsum", [], [2, 3, 4], opset=17, equation="bij->bji"),
     [(2, 4, 3)]),
    ("einsum ellipsis", op("Einsum", [], [2, 3, 4], opset=17, equation="...ij->...ji"),
     [(2, 4, 3)]),
    ("einsum of two, implicit output",
     op("Einsum", ["w"], [2, 3], [helper.make_tensor("w", T.FLOAT, [3, 5], [0.5] * 15)],
        opset=17, equation="ij,jk"), [(2, 5)]),
    ("einsum sum to a scalar", op("Einsum", [], [3, 3], opset=17, equation="ii->"), [()]),
    ("one-hot, depth last", op("OneHot", ["depth", "values"], [3, 2],
                               [ints("depth", [5], []),
                                helper.make_tensor("values", T.FLOAT, [2], [0.0, 1.0])],
                               opset=17, elem=T.INT64), [(3, 2, 5)]),
    ("one-hot, float depth first", op("OneHot", ["depth", "values"], [3, 2],
                                      [helper.make_tensor("depth", T.FLOAT, [1], [4.0]),
                                       helper.make_tensor("values", T.FLOAT, [2], [-1.0, 2.0])],
                                      opset=17, axis=0), [(4, 3, 2)]),
    ("max unpool to its output_shape",
     model([helper.make_node("MaxPool", ["x"], ["p", "i"], kernel_shape=[2, 2], strides=[2, 2]),
            helper.make_node("Shape", ["x"], ["s"]),
            helper.make_node("MaxUnpool", ["p", "i", "s"], ["y"], kernel_shape=[2, 2],
                             strides=[2, 2])],
           [("x", T.FLOAT, [1, 2, 5, 5])]), [(1, 2, 5, 5)]),
    # Later operator sets whose nodes read as the library defines them.
    ("split of set 18 into equal parts",
     op("Split", [], [2, 6], axis=1, num_outputs=3, outputs=("a", "b", "c")),
     [(2, 2), (2, 2), (2, 2)]),
    ("pad of set 18 without axes", op("Pad", ["p"], [2, 3], [ints("p", [0, 1, 0, 2])]),
     [(2, 6)]),
    ("reduce-mean of set 18, axes as input",
     op("ReduceMean", ["axes"], [2, 3, 4], [ints("axes", [1])], keepdims=1), [(2, 1, 4)]),
    ("average pool of set 19 undilated",
     op("AveragePool", [], [1, 1, 6, 6], opset=19, kernel_shape=[3, 3]), [(1, 1, 4, 4)]),
    ("add of set 20", model([helper.make_node("Add", ["x", "x"], ["y"])],
                            [("x", T.FLOAT, [2, 3])], opset=20), [(2, 3)]),
]


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


@pytest.mark.parametrize("name,m,shapes", SERVED, ids=[s[0] for s in SERVED])
def test_served_sizes_are_those_onnx_runtime_gives(runtime, name, m, shapes):
    session = reference_session(m)
    shape = session.get_inputs()[0].shape
    x = np.random.default_rng(len(name)).standard_normal(shape).astype(np.float32)
    if "one-hot" in name:  # indices, some negative (counted from the end)
        dtype = np.int64 if session.get_inputs()[0].type == "tensor(int64)" else np.float32
        x = np.round(x * 2).astype(dtype)
    expected = session.run(None, {"x": x})
    assert [e.shape for e in expected] == shapes
    runner = runtime.create_runner(m)
    try:
        assert [tuple(d.shape) for d in runner.model.outputs()] == shapes
        got = runner.run([x])
    finally:
        runner.close()
    for g, e in zip(got, expected):
        assert g.shape == e.shape and g.tobytes() == e.tobytes()


LATER = "the compiler's ONNX library, which knows the operator sets up to 17"

# (what, model, the refusal's text) for forms later operator sets added,
# which the library read by its older definition: refused with its own
# message for another fault ("Pads has incorrect number of values"), or
# compiled at the wrong size (an AveragePool with dilations to 6 x 6 where
# the run returned 4 x 4, failing there).
REFUSED = [
    ("pad axes", op("Pad", ["p", "", "axes"], [2, 4], [ints("p", [1, 2]), ints("axes", [1])]),
     f"axes (input 4) of Pad, added in operator set 18, is beyond {LATER}"),
    ("resize axes", op("Resize", ["", "scales"], [1, 1, 2, 2],
                       [helper.make_tensor("scales", T.FLOAT, [2], [2.0, 2.0])], axes=[2, 3]),
     f"the attribute axes of Resize, added in operator set 18, is beyond {LATER}"),
    ("resize aspect ratio", op("Resize", ["", "", "sizes"], [1, 1, 4, 6],
                               [ints("sizes", [1, 1, 8, 8])],
                               keep_aspect_ratio_policy="not_larger"),
     'a keep_aspect_ratio_policy other than "stretch" of Resize, added in operator set 18'),
    ("split unequal", op("Split", [], [2, 5], axis=1, num_outputs=2, outputs=("a", "b")),
     "num_outputs parts of unequal or unknown size of Split, added in operator set 18"),
    ("lp-pool dilations", op("LpPool", [], [1, 1, 8, 8], kernel_shape=[3, 3], dilations=[2, 2]),
     "dilations of LpPool, added in operator set 18"),
    ("average-pool dilations", op("AveragePool", [], [1, 1, 8, 8], opset=19, kernel_shape=[3, 3],
                                  dilations=[2, 2]),
     f"dilations of AveragePool, added in operator set 19, is beyond {LATER}"),
    ("dft axis", op("DFT", ["", "axis"], [1, 8, 4, 1], [ints("axis", [2], [])], opset=20,
                    onesided=1),
     "a onesided transform along an axis other than 1 of a rank-3 input of DFT, added in "
     "operator set 20"),
    ("reduce-max of bools", model([helper.make_node("Cast", ["x"], ["b"], to=T.BOOL),
                                   helper.make_node("ReduceMax", ["b"], ["m"], keepdims=0),
                                   helper.make_node("Cast", ["m"], ["y"], to=T.FLOAT)],
                                  [("x", T.FLOAT, [2, 3])], opset=20),
     "a BOOL input of ReduceMax, added in operator set 20"),
    ("set 29", op("Relu", [], [2, 3], opset=29),
     "model 0 imports ONNX operator set 29; the compiler reads models of operator sets up to 28"),
]


def untyped(m):
    """The model with its output declared without a type."""
    proto = onnx.load_from_string(m)
    proto.graph.output[0].ClearField("type")
    return proto.SerializeToString()


REFUSED += [
    # An operator the library does not know, whose output the model declares
    # without a type: named as when the output has a type (before: "is no
    # typed value, not a tensor" alone).
    (f"untyped output of {name}", untyped(op(name, inputs, [2, 3], inits, opset=opset)),
     f'output "y" of model 0 is no typed value, not a tensor (it follows from the {name} node of '
     f'domain "" writing "y", an operator whose output sizes the compiler does not know)')
    for name, inputs, inits, opset in [
        ("CenterCropPad", ["shape"], [ints("shape", [1, 2])], 18), ("Gelu", [], [], 20)]
]


@pytest.mark.parametrize("name,m,reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_refusals_name_the_operator_and_the_form(native, runtime, name, m, reason):
    with pytest.raises(native.OskavelRuntimeError) as e:
        runtime.create_runner(m)
    assert "Compilation error: Invalid model: " in str(e.value)
    assert reason in str(e.value)
