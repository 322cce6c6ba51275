// The process's Chrome trace output.
#include "oskavel-telemetry/src/trace_output.h"

#include <mutex>

#include "npu-utils/src/mutex.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/chrome/exporter.h"
#include "oskavel-telemetry/src/late_spans.h"

namespace oskavel_telemetry {
namespace {

struct ProfilerGuardSlot {
  npu_utils::Mutex mutex;
  std::optional<DynamicLayerGuard> guard GUARDED_BY(mutex);
};

// The process-wide slot of the installed trace output's guard (never
// destroyed: a guard left at exit is not dropped by exit-time destructors).
ProfilerGuardSlot& GLOBAL_PROFILER_GUARD = *new ProfilerGuardSlot();

}  // namespace

npu_utils::Result<void> init_profiler_output(const std::string& path, ExportSettings settings) {
  auto file = FileWriter::create(path, kTraceOutputBuffer);
  if (!file) return npu_utils::fail("failed to create the trace file {}", file.error().to_string());
  auto exporter = chrome::Exporter::begin(std::move(*file));
  if (!exporter)
    return npu_utils::fail("failed to begin the trace file {}: {}", path,
                           exporter.error().to_string());
  auto guard = TRY(install_dynamic_layer(telemetry_layer(std::move(*exporter), settings)));
  std::optional<DynamicLayerGuard> previous;
  {
    npu_utils::MutexLock lock(GLOBAL_PROFILER_GUARD.mutex);
    previous = std::exchange(GLOBAL_PROFILER_GUARD.guard, std::move(guard));
  }
  return {};  // `previous` completes its trace here, outside the lock
}

npu_utils::Result<void> init_profiler_output_once(const std::optional<std::string>& path) {
  if (!path) return {};
  static std::once_flag once;
  static std::optional<npu_utils::Error> failure;
  std::call_once(once, [&] {
    if (auto done = init_profiler_output(*path); !done) failure = done.error();
  });
  if (failure) return std::unexpected(*failure);
  return {};
}

bool drop_profiler_output() {
  {
    npu_utils::MutexLock lock(GLOBAL_PROFILER_GUARD.mutex);
    if (!GLOBAL_PROFILER_GUARD.guard) return false;
  }
  // A close that leaves a runtime running (a runner or submitter of a
  // runtime that goes on) ends the trace while the spans of its devices' last
  // tasks are still on their way: they are delivered first.
  deliver_late_spans();
  std::optional<DynamicLayerGuard> taken;
  {
    npu_utils::MutexLock lock(GLOBAL_PROFILER_GUARD.mutex);
    taken = std::exchange(GLOBAL_PROFILER_GUARD.guard, std::nullopt);
  }
  return taken.has_value();
}

}  // namespace oskavel_telemetry
