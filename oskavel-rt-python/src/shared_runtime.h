// The process-wide asynchronous runtime of the Python layer: made on first
// use, kept for the process (never torn down under running threads at
// exit). Every core runtime's tasks and every awaitable's work run on it.
#pragma once

#include <asio/any_io_executor.hpp>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

namespace oskavel_rt_python {

oskavel_rt_core::async_runtime::AsyncRuntime& shared_runtime();
inline asio::any_io_executor shared_executor() { return shared_runtime().executor(); }

}  // namespace oskavel_rt_python
