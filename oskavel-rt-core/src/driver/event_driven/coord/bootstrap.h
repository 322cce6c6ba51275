// Bringing up a runtime's coordinator in one call: open the selected
// devices, log the banner and the compiler's and hardware library's
// versions, list the devices, and start the loop as a task of the caller's
// asynchronous runtime or on a dedicated thread with a private one.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "oskavel-rt-core/src/driver/event_driven/coord/event_loop.h"
#include "oskavel-rt-core/src/runtime/runtime.h"

namespace oskavel_rt_core::driver {

// Deprecated environment variables and their replacements (built once).
const std::map<std::string, std::optional<std::string>>& deprecated_env_vars();
// WARN "{} will be deprecated. Use {} instead." for each one that is set.
void warn_deprecated_envs();

// Opens the devices and starts the coordinator. On any error nothing it
// made survives: the opened devices are closed, `events` is closed and no
// loop runs. `compiler` is the compiler's version answer the runtime already
// has (validation checked it); it is printed, not asked again. Conditions
// without an error value of their own ("failed to receive compiler
// version", an unknown hardware-library kind, an unknown device) are
// RuntimeError(FatalError) with their text.
[[nodiscard]] std::expected<std::shared_ptr<CoordinatorHandle>, RuntimeErrorKind> bootstrap(
    std::shared_ptr<const RuntimeConfig> config, CoordinatorReceiver events, NpuApiBuild build,
    const CompilerVersionAnswer& compiler);

// The dedicated thread's body: a private single-thread runtime whose pool
// has at most `coordinator_blocking_threads` threads named "{}::worker",
// the loop run to its end on it, then the runtime shut down.
void start_worker_runtime(std::shared_ptr<EventLoop> loop,
                          std::shared_ptr<async_runtime::AsyncRuntime> runtime);

}  // namespace oskavel_rt_core::driver
