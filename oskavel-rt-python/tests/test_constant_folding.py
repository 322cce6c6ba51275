"""Models whose sizes are computed from their input sizes (a Shape, Gather,
Concat chain into a Reshape, a Slice, an Expand, as exporters write them):
the stand-in compiler folds those computations into constants, so they
compile with fixed sizes and give ONNX Runtime's results bit for bit; a size
that depends on values known only at run time is refused, naming the node."""
import numpy as np
import pytest
from onnx import TensorProto as T, helper

from conftest import newest_log, reference_session

pytestmark = pytest.mark.timeout(120)

F, I64 = T.FLOAT, T.INT64


def model(nodes, inputs, initializers=(), opset=13, out=None, tables=()):
    """The small constants as Constant nodes and the `tables` as
    initialisers, as exporters write them."""
    constants = [helper.make_node("Constant", [], [t.name], value=t) for t in initializers]
    # The output's element type is the first input's unless `out` says.
    graph = helper.make_graph(constants + nodes, "g",
                              [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info("y", out or inputs[0][1], None)],
                              initializer=list(tables))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    return m.SerializeToString()


def ints(name, values, shape=None):
    values = np.asarray(values, np.int64)
    return helper.make_tensor(name, I64, list(values.shape) if shape is None else shape,
                              values.flatten().tolist())


def node(op, inputs, output, **attrs):
    return helper.make_node(op, inputs, [output], **attrs)


def one(name, value, elem):
    return helper.make_tensor(name, elem, [1], [value])


# The size of dimension `axis` of x as a one-element vector.
def size_of(axis, out, x="x"):
    return [node("Shape", [x], f"{out}_shape"), node("Gather", [f"{out}_shape", f"{out}_at"], f"{out}_n",
                                                      axis=0),
            node("Unsqueeze", [f"{out}_n", "zero"], out)]


def size_inits(out, axis):
    return [helper.make_tensor(f"{out}_at", I64, [], [axis])]


ZERO = ints("zero", [0])

