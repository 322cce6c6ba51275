"""Oskavel AI's NPU inference kit.

`oskavel.runtime` (re-exporting the extension module `oskavel.native_runtime`)
serves models on the NPU from Python, synchronously or from asyncio.

Importing the package sets `ORT_DISABLE_TELEMETRY=1` unless the variable is
already set: ONNX Runtime, which runs a model's ONNX sub-models, otherwise
starts a telemetry thread with each of its environments and, from a few
seconds on, threads that look up and call a collector on the network.

Unless `OSKAVEL_ONNXRUNTIME_PATH` is set, it names the ONNX Runtime library of
the `onnxruntime` package this interpreter imports (found without importing
it), so that an installed package runs ONNX sub-models with the copy its own
environment holds, the one `import onnxruntime` loads too.
"""
import os as _os

# Before the extension module can load ONNX Runtime, which reads it when it
# makes an environment; a value of the caller's stays as it is.
_os.environ.setdefault("ORT_DISABLE_TELEMETRY", "1")


def _onnxruntime_library():
    import glob
    import importlib.util

    try:
        spec = importlib.util.find_spec("onnxruntime")
    except (ImportError, ValueError):
        return None
    for folder in (spec.submodule_search_locations or []) if spec else []:
        # The library is named after its release, as the native default reads it.
        found = sorted(glob.glob(_os.path.join(glob.escape(folder), "capi", "libonnxruntime.so*")))
        if found:
            return _os.path.abspath(found[0])
    return None


# Read at the first ONNX Runtime use; without it the native default is the
# copy in the virtual environment of the source tree the module was built
# in, which an installed package rarely has.
if not _os.environ.get("OSKAVEL_ONNXRUNTIME_PATH"):
    _library = _onnxruntime_library()
    if _library is not None:
        _os.environ["OSKAVEL_ONNXRUNTIME_PATH"] = _library
    del _library
