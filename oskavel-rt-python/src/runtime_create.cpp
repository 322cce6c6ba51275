// Runtime creation with the process's one-time set-ups (logging, trace
// output) on the shared asynchronous runtime, and the runtime closes.
#include <cstdlib>
#include <mutex>

#include "npu-utils/src/utf8.h"
#include "oskavel-rt-python/src/errors.h"
#include "oskavel-rt-python/src/runtime_api.h"
#include "oskavel-rt-python/src/shared_runtime.h"
#include "oskavel-telemetry/src/logging.h"
#include "oskavel-telemetry/src/trace_output.h"

namespace oskavel_rt_python {
namespace {

// Has nothing to await, but being a coroutine it delays the creation until a worker resumes it.
// Errors stay in the core's own kind here; the caller turns them into Python ones, on the thread
// that holds the lock.
asio::awaitable<std::expected<RuntimeHandle, RuntimeErrorKind>> start_runtime(
    oskavel_rt_core::RuntimeConfig config) {
  // On a worker of the shared runtime, which the coordinator then runs on.
  co_return RuntimeHandle::create(std::move(config));
}

}  // namespace

// A failure is kept like a success: the set-up is not tried again, and each later `create_runtime`
// fails with the same text.
const npu_utils::Result<bool>& init_logging_once() {
  static std::once_flag once;
  static npu_utils::Result<bool>* outcome = nullptr;
  std::call_once(once,
                 [] { outcome = new npu_utils::Result<bool>(oskavel_telemetry::setup_logging()); });
  return *outcome;
}

PyResult<RuntimeHandle> create_runtime(const std::optional<std::string>& device) {
  const auto& logging = init_logging_once();
  if (!logging)
    return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, logging.error().to_string()));
  // A path that is not valid UTF-8 is passed over like an unset one: no trace output and no error.
  if (const char* path = std::getenv("OSKAVEL_PROFILER_OUTPUT_PATH");
      path != nullptr && npu_utils::is_valid_utf8(std::string_view(path))) {
    auto traced = oskavel_telemetry::init_profiler_output_once(std::string(path));
    if (!traced)
      return std::unexpected(PyErrValue::builtin(PyExc_RuntimeError, traced.error().to_string()));
  }
  oskavel_rt_core::RuntimeConfig config;
  // Without a device the default configuration is used as it is; otherwise the parser takes it
  // over and hands it back with the device filled in.
  if (device) {
    auto parsed = oskavel_rt_core::parse_device_option(std::move(config), *device);
    if (!parsed) return std::unexpected(runtime_error_to_pyerr(parsed.error()));
    config = std::move(*parsed);
  }
  // Two layers of failure: `TRY` returns an error of the wait itself, and `started` then holds the
  // core's own answer.
  auto started = TRY(block_on(start_runtime(std::move(config))));
  if (!started) return std::unexpected(runtime_error_to_pyerr(started.error()));
  return std::move(*started);
}

asio::awaitable<bool> runtime_close(RuntimeHandle runtime,
                                    std::shared_ptr<std::atomic<bool>> close_failure_flag) {
  // The exchange reads and clears in one step, so of two closes at once only one takes the forced
  // failure. That one leaves before the shutdown, with the runtime and the trace output untouched.
  if (close_failure_flag->exchange(false)) co_return false;
  const bool ok = co_await runtime.shutdown();
  oskavel_telemetry::drop_profiler_output();
  co_return ok;
}

Work close_runtime_with_timeout(RuntimeHandle runtime,
                                std::shared_ptr<std::atomic<bool>> close_failure_flag,
                                CallerFrame caller_frame) {
  const bool intentional = close_failure_flag->exchange(false);
  bool ok = false;
  if (!intentional) ok = co_await runtime.shutdown();
  if (ok) co_return PyRef();
  // The coroutine resumes without the interpreter lock, which the warning needs. If the lock can't
  // be entered, no Python call may follow, so the close ends without a warning.
  GilGate gate;
  if (!gate.entered()) co_return PyRef();
  const char* text =
      intentional ? "Intentionally raised warning: Runtime couldn't be closed in time, skipping..."
                  : "Runtime couldn't be closed in time, skipping...";
  // False means that the warnings filter made an exception of the warning; it is the current
  // Python error and has to be fetched before the lock is given up.
  if (!warn_runtime_warning(&caller_frame, text)) co_return std::unexpected(PyErrValue::fetch());
  co_return PyRef();
}

}  // namespace oskavel_rt_python
