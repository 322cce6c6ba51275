"""Small ONNX models of exact float32 arithmetic for the runtime tests."""
import numpy as np
import onnx
from onnx import TensorProto, helper


def add_relu_half(shape=(2, 8)) -> bytes:
    """z = Relu(x + y) * 0.5."""
    shape = list(shape)
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "y"], ["sum"]),
         helper.make_node("Relu", ["sum"], ["positive"]),
         helper.make_node("Mul", ["positive", "half"], ["z"])],
        "add_relu_half",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, shape),
         helper.make_tensor_value_info("y", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("z", TensorProto.FLOAT, shape)],
        initializer=[helper.make_tensor("half", TensorProto.FLOAT, [], [0.5])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def two_outputs(shape=(4,)) -> bytes:
    """sum = x + y, diff = x - y."""
    shape = list(shape)
    graph = helper.make_graph(
        [helper.make_node("Add", ["x", "y"], ["sum"]),
         helper.make_node("Sub", ["x", "y"], ["diff"])],
        "two_outputs",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, shape),
         helper.make_tensor_value_info("y", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("sum", TensorProto.FLOAT, shape),
         helper.make_tensor_value_info("diff", TensorProto.FLOAT, shape)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model.SerializeToString()


def add_chain(count, shape) -> bytes:
    """s = ((x0 + x1) + x2) + ... over `count` inputs."""
    shape = list(shape)
    names = [f"x{i}" for i in range(count)]
    nodes, last = [], names[0]
    for i, name in enumerate(names[1:], 1):
        out = "s" if i == count - 1 else f"s{i}"
        nodes.append(helper.make_node("Add", [last, name], [out]))
        last = out
    graph = helper.make_graph(
        nodes, "add_chain",
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, shape) for n in names],
        [helper.make_tensor_value_info("s", TensorProto.FLOAT, shape)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model.SerializeToString()


def reference(x, y):
    return np.maximum(x + y, np.float32(0)) * np.float32(0.5)


def pair(seed, shape=(2, 8)):
    rng = np.random.default_rng(seed)
    return (rng.standard_normal(shape).astype(np.float32),
            rng.standard_normal(shape).astype(np.float32))


def matmul_chain(count, size) -> bytes:
    """z = x @ w @ w ... over `count` MatMuls of one (size, size) identity
    w: many short operations a run."""
    shape = [size, size]
    nodes, last = [], "x"
    for i in range(count):
        out = "z" if i == count - 1 else f"h{i}"
        nodes.append(helper.make_node("MatMul", [last, "w"], [out]))
        last = out
    graph = helper.make_graph(
        nodes, "matmul_chain",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, shape)],
        [helper.make_tensor_value_info("z", TensorProto.FLOAT, shape)],
        initializer=[helper.make_tensor("w", TensorProto.FLOAT, shape,
                                        np.eye(size, dtype=np.float32).ravel().tolist())])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model.SerializeToString()