CASES = [
    # The position ids of a text encoder: a slice of a constant table as
    # long as the sequence (its end is the input's size), at opset 11 (where
    # shape inference leaves the slice's sizes open).
    ("sliced-table", model(
        [node("Shape", ["ids"], "s"), node("Gather", ["s", "at"], "n", axis=0),
         node("Unsqueeze", ["n"], "end", axes=[0]),
         node("Slice", ["table", "zero", "end", "one", "one"], "positions"),
         node("Gather", ["embeddings", "positions"], "e", axis=0),
         node("Relu", ["e"], "y")],
        [("ids", I64, [2, 5])],
        [helper.make_tensor("at", I64, [], [1]), ZERO, ints("one", [1])], opset=11, out=F,
        tables=[ints("table", np.arange(16)[::-1], [1, 16]),
                helper.make_tensor("embeddings", F, [16, 3], np.linspace(-4, 4, 48).tolist())]),
     [I64]),
    # A reshape to sizes gathered from the input's (the attention heads of a
    # text encoder), at opset 11.
    ("reshape-opset-11", model(
        [node("Shape", ["x"], "s"), node("Gather", ["s", "at"], "n", axis=0),
         node("Unsqueeze", ["n"], "b", axes=[0]), node("Concat", ["b", "heads", "minus"], "shape",
                                                      axis=0),
         node("Reshape", ["x", "shape"], "r"), node("Transpose", ["r"], "t", perm=[1, 0, 2]),
         node("Relu", ["t"], "y")],
        [("x", F, [3, 8])],
        [helper.make_tensor("at", I64, [], [0]), ints("heads", [2]), ints("minus", [-1])],
        opset=11), [F]),
    # A reshape to the first size and -1.
    ("reshape-to-computed", model(
        size_of(0, "b") +
        [node("Concat", ["b", "minus"], "shape", axis=0), node("Reshape", ["x", "shape"], "r"),
         node("Relu", ["r"], "y")],
        [("x", F, [2, 3, 4])], size_inits("b", 0) + [ZERO, ints("minus", [-1])]), [F]),
    # Shape's start and end, the last size halved (integer division).
    ("shape-part-halved", model(
        [node("Shape", ["x"], "s", start=-2), node("Div", ["s", "two"], "half"),
         node("Mul", ["half", "two"], "back"), node("Sub", ["back", "s"], "none"),
         node("Add", ["none", "half"], "h"), node("Concat", ["minus", "h"], "shape", axis=0),
         node("Reshape", ["x", "shape"], "y")],
        [("x", F, [2, 3, 6])], [ints("two", [2]), ints("minus", [-1])], opset=15), [F]),
    # A range as long as the sequence, cast to float and added.
    ("range-cast-added", model(
        [node("Shape", ["x"], "s"), node("Gather", ["s", "last"], "n", axis=0),
         node("Range", ["first", "n", "step"], "r"), node("Cast", ["r"], "rf", to=F),
         node("Add", ["x", "rf"], "y")],
        [("x", F, [3, 7])],
        [helper.make_tensor("last", I64, [], [-1]), helper.make_tensor("first", I64, [], [0]),
         helper.make_tensor("step", I64, [], [1])]), [F]),
    # An Expand to a shape made by ConstantOfShape, Equal and Where (the
    # -1 sizes of the shape replaced by 1).
    ("expand-where", model(
        [node("Shape", ["t"], "s"), node("Shape", ["s"], "rank"),
         node("ConstantOfShape", ["rank"], "ones", value=helper.make_tensor("v", I64, [1], [1])),
         node("Mul", ["ones", "minus"], "minuses"), node("Equal", ["s", "minuses"], "unknown"),
         node("Where", ["unknown", "ones", "s"], "shape"), node("Expand", ["x", "shape"], "e"),
         node("Add", ["e", "t"], "y")],
        [("x", F, [3, 1]), ("t", F, [3, 4])], [ints("minus", [-1])]), [F, F]),
    # Sizes through INT32 and back, a negative index, a Squeeze.
    ("int32-negative-index", model(
        [node("Shape", ["x"], "s"), node("Cast", ["s"], "s32", to=T.INT32),
         node("Gather", ["s32", "minus_one"], "last", axis=0),
         node("Cast", ["last"], "last64", to=I64), node("Unsqueeze", ["last64", "zero"], "u"),
         node("Squeeze", ["u", "zero"], "q"), node("Unsqueeze", ["q", "zero"], "end"),
         node("Concat", ["minus", "end"], "shape", axis=0), node("Reshape", ["x", "shape"], "y")],
        [("x", F, [2, 3, 4])],
        [helper.make_tensor("minus_one", I64, [], [-1]), ZERO, ints("minus", [-1])]), [F]),
    # Sizes through a Transpose of a shape matrix (as a speech model's
    # relative-position padding computes them).
    ("transposed-sizes", model(
        [node("Shape", ["x"], "s"), node("Concat", ["s", "s"], "ss", axis=0),
         node("Reshape", ["ss", "rows"], "m"), node("Transpose", ["m"], "t", perm=[1, 0]),
         node("Reshape", ["t", "minus"], "flat"), node("Slice", ["flat", "zero", "three"], "shape"),
         node("Reshape", ["x", "shape"], "y")],
        [("x", F, [2, 3, 2])], [ints("rows", [2, 3]), ints("minus", [-1]), ZERO, ints("three", [3])]),
     [F]),
    # A reversed shape: a Slice with a negative step past the start.
    ("reversed-shape", model(
        [node("Shape", ["x"], "s"), node("Slice", ["s", "minus", "far", "zero", "minus"], "r"),
         node("Reshape", ["x", "r"], "y")],
        [("x", F, [2, 3, 4])], [ints("minus", [-1]), ints("far", [-1000]), ZERO]), [F]),
    # Constants written as plain numbers, as some exporters write them: a
    # Reshape to a `value_ints` shape, an Unsqueeze at `value_ints` axes
    # (both refused before: "no known number of dimensions"), and a
    # `value_float` and `value_floats` factor.
    ("value-ints-reshape", model(
        [helper.make_node("Constant", [], ["shape"], value_ints=[4, -1]),
         node("Reshape", ["x", "shape"], "y")], [("x", F, [2, 3, 2])]), [F]),
    ("value-ints-unsqueeze", model(
        [helper.make_node("Constant", [], ["axes"], value_ints=[0, 3]),
         node("Unsqueeze", ["x", "axes"], "y")], [("x", F, [2, 3])]), [F]),
    ("value-float-factors", model(
        [helper.make_node("Constant", [], ["half"], value_float=0.5),
         helper.make_node("Constant", [], ["row"], value_floats=[1.5, -2.0, 3.25]),
         helper.make_node("Constant", [], ["one"], value_int=1),
         node("Mul", ["x", "half"], "h"), node("Mul", ["h", "row"], "r"),
         node("Unsqueeze", ["r", "one"], "y")], [("x", F, [2, 3])]), [F]),
]


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


