"""Module contents, version attributes, submodules, exception classes and
the import's once-per-process rule."""
import inspect
import sys

import pytest

import models
from conftest import run_python

TOP_NAMES = [
    "__version__", "__git_short_hash__", "__build_timestamp__", "__full_version__",
    "full_version", "OskavelRuntimeError", "OskavelRuntimeWarning", "ModelSource", "Tensor",
    "TensorArray", "Axis", "DataType", "TensorDesc", "Model", "Runtime", "Runner", "Submitter",
    "Receiver", "create_runner", "create_queue",
]
SUBMODULES = ["sync", "bench", "compiler", "consts", "envs", "errors", "model", "session",
              "tensor", "profiler", "_test_support"]


def test_all_lists_names_in_build_order(native):
    if not hasattr(native, "Runtime"):
        pytest.skip("the runtime classes arrive with the runtime core's sessions")
    assert native.__all__ == TOP_NAMES + SUBMODULES
    for name in native.__all__:
        assert hasattr(native, name), name


def test_version_attributes(native):
    assert native.__version__ == "0.10.1"
    assert len(native.__git_short_hash__) == 9
    stamp = native.__build_timestamp__
    assert len(stamp) == 20 and stamp[10] == "T" and stamp.endswith("Z")
    assert native.full_version() == native.__full_version__
    assert native.__full_version__ == (
        f"Oskavel Runtime 0.10.1 (rev: {native.__git_short_hash__}, "
        f"built_at: {native.__build_timestamp__})")
    assert str(inspect.signature(native.full_version)) == "()"


def test_banner_and_failure_report_show_the_module_version(tmp_path):
    # One build identity: the coordinator's start-up banner and the report
    # of a failed compilation carry the module's own three values.
    path = tmp_path / "m.onnx"
    path.write_bytes(models.add_relu_half())
    r = run_python(f"""
import oskavel.native_runtime as n
print('module', n.__version__, n.__git_short_hash__, n.__build_timestamp__)
try:
    n.sync.create_runner({str(path)!r})
except n.OskavelRuntimeError:
    pass
""", env={"OSKAVEL_STANDIN_FAULT_COMPILE": "error:3", "XDG_STATE_HOME": str(tmp_path),
          "OSKAVEL_LOG_LEVEL": "info"})
    (line,) = [x for x in r.stdout.splitlines() if x.startswith("module ")]
    _, version, rev, built = line.split()
    assert f"RuzevazIV (v{version}, rev: {rev}, built at: {built}) bootstrapping ..." in (
        r.stdout + r.stderr), r.stdout + r.stderr
    assert f"\n- oskavel-runtime version: {version} (rev: {rev} built at {built})\n" in r.stderr, \
        r.stderr


def test_submodules_are_entered_in_sys_modules(native):
    for name in SUBMODULES:
        sub = getattr(native, name)
        assert sub.__name__ == name
        assert sys.modules[f"oskavel.native_runtime.{name}"] is sub
    from oskavel.native_runtime.errors import DeviceBusy  # noqa: F401
    import oskavel.native_runtime.sync  # noqa: F401
    assert [n for n in dir(native.compiler) if not n.startswith("_")] == []
    assert [n for n in dir(native.consts) if not n.startswith("_")] == []


def test_shared_objects(native):
    assert native.Tensor is native.sync.Tensor is native.tensor.Tensor
    assert native.TensorArray is native.sync.TensorArray is native.tensor.TensorArray
    assert native.OskavelRuntimeError is native.sync.OskavelRuntimeError
    assert native.errors.NativeException is native.OskavelRuntimeError
    assert str(native.Tensor) == "typing.Union[numpy.ndarray, numpy.generic]"
    assert str(native.ModelSource) == \
        "typing.Union[str, os.PathLike, bytes, typing.SupportsBytes]"


