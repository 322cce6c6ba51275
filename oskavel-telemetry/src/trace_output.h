// The process's trace output: a Chrome trace of every span, written to the
// file that OSKAVEL_PROFILER_OUTPUT_PATH names, from the first runtime's
// creation until the first close that takes the output's guard.
#pragma once

#include <optional>
#include <string>

#include "npu-utils/src/error.h"
#include "oskavel-telemetry/src/exporter/telemetry_layer.h"

namespace oskavel_telemetry {

inline constexpr std::size_t kTraceOutputBuffer = 8192;

// Creates (or truncates) the file, begins a Chrome trace on it through an
// 8192-byte buffer, and adds its export layer to the process-wide registry
// (installing one if needed). The layer's guard is kept process-wide; a
// guard kept already is dropped first (its trace completed).
npu_utils::Result<void> init_profiler_output(const std::string& path, ExportSettings settings = {});

// Runs `init_profiler_output` once per process, for the first call that
// gives a path; later calls return that first outcome (or nothing was asked).
npu_utils::Result<void> init_profiler_output_once(const std::optional<std::string>& path);

// Takes the kept guard, if any: the trace is completed ("]" and flushed)
// before this returns. Returns whether there was one.
bool drop_profiler_output();

}  // namespace oskavel_telemetry
