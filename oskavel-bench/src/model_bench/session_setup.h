// From a benchmark configuration to a running runtime and the options of
// the benchmark's session; compiled models (".enf") are used as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "npu-utils/src/error.h"
#include "oskavel-bench/src/model_bench/bench_config.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/runtime_config.h"
#include "oskavel-rt-core/src/session/options.h"

namespace oskavel_bench {

struct ModelBenchSetup {
  oskavel_rt_core::Runtime runtime;
  oskavel_rt_core::SessionOptions options;
};

// The model file is opened first: a missing or unreadable one fails with the
// runtime's text ("fail to open {path}: ...") before any runtime exists.
npu_utils::Result<ModelBenchSetup> prepare_bench_session(
    const std::filesystem::path& model_path, std::uint64_t input_queue_size,
    std::uint64_t io_thread_num, oskavel_rt_core::RuntimeConfig runtime_config,
    std::uint64_t worker_num, std::optional<oskavel_compiler::CompilerConfig> compiler_config,
    std::optional<std::uint64_t> batch_size, std::stop_token stop = {});

// The default runtime configuration with the configured devices, then
// `prepare_bench_session`. A requested `stop` ends the runtime's question
// for the compiler's version (the creation fails).
npu_utils::Result<ModelBenchSetup> prepare(const ModelBenchConfig& config,
                                           std::stop_token stop = {});

// The session options alone (no runtime), for tests of the model rules.
oskavel_rt_core::SessionOptions bench_session_options(
    const std::filesystem::path& model_path, std::uint64_t input_queue_size,
    std::uint64_t worker_num, std::optional<oskavel_compiler::CompilerConfig> compiler_config,
    std::optional<std::uint64_t> batch_size);

}  // namespace oskavel_bench
