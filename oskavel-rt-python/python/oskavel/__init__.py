"""Oskavel AI's NPU inference kit.

`oskavel.runtime` (re-exporting the extension module `oskavel.native_runtime`)
serves models on the NPU from Python, synchronously or from asyncio.
"""
