"""Test set-up: the built package on the import path, the simulated hardware
library, the stand-in compiler first on PATH, a simulated device tree and a
private state directory for compile logs."""
import atexit
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import types

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("OSKAVEL_BUILD_DIR", ROOT / "build"))
PYTHON_DIR = BUILD / "python"
HAL = BUILD / "platform-sim" / "hal" / "liboskavel_hal.so"
COMPILER_DIR = BUILD / "platform-sim" / "bin"
SIM_DEVICES = BUILD / "platform-sim" / "oskavel-sim-devices"

_session_dir = pathlib.Path(tempfile.mkdtemp(prefix="oskavel-pytest-"))
# Each pytest process (the controller and every worker) has its own, which
# goes with it.
atexit.register(shutil.rmtree, _session_dir, ignore_errors=True)
DEVICE_ROOT = _session_dir / "devices"
STATE_HOME = _session_dir / "state"

subprocess.run([str(SIM_DEVICES), "--root", str(DEVICE_ROOT), "--devices", "2", "--arch",
                "tamrel"], check=True, stdout=subprocess.DEVNULL)
STATE_HOME.mkdir(mode=0o700)


def newest_log():
    """The text of the newest compile log the runtime wrote ("" without one)."""
    logs = sorted((STATE_HOME / "oskavel" / "logs").glob("compiler-*.log"),
                  key=lambda p: p.stat().st_mtime_ns)
    return logs[-1].read_text() if logs else ""


os.environ.setdefault("OSKAVEL_HAL_PATH", str(HAL))
os.environ["PATH"] = f"{COMPILER_DIR}{os.pathsep}{os.environ.get('PATH', '')}"
os.environ["OSKAVEL_DEVICE_ROOT"] = str(DEVICE_ROOT)
os.environ["XDG_STATE_HOME"] = str(STATE_HOME)
sys.path.insert(0, str(PYTHON_DIR))


# The runtime's warning class presents itself as `runtime.OskavelRuntimeWarning`.
# pytest-xdist's controller imports a warning's class by its module name to
# show a worker's warning (a close that ran out of time on a busy machine),
# and stopped with ModuleNotFoundError: the name resolves to the module's.
def _runtime_attribute(name):
    import oskavel.native_runtime as native

    return getattr(native, name)


_runtime_alias = types.ModuleType("runtime")
_runtime_alias.__getattr__ = _runtime_attribute
sys.modules.setdefault("runtime", _runtime_alias)


def run_python(code, env=None, timeout=60, prefix=(), **kwargs):
    """Runs `code` in a fresh interpreter with the test environment (started
    through the command `prefix` when one is given)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = str(PYTHON_DIR)
    # The log lines go to standard output, and the tests read what they print:
    # off whatever the calling shell set, unless a test asks for a level.
    full_env["OSKAVEL_LOG_LEVEL"] = "off"
    # NumPy's BLAS starts a thread per core as it is imported, each of which
    # spins a while before it sleeps (0.08 s of CPU a child on 2 cores, 0.27 s
    # on 4); the children compute nothing with it.
    full_env.setdefault("OPENBLAS_NUM_THREADS", "1")
    if env:
        for k, v in env.items():
            if v is None:
                full_env.pop(k, None)
            else:
                full_env[k] = v
    return subprocess.run([*prefix, sys.executable, "-c", code], env=full_env, timeout=timeout,
                          capture_output=True, text=True, **kwargs)


def reference_session(model, options=None):
    """An ONNX Runtime session on the CPU for the values a test expects. It
    runs on the threads ONNX Runtime chooses, as a default session does (so
    its results are a default session's), but they sleep between runs: a
    default session's threads spin after each run until new work comes, and
    the tests make a session for each case (on 2 cores those spins took about
    a fifth of the tests' CPU time from the runs under test)."""
    import onnxruntime

    options = options or onnxruntime.SessionOptions()
    options.add_session_config_entry("session.intra_op.allow_spinning", "0")
    return onnxruntime.InferenceSession(model, options, providers=["CPUExecutionProvider"])


@pytest.fixture
def native():
    import oskavel.native_runtime as native_runtime

    return native_runtime


@pytest.fixture
def state_home():
    return STATE_HOME
