"""The module under NumPy 1.x: conversions both ways and a run on the
simulated NPU, in an interpreter whose environment has NumPy 1.26 instead of
the project's NumPy 2 (a small virtual environment kept in the build folder
between runs)."""
import fcntl
import os
import shutil
import subprocess
import sys

import pytest

import models
from conftest import BUILD, PYTHON_DIR
from test_runtime import pytestmark  # noqa: F401  (the same gate and time-out)

NUMPY1 = ["numpy==1.26.4", "PyYAML==6.0.5"]
VENV = BUILD / "numpy1-venv"


def numpy1_python():
    """The interpreter of the NumPy 1.x environment, made on first use."""
    python = VENV / "bin" / "python"
    stamp = VENV / ".stamp"
    want = f"{sys.version} {' '.join(NUMPY1)}"
    BUILD.mkdir(parents=True, exist_ok=True)
    with open(BUILD / "numpy1-venv.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if python.exists() and stamp.exists() and stamp.read_text() == want:
            return python
        shutil.rmtree(VENV, ignore_errors=True)
        # This interpreter's pip installs into the environment (which then
        # needs no pip of its own), without compiling every module of the
        # packages ahead: the checks import a few. Two thirds less CPU.
        subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(VENV)], check=True)
        r = subprocess.run([sys.executable, "-m", "pip", "--python", str(python), "install",
                            "--quiet", "--no-compile", "--disable-pip-version-check",
                            "--only-binary=:all:", *NUMPY1],
                           capture_output=True, text=True, timeout=600)
        if r.returncode != 0:
            shutil.rmtree(VENV, ignore_errors=True)
            pytest.skip(f"NumPy 1.x cannot be installed here: {r.stderr.strip()[-300:]}")
        stamp.write_text(want)
    return python


CHECKS = """
import sys
import numpy as np
import oskavel.native_runtime as n

assert np.__version__.startswith("1."), np.__version__
path = sys.argv[1]

def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and \\
        np.array_equal(a.view(np.uint32), b.view(np.uint32))

def reference(x, y):
    return np.maximum(x + y, np.float32(0)) * np.float32(0.5)

rng = np.random.default_rng(3)
x = rng.standard_normal((2, 8)).astype(np.float32)
y = rng.standard_normal((2, 8)).astype(np.float32)
with n.sync.create_runner(path) as r:
    (z,) = r.run([x, y])
    assert same_bits(z, reference(x, y))
    assert z.flags.writeable and z.base is not None  # the runtime's buffer, not a copy
    views = [np.ascontiguousarray(x.T).T,                                  # transposed
             np.ascontiguousarray(np.broadcast_to(x[:, None, :], (2, 3, 8)))[:, 1, :],  # sliced
             np.broadcast_to(np.float32(0.25), (2, 8))]                    # broadcast
    for v in views:
        (z,) = r.run([v, y])
        assert same_bits(z, reference(np.array(v), y))
    (z1, z2) = r.run_with(["z", "z"], {"x": x, "y": y})
    assert same_bits(z1, z2)
    try:
        r.run([x.astype(">f4"), y])
    except TypeError as e:
        print("big-endian:", e)

m = n._test_support._model_for_tests([("s", [], [], 0, 4, []), ("v", [3], [1], 4, 12, [0])], [])
s, v = n._test_support.pass_through_inputs(m, [np.float32(1.5), np.arange(3, dtype=np.int32)],
                                           False)
assert s.shape == () and s.dtype == np.float32 and float(s) == 1.5, (s, s.dtype)
assert v.tolist() == [0, 1, 2] and v.dtype == np.int32
assert n.DataType(np.dtype("int16")) == n.DataType.INT16
assert n.DataType.FLOAT64.numpy == np.dtype("float64")
assert n.tensor.numpy_dtype(np.zeros(2, np.uint8)) == np.dtype("uint8")
print("numpy", np.__version__, "ok")
"""


def test_numpy_1x_conversions_and_runs(tmp_path):
    python = numpy1_python()
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR), OSKAVEL_LOG_LEVEL="off")
    r = subprocess.run([str(python), "-c", CHECKS, str(model)], env=env, capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == ("big-endian: expected FLOAT32 or its array, got <class 'numpy.ndarray'> "
                        "of >f4"), lines
    assert lines[-1].startswith("numpy 1.26.4 ok"), lines
