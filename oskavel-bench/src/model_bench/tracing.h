// The benchmark's tracing: its own log subscriber (INFO with `verbose`,
// else ERROR) when none is installed yet, and a Chrome trace file of the
// run's spans when asked for, whose guard completes the file when dropped.
#pragma once

#include <memory>
#include <optional>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-telemetry/src/dynamic_registry/registry.h"
#include "oskavel-telemetry/src/exporter/exporter.h"

namespace oskavel_bench {

struct BenchTracing {
  // Present exactly when a trace file is written.
  std::optional<oskavel_telemetry::DynamicLayerGuard> guard;
  std::shared_ptr<oskavel_telemetry::WriteFailure> failure;

  // Completes the trace file (drops the guard): its error when a write to
  // it failed.
  npu_utils::Result<void> finish();
};

// A trace file that cannot be opened is the error (nothing else is touched).
npu_utils::Result<BenchTracing> setup_bench_tracing(const ModelBenchConfig& config);

}  // namespace oskavel_bench