def inputs_for(m, types, seed):
    rng = np.random.default_rng(seed)
    session = reference_session(m)
    feeds = []
    for i, elem in zip(session.get_inputs(), types):
        if elem == I64:
            feeds.append(rng.integers(-1000, 1000, i.shape).astype(np.int64))
        else:
            feeds.append(rng.standard_normal(i.shape).astype(np.float32))
    return session, feeds


@pytest.mark.parametrize("name,m,types", CASES, ids=[c[0] for c in CASES])
def test_sizes_computed_from_input_sizes_are_folded(runtime, name, m, types):
    session, feeds = inputs_for(m, types, seed=len(name))
    (expected,) = session.run(None, {i.name: v for i, v in zip(session.get_inputs(), feeds)})
    runner = runtime.create_runner(m)
    try:
        (got,) = runner.run(feeds)
    finally:
        runner.close()
    assert got.dtype == expected.dtype and got.shape == expected.shape, (got, expected)
    assert got.tobytes() == expected.tobytes(), (got, expected)
    # Every tensor had fixed sizes, so the model was placed node by node.
    assert "runs as one sub-model" not in newest_log(), newest_log()


def test_a_size_known_only_at_run_time_is_refused_naming_its_node(native, runtime):
    # The count of non-zero elements sets the reshape's size.
    m = model([node("NonZero", ["x"], "nz"), node("Shape", ["nz"], "s"),
               node("Reshape", ["x", "s"], "y")], [("x", F, [6])])
    with pytest.raises(native.OskavelRuntimeError) as e:
        runtime.create_runner(m)
    assert 'Invalid model: output "y" of model 0 has ' in str(e.value)
    assert str(e.value).endswith(' (it follows from the NonZero node writing "nz", whose output '
                                 'size depends on values known only at run time)'), str(e.value)


def test_an_operator_the_compiler_does_not_know_is_named_with_its_domain(native, runtime):
    # One of ONNX Runtime's own operators, outside the ONNX library's sets.
    graph = helper.make_graph([node("Gelu", ["x"], "m", domain="com.microsoft"),
                               node("Relu", ["m"], "y")], "g",
                              [helper.make_tensor_value_info("x", F, [4])],
                              [helper.make_tensor_value_info("y", F, None)])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13),
                                                helper.make_opsetid("com.microsoft", 1)])
    m.ir_version = 8
    with pytest.raises(native.OskavelRuntimeError) as e:
        runtime.create_runner(m.SerializeToString())
    assert str(e.value).endswith(' (it follows from the Gelu node of domain "com.microsoft" '
                                 'writing "m", an operator whose output sizes the compiler does '
                                 'not know)'), str(e.value)


# Operators whose sizes ONNX's own inference leaves unknown although they
# follow from the input's: the compiler sizes them, the model runs as ONNX
# Runtime runs it.
UNSIZED = [
    ("squeeze-11-without-axes", [node("Squeeze", ["x"], "s"), node("Relu", ["s"], "y")], 11,
     [1, 3, 1, 2]),
    ("squeeze-13-without-axes", [node("Squeeze", ["x"], "s"), node("Relu", ["s"], "y")], 13,
     [1, 3, 1, 2]),
    ("squeeze-11-as-the-output", [node("Squeeze", ["x"], "y")], 11, [2, 1, 3]),
    ("squeeze-11-of-ones", [node("Squeeze", ["x"], "s"), node("Relu", ["s"], "y")], 11, [1, 1]),
    ("transpose-of-a-scalar", [node("Transpose", ["x"], "t"), node("Add", ["t", "t"], "y")], 13,
     []),
    ("squeeze-then-transpose", [node("Squeeze", ["x"], "s"), node("Transpose", ["s"], "t"),
                                node("Neg", ["t"], "y")], 11, [1]),
]


