"""Profiling of runs (`oskavel.native_runtime.profiler`): `profile`,
`Resource`, `RecordFormat`."""
from oskavel.native_runtime.profiler import *  # noqa: F401,F403
from oskavel.native_runtime.profiler import __all__  # noqa: F401