def test_runtime_package_reexports(native):
    import oskavel.runtime as runtime
    import oskavel.runtime.sync as rsync

    assert runtime.DataType is native.DataType
    assert rsync.DataType is native.sync.DataType
    if hasattr(native, "Runtime"):
        assert runtime.create_runner is native.create_runner
        assert rsync.Runner is native.sync.Runner


@pytest.mark.parametrize("name,base,doc", [
    ("OskavelRuntimeError", Exception, "Errors from inference runtime."),
    ("OskavelRuntimeWarning", RuntimeWarning, "Warnings from inference runtime."),
    ("SessionClosed", "OskavelRuntimeError",
     "Session or AsyncSession is already closed. Please create a new session."),
    ("SessionTerminated", "OskavelRuntimeError", "Session or AsyncSession terminated"),
    ("DeviceBusy", "OskavelRuntimeError", "NPU device busy"),
    ("InvalidInput", "OskavelRuntimeError", "Invalid input tensors"),
    ("QueueWaitTimeout", "OskavelRuntimeError", "queue waiting timed out"),
    ("TensorNameNotFound", ValueError, "Tensor name not found"),
])
def test_exception_classes(native, name, base, doc):
    cls = getattr(native.errors, name, None) or getattr(native, name)
    if isinstance(base, str):
        base = getattr(native, base)
    assert cls.__bases__ == (base,)
    assert cls.__module__ == "runtime"
    assert cls.__name__ == name
    assert cls.__doc__ == doc
    if name == "TensorNameNotFound":
        assert not issubclass(cls, native.OskavelRuntimeError)


def test_envs_are_not_implemented(native):
    for f in (native.envs.current_npu_device, native.envs.is_compile_log_enabled,
              native.envs.log_dir):
        with pytest.raises(BaseException, match="not yet implemented") as info:
            f()
        assert not isinstance(info.value, Exception)


def test_second_import_is_refused():
    r = run_python("""
import sys
import oskavel.native_runtime
del sys.modules['oskavel.native_runtime']
try:
    import oskavel.native_runtime
except ImportError as e:
    print('ImportError')
""")
    assert r.stdout.strip() == "ImportError", r.stderr


def test_missing_hardware_library_fails_the_import_for_good(tmp_path):
    r = run_python("""
try:
    import oskavel.native_runtime
except RuntimeError as e:
    print('RuntimeError', e)
try:
    import oskavel.native_runtime
except ImportError:
    print('ImportError')
""", env={"OSKAVEL_HAL_PATH": str(tmp_path / "liboskavel_hal.so")})
    assert r.stdout.splitlines() == ["RuntimeError Failed to open a library", "ImportError"], \
        r.stderr


def test_the_package_names_the_onnx_runtime_library_of_its_interpreter(tmp_path):
    # The native default is the copy in the virtual environment of the tree
    # the module was built in: an installed package in an environment of its
    # own ran no ONNX sub-model ("no ONNX Runtime library") beside the
    # onnxruntime package it had.
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    fake = tmp_path / "fake"
    (fake / "onnxruntime").mkdir(parents=True)
    (fake / "onnxruntime" / "__init__.py").write_text("")
    code = f"""
import os, sys
if sys.argv[1:] == ['fake']:
    sys.path.insert(0, {str(fake)!r})
import oskavel
print(os.environ.get('OSKAVEL_ONNXRUNTIME_PATH'))
if sys.argv[1:] != ['fake']:
    import numpy as np
    from oskavel.runtime import sync
    with sync.create_runner({str(model)!r}) as runner:
        (z,) = runner.run([np.ones((2, 8), np.float32)] * 2)
    import onnxruntime
    print(os.path.dirname(onnxruntime.__file__), z[0, 0])
"""
    env = {"OSKAVEL_ONNXRUNTIME_PATH": None, "OSKAVEL_SIM_PLACEMENT": "submodel"}
    r = run_python(code, env=env)
    named, (package, z) = r.stdout.splitlines()[0], r.stdout.splitlines()[1].split()
    assert named.startswith(package + "/capi/libonnxruntime.so") and z == "1.0", r.stdout + r.stderr
    given = str(tmp_path / "libonnxruntime.so")
    r = run_python(code.replace("sys.argv[1:]", "['fake']"), env={**env, "OSKAVEL_ONNXRUNTIME_PATH": given})
    assert r.stdout.splitlines() == [given], r.stdout + r.stderr
    r = run_python(code.replace("sys.argv[1:]", "['fake']"), env=env)
    assert r.stdout.splitlines() == ["None"], r.stdout + r.stderr


