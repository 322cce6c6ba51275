// The process-wide asynchronous runtime of the Python layer: made on first
// use, kept for the process (never torn down under running threads at
// exit). Every core runtime's tasks and every awaitable's work run on it.
#pragma once

#include <asio/any_io_executor.hpp>

namespace oskavel_rt_core::async_runtime {
class AsyncRuntime;
}  // namespace oskavel_rt_core::async_runtime

namespace oskavel_rt_python {

oskavel_rt_core::async_runtime::AsyncRuntime& shared_runtime();
// Its executor, made once (the runtime is kept for the process). Out of
// line: the runtime's own header is much of a unit's parse, and most units
// need only this.
const asio::any_io_executor& shared_executor();

}  // namespace oskavel_rt_python
