"""ONNX Runtime's own log lines (a sub-model whose run fails) go to the
runtime's log at the runtime's level, never straight to standard error."""
import pytest
from onnx import TensorProto as T
from onnx import helper

from conftest import run_python


@pytest.mark.parametrize("level,logged", [("off", False), ("error", True)])
def test_a_failing_sub_model_logs_through_the_runtime(tmp_path, level, logged):
    # A Gather whose index is out of range fails inside ONNX Runtime.
    graph = helper.make_graph(
        [helper.make_node("Gather", ["data", "index"], ["y"])], "g",
        [helper.make_tensor_value_info("data", T.FLOAT, [4]),
         helper.make_tensor_value_info("index", T.INT64, [1])],
        [helper.make_tensor_value_info("y", T.FLOAT, [1])])
    m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    path = tmp_path / "gather.onnx"
    path.write_bytes(m.SerializeToString())
    r = run_python(f"""
import numpy as np
import oskavel.native_runtime as n
with n.sync.Runtime() as rt:
    runner = rt.create_runner({str(path)!r})
    try:
        runner.run([np.zeros(4, np.float32), np.array([9], np.int64)])
    except n.OskavelRuntimeError as e:
        print("failed:", e)
""", env={"OSKAVEL_SIM_PLACEMENT": "submodel", "OSKAVEL_LOG_LEVEL": level})
    assert r.returncode == 0, (r.stdout, r.stderr)
    assert "failed:" in r.stdout and "out of data bounds" in r.stdout, r.stdout
    assert "onnxruntime" not in r.stderr, r.stderr
    lines = [line for line in r.stdout.splitlines() if " onnxruntime" in line]
    assert bool(lines) == logged, r.stdout
    if logged:
        assert "ERROR" in lines[0] and "out of data bounds" in lines[0], lines