@pytest.mark.parametrize("name,nodes,opset,shape", UNSIZED, ids=[c[0] for c in UNSIZED])
def test_sizes_the_onnx_library_leaves_unknown_are_completed(runtime, name, nodes, opset, shape):
    m = model(nodes, [("x", F, shape)], opset=opset)
    session, feeds = inputs_for(m, [F], seed=len(name))
    (expected,) = session.run(None, {"x": feeds[0]})
    runner = runtime.create_runner(m)
    try:
        (got,) = runner.run(feeds)
    finally:
        runner.close()
    assert got.shape == expected.shape and got.tobytes() == expected.tobytes(), (got, expected)


I32 = T.INT32
LOWEST = {I32: np.iinfo(np.int32).min, I64: np.iinfo(np.int64).min}


def scalar(name, elem, value):
    return helper.make_tensor(name, elem, [1], [value])


# Integer divisions ONNX Runtime's Div would trap on (the process killed by
# SIGFPE): constant operands, fed ones, both; and beside them what it
# computes or reports itself (a Mod, a division by 0). Each case: the model's
# operation and operands, its feeds and what the child prints.
REFUSED = "refused: runtime error: Compilation error: Invalid model: "
# ONNX Runtime's own error text follows.
FAILED_RUN = "refused: runtime error: Fail to execute device operation: "
BY_MINUS_ONE = (REFUSED + 'Div "y" of model 0 ({}) divides by -1, which has no result for the '
                "lowest value (a constant dividend holding it, or one known only at run time)")
AT_RUN_TIME = (REFUSED + 'Div "y" of model 0 ({}) divides by a value known only at run time; the '
               "lowest value divided by -1 has no result, and only constant divisors without -1 "
               "are served")
DIVISIONS = [
    ("int64-lowest-by-minus-one-constants", I64, "Div", ["low", "m1"], {}, BY_MINUS_ONE),
    ("int32-lowest-by-minus-one-constants", I32, "Div", ["low", "m1"], {}, BY_MINUS_ONE),
    ("int64-fed-by-constant-minus-one", I64, "Div", ["x", "m1"], {"x": "lowest"}, BY_MINUS_ONE),
    ("int32-fed-by-fed", I32, "Div", ["x", "d"], {"x": "lowest", "d": -1}, AT_RUN_TIME),
    ("int64-constant-by-fed", I64, "Div", ["low", "d"], {"d": -1}, AT_RUN_TIME),
    ("int64-fed-by-constant-seven", I64, "Div", ["x", "seven"], {"x": -50}, "ran [-7]"),
    ("int32-mod-lowest-by-fed", I32, "Mod", ["x", "d"], {"x": "lowest", "d": -1}, "ran [0]"),
    ("int64-mod-fed-by-constant-zero", I64, "Mod", ["x", "zero_d"], {"x": 7}, FAILED_RUN),
]


@pytest.mark.parametrize("name,elem,op,operands,feeds,outcome", DIVISIONS,
                         ids=[c[0] for c in DIVISIONS])
def test_an_integer_division_without_a_result_is_refused_not_trapped(tmp_path, name, elem, op,
                                                                     operands, feeds, outcome):
    from conftest import run_python

    fed = [(f, elem, [1]) for f in operands if f in feeds]
    constants = [helper.make_node("Constant", [], [c], value=scalar(c, elem, v))
                 for c, v in [("low", int(LOWEST[elem])), ("m1", -1), ("zero_d", 0), ("seven", 7)]]
    graph = helper.make_graph(constants + [node(op, operands, "y")], "g",
                              [helper.make_tensor_value_info(*f) for f in fed],
                              [helper.make_tensor_value_info("y", elem, [1])])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    path = tmp_path / "m.onnx"
    path.write_bytes(m.SerializeToString())
    dtype = {I32: "np.int32", I64: "np.int64"}[elem]
    values = [int(LOWEST[elem]) if feeds[f] == "lowest" else feeds[f] for f, _, _ in fed]
    # A child, since the division the fault reached killed its process.
    r = run_python(f"""
import numpy as np
import oskavel.native_runtime as n
with n.sync.Runtime() as rt:
    try:
        runner = rt.create_runner({str(path)!r})
        (y,) = runner.run([np.array([v], {dtype}) for v in {values!r}])
        print("ran", y.tolist())
    except n.OskavelRuntimeError as e:
        print("refused:", e)
""")
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr)
    want = outcome.format(T.DataType.Name(elem) + " values")
    assert r.stdout == want + "\n" or (want == FAILED_RUN and r.stdout.startswith(want)), r.stdout


