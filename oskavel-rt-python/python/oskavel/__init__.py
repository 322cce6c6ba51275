"""Oskavel AI's NPU inference kit.

`oskavel.runtime` (re-exporting the extension module `oskavel.native_runtime`)
serves models on the NPU from Python, synchronously or from asyncio.

Importing the package sets `ORT_DISABLE_TELEMETRY=1` unless the variable is
already set: ONNX Runtime, which runs a model's ONNX sub-models, otherwise
starts a telemetry thread with each of its environments and, from a few
seconds on, threads that look up and call a collector on the network.
"""
import os as _os

# Before the extension module can load ONNX Runtime, which reads it when it
# makes an environment; a value of the caller's stays as it is.
_os.environ.setdefault("ORT_DISABLE_TELEMETRY", "1")
