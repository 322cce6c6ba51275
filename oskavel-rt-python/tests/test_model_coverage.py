"""Small single-operator models served end to end on the simulated NPU and
compared with ONNX Runtime bit for bit: tensors without elements in every
position, every element type the runtime serves, and the models the
compiler refuses, each with the reason it gives."""
import ctypes
import os
import re

import numpy as np
import onnx
import pytest
from onnx import TensorProto as T, helper

from conftest import reference_session

pytestmark = pytest.mark.timeout(120)


def model(nodes, inputs, outputs, initializers=(), opset=13):
    graph = helper.make_graph(nodes, "g", [helper.make_tensor_value_info(*i) for i in inputs],
                              [helper.make_tensor_value_info(*o) for o in outputs],
                              initializer=list(initializers))
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    m.ir_version = 8
    return m.SerializeToString()


def ints(name, values):
    return helper.make_tensor(name, T.INT64, [len(values)], values)


def slice_model(shape, starts, ends, axes):
    return model([helper.make_node("Slice", ["x", "s", "e", "a"], ["y"])],
                 [("x", T.FLOAT, shape)], [("y", T.FLOAT, None)],
                 [ints("s", starts), ints("e", ends), ints("a", axes)])


def unary(op, shape, elem=T.FLOAT, **attrs):
    return model([helper.make_node(op, ["x"], ["y"], **attrs)], [("x", elem, shape)],
                 [("y", elem, None)])


def binary(op, shape, elem=T.FLOAT):
    # Add takes 8-bit integers from opset 14 on.
    return model([helper.make_node(op, ["x", "z"], ["y"])], [("x", elem, shape), ("z", elem, shape)],
                 [("y", elem, None)], opset=14)


# The Slice of the report, (2, 3) to (2, 0), beside one output with elements.
SLICE_AND_ADD = model(
    [helper.make_node("Slice", ["x", "s", "e", "a"], ["empty"]),
     helper.make_node("Add", ["x", "x"], ["twice"])],
    [("x", T.FLOAT, [2, 3])], [("twice", T.FLOAT, None), ("empty", T.FLOAT, None)],
    [ints("s", [5]), ints("e", [9]), ints("a", [1])])

REDUCE_EMPTY_AXIS = model(
    [helper.make_node("ReduceSum", ["x", "axes"], ["y"], keepdims=1)],
    [("x", T.FLOAT, [2, 0, 4])], [("y", T.FLOAT, None)], [ints("axes", [1])])

DTYPES = {T.FLOAT: np.float32, T.UINT8: np.uint8, T.INT8: np.int8, T.INT32: np.int32,
          T.INT64: np.int64}


