// The shared asynchronous runtime.
#include "oskavel-rt-python/src/shared_runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "npu-utils/src/never_destroyed.h"
#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-python/src/errors.h"

namespace oskavel_rt_python {
namespace {

std::atomic<bool> g_forked_from_runtime{false};

void note_fork_in_child() {
  g_forked_from_runtime.store(true, std::memory_order_relaxed);
}

}  // namespace

bool runtime_left_in_parent() {
  return g_forked_from_runtime.load(std::memory_order_relaxed);
}

oskavel_rt_core::async_runtime::AsyncRuntime& shared_runtime() {
  // Registered before the threads start: a child forked once they run has
  // none of them.
  static const bool at_fork = pthread_atfork(nullptr, nullptr, &note_fork_in_child) == 0;
  (void)at_fork;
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
  // Never destroyed, as the runtime is.
  static const npu_utils::NeverDestroyed<asio::any_io_executor> executor(
      shared_runtime().executor());
  return executor.get();
}

}  // namespace oskavel_rt_python