def position_table_model(scale_chain_exp):
    """A vision encoder's resampled position table, as exported: the table's
    side is the square root of its length (a float Pow of a size), cast to an
    integer for the Reshape that gives the cubic Resize its input, whose
    scales are the target side over that root. With `scale_chain_exp` the
    table's values are first scaled by their Exp, which the compiler leaves
    unfolded (ONNX Runtime approximates Exp, the native kind within 4 ulp)."""
    rng = np.random.default_rng(77)
    side, dim, target = 6, 3, 4
    table = rng.standard_normal((1, side * side, dim)).astype(np.float32)
    nodes = [
        node("Shape", ["table"], "shape"), node("Gather", ["shape", "one_at"], "length", axis=0),
        node("Cast", ["length"], "length_f", to=F), node("Pow", ["length_f", "half"], "root"),
        node("Cast", ["root"], "root_i", to=I64), node("Unsqueeze", ["root_i", "zero"], "side"),
        node("Concat", ["one", "side", "side", "dim"], "grid", axis=0),
    ]
    source = "table"
    if scale_chain_exp:
        nodes += [node("Exp", ["table"], "gain"), node("Mul", ["table", "gain"], "scaled")]
        source = "scaled"
    nodes += [
        node("Reshape", [source, "grid"], "square"),
        node("Transpose", ["square"], "planes", perm=[0, 3, 1, 2]),
        node("Div", ["target", "root"], "ratio"), node("Unsqueeze", ["ratio", "zero"], "ratio1"),
        node("Concat", ["ones", "ratio1", "ratio1"], "scales", axis=0),
        node("Resize", ["planes", "", "scales"], "resized", mode="cubic"),
        node("Add", ["x", "resized"], "y"),
    ]
    return model(nodes, [("x", F, [1, dim, target, target])],
                 [helper.make_tensor("one_at", I64, [], [1]), helper.make_tensor("half", F, [], [0.5]),
                  ZERO, ints("one", [1]), ints("dim", [dim]),
                  helper.make_tensor("target", F, [], [float(target)]),
                  helper.make_tensor("ones", F, [2], [1.0, 1.0])],
                 opset=17, tables=[helper.make_tensor("table", F, list(table.shape),
                                                      table.flatten().tolist())])


@pytest.mark.parametrize("placement", ["native", "submodel"])
@pytest.mark.parametrize("scale_chain_exp", [False, True], ids=["folded", "exp-chain"])
def test_a_cubic_resize_of_a_table_sized_by_float_arithmetic(runtime, monkeypatch, placement,
                                                             scale_chain_exp):
    # Before float arithmetic folded, the split handed the Resize's sub-model
    # its input and scales as run-time values, which ONNX Runtime refused
    # ("'Cubic' mode only supports ..."); a chain computed from constants and
    # left unfolded is computed in the sub-model that reads it.
    m = position_table_model(scale_chain_exp)
    session = reference_session(m)
    x = np.random.default_rng(5).standard_normal((1, 3, 4, 4)).astype(np.float32)
    (expected,) = session.run(None, {"x": x})
    monkeypatch.setenv("OSKAVEL_SIM_PLACEMENT", placement)
    runner = runtime.create_runner(m)
    try:
        (got,) = runner.run([x])
    finally:
        runner.close()
    assert got.shape == expected.shape and got.tobytes() == expected.tobytes(), (got, expected)
    log = newest_log()
    if placement == "native":
        assert "runs as one sub-model" not in log, log
        assert "Resize to a sub-model (1 node(s))" in log, log
