"""Blocking forms of the runtime API (`oskavel.native_runtime.sync`)."""
from oskavel.native_runtime.sync import *  # noqa: F401,F403
from oskavel.native_runtime.sync import __all__  # noqa: F401
