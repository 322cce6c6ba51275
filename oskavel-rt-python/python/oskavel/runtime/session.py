"""The legacy session API (`oskavel.native_runtime.session`)."""
from oskavel.native_runtime.session import *  # noqa: F401,F403
from oskavel.native_runtime.session import __all__  # noqa: F401
