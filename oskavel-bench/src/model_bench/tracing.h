// The benchmark's tracing: its own log subscriber (INFO with `verbose`,
// else ERROR) when none is installed yet, and a Chrome trace file of the
// run's spans when asked for, whose guard completes the file when dropped.
#pragma once

#include <optional>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"

namespace oskavel_bench {

// A trace file that cannot be opened is the error (nothing else is touched).
npu_utils::Result<std::optional<oskavel_telemetry::DynamicLayerGuard>> setup_bench_tracing(
    const ModelBenchConfig& config);

}  // namespace oskavel_bench
