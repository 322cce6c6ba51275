"""Operators at the edges of their inputs, one small model per case, and a
model whose buffers do not fit in memory."""
import textwrap

import pytest

from conftest import run_python

pytestmark = pytest.mark.timeout(300)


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
