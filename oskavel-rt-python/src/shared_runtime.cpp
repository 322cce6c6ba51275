// The shared asynchronous runtime.
#include "oskavel-rt-python/src/shared_runtime.h"

#include <algorithm>
#include <thread>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

namespace oskavel_rt_python {

oskavel_rt_core::async_runtime::AsyncRuntime& shared_runtime() {
  // Kept (never shut down): worker threads may still run while the process exits.
  static auto* runtime = new std::shared_ptr<oskavel_rt_core::async_runtime::AsyncRuntime>(
      oskavel_rt_core::async_runtime::AsyncRuntime::start(
          {.name = "oskavel-python",
           .worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u),
           .max_blocking_threads = 64,
           .worker_name = std::nullopt,
           .blocking_name = std::nullopt}));
  return **runtime;
}

const asio::any_io_executor& shared_executor() {
  static const asio::any_io_executor executor = shared_runtime().executor();
  return executor;
}

}  // namespace oskavel_rt_python
