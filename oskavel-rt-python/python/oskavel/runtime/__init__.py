"""High-level Python APIs to access Oskavel AI's NPUs: runtimes, runners and
queues of the native module `oskavel.native_runtime`, awaitable forms.

The blocking forms are in `oskavel.runtime.sync`, the legacy session API in
`oskavel.runtime.session`.
"""
from oskavel.native_runtime import *  # noqa: F401,F403
from oskavel.native_runtime import __all__  # noqa: F401