def random_inputs(m, seed):
    rng = np.random.default_rng(seed)
    session = reference_session(m)
    out = []
    for i in session.get_inputs():
        dtype = {"tensor(float)": np.float32, "tensor(uint8)": np.uint8, "tensor(int8)": np.int8,
                 "tensor(int32)": np.int32, "tensor(int64)": np.int64}[i.type]
        if dtype == np.float32:
            out.append(rng.standard_normal(i.shape).astype(dtype))
        else:
            info = np.iinfo(dtype)
            out.append(rng.integers(info.min // 2, info.max // 2, i.shape, dtype=dtype))
    return session, out


SERVED = [
    # Zero-size inputs and outputs, first, middle and last axis.
    ("identity-0-first", unary("Identity", [0, 3])),
    ("identity-0-middle", unary("Identity", [2, 0, 4])),
    ("add-0-last", binary("Add", [2, 3, 0])),
    ("slice-to-0-last", slice_model([2, 3], [5], [9], [1])),
    ("slice-to-0-first", slice_model([2, 3], [2], [3], [0])),
    ("reduce-over-empty-axis", REDUCE_EMPTY_AXIS),
    ("one-output-of-two-empty", SLICE_AND_ADD),
] + [
    # Every served element type through an Identity and an Add.
    (f"{op.lower()}-{T.DataType.Name(elem).lower()}", (unary if op == "Identity" else binary)(
        op, [2, 5], elem))
    for elem in DTYPES for op in ("Identity", "Add")
]


@pytest.fixture(scope="module")
def runtime():
    import oskavel.native_runtime as native

    with native.sync.Runtime() as rt:
        yield rt


@pytest.mark.parametrize("name,m", SERVED, ids=[s[0] for s in SERVED])
def test_outputs_equal_onnx_runtime_bit_for_bit(runtime, name, m):
    session, inputs = random_inputs(m, seed=len(name))
    expected = session.run(None, {i.name: v for i, v in zip(session.get_inputs(), inputs)})
    runner = runtime.create_runner(m)
    try:
        for _ in range(2):
            got = runner.run(inputs)
            assert len(got) == len(expected)
            for g, e in zip(got, expected):
                assert g.dtype == e.dtype and g.shape == e.shape, (g, e)
                assert g.tobytes() == e.tobytes()
        # The descriptions keep the zero dimensions.
        for desc, e in zip(runner.model.outputs(), expected):
            assert tuple(desc.shape) == e.shape
    finally:
        runner.close()


def test_empty_outputs_through_the_awaited_run_and_the_queues(native):
    """The reported Slice to (2, 0): no InternalFailure on any path."""
    import asyncio

    x = np.arange(6, dtype=np.float32).reshape(2, 3)

    def check(outputs):
        twice, empty = outputs
        assert twice.tobytes() == (x + x).tobytes()
        assert empty.shape == (2, 0) and empty.dtype == np.float32

    async def main():
        async with native.create_runner(SLICE_AND_ADD) as r:
            check(await r.run([x]))
        async with native.create_queue(SLICE_AND_ADD) as (s, r):
            await s.submit([x], context="c")
            ctx, outputs = await r.recv()
            assert ctx == "c"
            check(outputs)

    asyncio.run(main())
    with native.sync.create_queue(SLICE_AND_ADD) as (s, r):
        s.submit([x])
        _, outputs = r.recv(timeout=30)
        check(outputs)


def sequence_model():
    graph = helper.make_graph(
        [helper.make_node("SequenceConstruct", ["x"], ["y"])], "g",
        [helper.make_tensor_value_info("x", T.FLOAT, [2])],
        [helper.make_tensor_sequence_value_info("y", T.FLOAT, [2])])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m.SerializeToString()


def if_of_computed_reshapes():
    """An If whose branches both reshape the outer x [2, 3] by a shape they
    compute from its own (to [3, 2]): its output's sizes come from the
    branches."""
    def branch(name):
        nodes = [helper.make_node("Shape", ["x"], [f"{name}s"]),
                 helper.make_node("Gather", [f"{name}s", f"{name}i"], [f"{name}g"]),
                 helper.make_node("Reshape", ["x", f"{name}g"], [f"{name}y"])]
        return helper.make_graph(nodes, name, [],
                                 [helper.make_tensor_value_info(f"{name}y", T.FLOAT, ["n", "m"])],
                                 [ints(f"{name}i", [1, 0])])
    return model([helper.make_node("If", ["c"], ["y"], then_branch=branch("t"),
                                   else_branch=branch("e"))],
                 [("c", T.BOOL, []), ("x", T.FLOAT, [2, 3])], [("y", T.FLOAT, ["n", "m"])])


def with_external_data(m):
    """The model with its tensors (initialisers and Constant values) kept in
    a file "data.bin" beside it, as onnx.save(save_as_external_data=True)
    leaves them: the bytes name the file and hold no values."""
    proto = onnx.load_model_from_string(m)
    tensors = [t for t in proto.graph.initializer]
    tensors += [a.t for n in proto.graph.node for a in n.attribute if a.HasField("t")]
    for t in tensors:
        onnx.external_data_helper.set_external_data(t, location="data.bin")
        t.ClearField("raw_data")
    return proto.SerializeToString()


def matmul(weights_as_constant=False):
    w = helper.make_tensor("w", T.FLOAT, [4, 2], np.arange(8, dtype=np.float32).tobytes(), raw=True)
    if weights_as_constant:
        return model([helper.make_node("Constant", [], ["w"], value=w),
                      helper.make_node("MatMul", ["x", "w"], ["y"])],
                     [("x", T.FLOAT, [3, 4])], [("y", T.FLOAT, None)])
    return model([helper.make_node("MatMul", ["x", "w"], ["y"])], [("x", T.FLOAT, [3, 4])],
                 [("y", T.FLOAT, None)], [w])


REFUSED = [
    # Data the compile is not given: native constants were read as zeros
    # (a MatMul gave zeros), a sub-model looked for the file where it ran.
    ("external-initializer", with_external_data(matmul()),
     'initializer "w" of model 0 keeps its data in the external file "data.bin", which a '
     "compile is not given"),
    ("external-constant", with_external_data(matmul(weights_as_constant=True)),
     'attribute "value" of the Constant node writing "w" of model 0 keeps its data in the '
     'external file "data.bin"'),
    # Sizes that follow from the data, not from the input sizes.
    ("nonzero", model([helper.make_node("NonZero", ["x"], ["y"])], [("x", T.FLOAT, [6])],
                      [("y", T.INT64, [1, "n"])]),
     'output "y" of model 0 has a data-dependent or symbolic size in dimension 1 ("n")'),
    ("unique", model([helper.make_node("Unique", ["x"], ["y"], sorted=1)], [("x", T.FLOAT, [6])],
                     [("y", T.FLOAT, None)]),
     'output "y" of model 0 has a data-dependent or symbolic size in dimension 0'),
    # One tensor listed as two outputs: the first came back unwritten (left
    # undeclared, the second had no sizes).
    ("output-listed-twice",
     model([helper.make_node("Relu", ["x"], ["y"]), helper.make_node("Neg", ["x"], ["z"])],
           [("x", T.FLOAT, [2, 3])], [("z", T.FLOAT, [2, 3]), ("y", T.FLOAT, [2, 3]),
                                      ("z", T.FLOAT, [2, 3])]),
     'output "z" of model 0 is listed twice (outputs 0 and 2); each output needs a tensor of its '
     'own (an Identity writes the second)'),
    ("initializer-listed-twice",
     model([helper.make_node("Relu", ["x"], ["y"])], [("x", T.FLOAT, [2])],
           [("c", T.FLOAT, [2]), ("c", T.FLOAT, [2]), ("y", T.FLOAT, [2])],
           [helper.make_tensor("c", T.FLOAT, [2], [1.0, 2.0])]),
     'output "c" of model 0 is listed twice (outputs 0 and 1)'),
    # Sizes a node's sub-graphs compute: the text said they depended on
    # values known only at run time.
    ("if-of-computed-reshapes", if_of_computed_reshapes(),
     'output "y" of model 0 has a data-dependent or symbolic size in dimension 0 ("n"): its size '
     'must follow from the input sizes (it follows from the If node writing "y", whose output '
     'sizes follow from its sub-graphs, where the compiler folds no size computations; a '
     'sub-graph cut out as a model of its own is sized)'),
    # Sizes whose bytes no 64-bit count holds: the count wrapped to 0, and
    # the runtime refused with "Fatal error: attempt to multiply with
    # overflow".
    ("oversized-output", model([helper.make_node("Expand", ["x", "s"], ["y"])],
                               [("x", T.INT8, [1])], [("y", T.INT8, None)],
                               [ints("s", [2 ** 40, 2 ** 40])]),
     'output "y" of model 0 has sizes [1099511627776, 1099511627776]: more than 2^62 bytes'),
    ("symbolic-input", unary("Relu", ["n", 3]),
     'input "x" of model 0 has no fixed size in dimension 0 ("n")'),
    # Element types that no layer of the route carries.
    ("int16", binary("Add", [4], T.INT16),
     'input "x" of model 0 has element type INT16, which is not served'),
    ("double", unary("Identity", [4], T.DOUBLE),
     'input "x" of model 0 has element type DOUBLE, which is not served'),
    ("float16", unary("Identity", [4], T.FLOAT16),
     'input "x" of model 0 has element type FLOAT16, which is not served'),
    ("string", unary("Identity", [4], T.STRING),
     'input "x" of model 0 has element type STRING, which is not served'),
    # The shape inference library's own refusal.
    ("broadcast-mismatch", model([helper.make_node("Add", ["x", "z"], ["y"])],
                                 [("x", T.FLOAT, [2, 3]), ("z", T.FLOAT, [4])],
                                 [("y", T.FLOAT, None)]),
     "shape inference of model 0 failed: "),
    ("not-a-model", b"\x01\x02\x03", "model 0 is neither an ONNX model nor a TFLite model"),
    # Values that are no tensors.
    ("sequence", sequence_model(), 'output "y" of model 0 is a sequence, not a tensor'),
]


@pytest.mark.parametrize("name,m,reason", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_models_say_why(native, runtime, name, m, reason):
    with pytest.raises(native.OskavelRuntimeError) as e:
        runtime.create_runner(m)
    assert "Compilation error: Invalid model: " + reason in str(e.value)


# (what, model, batch_size, the input shape served, or the refusal's text)
BATCHED = [
    # An open first dimension takes the batch size asked for (before: the
    # compile was refused as without it).
    ("open batch", unary("Relu", ["n", 3]), 4, (4, 3)),
    ("unnamed open batch", unary("Relu", [None, 2, 2]), 1, (1, 2, 2)),
    # A declared size stays; an open dimension past the first is still
    # refused, by its own number.
    ("declared batch", unary("Relu", [2, 3]), 4, (2, 3)),
    ("open sequence", unary("Relu", ["n", "s"]), 4,
     'input "x" of model 0 has no fixed size in dimension 1 ("s")'),
]


@pytest.mark.parametrize("name,m,batch,served", BATCHED, ids=[c[0] for c in BATCHED])
def test_a_batch_size_fixes_an_open_first_dimension(native, runtime, name, m, batch, served):
    if isinstance(served, str):
        with pytest.raises(native.OskavelRuntimeError, match=re.escape(served)):
            runtime.create_runner(m, batch_size=batch)
        return
    x = np.random.default_rng(batch).standard_normal(served).astype(np.float32)
    (expected,) = reference_session(m).run(None, {"x": x})
    runner = runtime.create_runner(m, batch_size=batch)
    try:
        assert runner.model.input(0).shape == served
        (got,) = runner.run([x])
    finally:
        runner.close()
    assert got.shape == expected.shape and got.tobytes() == expected.tobytes()


def saved(tmp_path, m):
    """The model as a file: tensors are named from ONNX files."""
    path = tmp_path / "m.onnx"
    path.write_bytes(m)
    return str(path)


def test_types_without_numpy_conversion_name_the_type(native, runtime, tmp_path):
    runner = runtime.create_runner(saved(tmp_path, unary("Not", [3], T.BOOL)))
    try:
        with pytest.raises(TypeError, match="^bad array type: got BOOL$"):
            runner.run([np.array([True, False, True])])
    finally:
        runner.close()


# BOOL tensors have no NumPy conversion: the run refuses them, an input or an
# output, from a file (named tensors) or from bytes (no names), with the same
# text. (model, given as a file)
LESS = model([helper.make_node("Less", ["x", "z"], ["y"])], [("x", T.FLOAT, [3]),
                                                             ("z", T.FLOAT, [3])],
             [("y", T.BOOL, None)])
BOOL_TENSORS = [
    ("bool-output-from-bytes", LESS, False),
    ("bool-output-from-a-file", LESS, True),
    ("bool-input-from-bytes", unary("Not", [3], T.BOOL), False),
]


@pytest.mark.parametrize("name,m,as_file", BOOL_TENSORS, ids=[c[0] for c in BOOL_TENSORS])
def test_bool_tensors_are_refused_at_the_run(runtime, tmp_path, name, m, as_file):
    runner = runtime.create_runner(saved(tmp_path, m) if as_file else m)
    x = np.array([1, 2, 3], np.float32)
    try:
        with pytest.raises(TypeError) as e:
            runner.run([np.array([True, False, True])] if "input" in name else [x, x + 1])
        assert str(e.value) == "bad array type: got BOOL"
    finally:
        runner.close()


def test_argument_texts_name_the_argument_and_the_fault(native, runtime, tmp_path):
    runner = runtime.create_runner(saved(tmp_path, binary("Add", [2])))
    x = np.zeros(2, np.float32)
    try:
        # A missing input is not the conversion's to check: the core, which
        # places the named inputs, refuses the request.
        with pytest.raises(native.OskavelRuntimeError, match="^bad input tensor size$"):
            runner.run_with(["y"], {"x": x})
        with pytest.raises(ValueError, match=r"^argument 'output_names': an item is no valid "
                                             r"text: 'utf-8' codec can't encode character"):
            runner.run_with(["\udc80"], {"x": x, "z": x})
        with pytest.raises(ValueError, match=r"^argument 'inputs': a key is no valid text: "):
            runner.run_with(["y"], {"x": x, "\udc80": x})
    finally:
        runner.close()
    with pytest.raises(ValueError, match=r"^argument 'device' is no valid text: 'utf-8' codec"):
        native.sync.Runtime("npu\udc80")
    # More workers than device memory: the device library's allocation
    # failure, before any area is taken from the device.
    hal = ctypes.CDLL(os.environ["OSKAVEL_HAL_PATH"])
    hal.oskavel_sim_counter.restype = ctypes.c_uint64
    allocations = hal.oskavel_sim_counter(b"dram_allocs")
    with pytest.raises(native.OskavelRuntimeError,
                       match=r"^runtime error: Fail to execute device operation: fail to allocate "
                             r"DRAM memory \(required: \d+B, device: npu:0:0-1, code: 12\)$"):
        runtime.create_runner(binary("Add", [2]), worker_num=2**32)
    assert hal.oskavel_sim_counter(b"dram_allocs") == allocations


def test_model_paths_that_are_no_regular_files_fail_at_once(native, runtime, tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for path, what in [(fifo, "a FIFO"), (tmp_path, "a directory"),
                       ("/dev/zero", "a character device")]:
        with pytest.raises(native.OskavelRuntimeError,
                           match=f"fail to open {path}: not a regular file but {what}$"):
            runtime.create_runner(str(path))