@pytest.mark.parametrize("first", ["onnx", "onnxruntime"])
def test_loads_beside_onnx_and_onnxruntime(first, tmp_path):
    # One process holds both ONNX libraries and the module, in either import
    # order, and runs a model through the runtime and through ONNX Runtime.
    other = "onnxruntime" if first == "onnx" else "onnx"
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    r = run_python(f"""
import {first}
import oskavel.native_runtime as n
import {other}
import numpy as np
import onnxruntime
print(n._test_support.pass_through_inputs(
    n._test_support._model_for_tests([('x', [2], [1], 0, 8, [2])], []),
    np.ones(2, np.float32), False)[0].tolist())
onnx.checker.check_model(onnx.load({str(model)!r}))
x = np.linspace(-2, 2, 16, dtype=np.float32).reshape(2, 8)
y = np.float32(0.25) * x[::-1].copy()
(want,) = onnxruntime.InferenceSession({str(model)!r}).run(None, {{'x': x, 'y': y}})
with n.sync.create_runner({str(model)!r}) as runner:
    (got,) = runner.run([x, y])
print(got.dtype, np.array_equal(got.view(np.uint32), want.view(np.uint32)))
""")
    assert r.stdout.splitlines() == ["[1.0, 1.0]", "float32 True"], r.stdout + r.stderr


@pytest.mark.parametrize("given,kept,telemetry", [
    (None, "1", False),  # unset: the import sets it
    ("1", "1", False),
    ("0", "0", True),    # the caller's choice stays, and its thread is seen
])
def test_import_turns_onnxruntime_telemetry_off_unless_set(given, kept, telemetry, tmp_path):
    # ONNX Runtime starts its telemetry thread with its environment, made at
    # the first ONNX sub-model run; it is the one thread a run starts that
    # keeps the process's own name (the runtime names each of its threads).
    model = tmp_path / "m.onnx"
    model.write_bytes(models.add_relu_half())
    r = run_python(f"""
import os, pathlib, time
from oskavel.runtime import sync
import numpy as np

def unnamed():
    own = pathlib.Path('/proc/self/comm').read_text()
    found = set()
    for t in os.listdir('/proc/self/task'):
        try:
            if pathlib.Path(f'/proc/self/task/{{t}}/comm').read_text() == own:
                found.add(t)
        except OSError:
            pass
    return found

x = np.ones((2, 8), np.float32)
with sync.create_runner({str(model)!r}) as runner:
    before = unnamed()
    (z,) = runner.run([x, x])
    # The thread may come a moment after the run on a loaded machine.
    give_up = time.monotonic() + ({10 if telemetry else 0})
    while not unnamed() - before and time.monotonic() < give_up:
        time.sleep(0.01)
    print(os.environ.get('ORT_DISABLE_TELEMETRY'), len(unnamed() - before), z[0, 0])
""", env={"ORT_DISABLE_TELEMETRY": given, "OSKAVEL_SIM_PLACEMENT": "submodel",
          # ONNX Runtime keeps its telemetry off on a CI machine, which
          # these say it runs on: without them the control case sees it.
          "CI": None, "TF_BUILD": None, "GITHUB_ACTIONS": None})
    value, threads, z = r.stdout.split()
    assert (value, z) == (kept, "1.0"), r.stdout + r.stderr
    # Where it is on, an upload's threads (from about 9 s on) may come on top.
    assert int(threads) >= 1 if telemetry else int(threads) == 0, r.stdout
