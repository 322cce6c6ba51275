// `SessionOptions`: one session before it exists — workers, queue depths,
// batching, how its models are compiled and which runtime hosts it — with
// builder setters, and `BatchConfig` (static or dynamic batching).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <variant>

#include "oskavel-compiler/src/bridge/protocol.h"
#include "oskavel-compiler/src/options/compiler_config.h"
#include "oskavel-rt-core/src/runtime/runtime.h"
#include "oskavel-rt-core/src/runtime_config.h"

namespace oskavel_rt_core {

// The batch size N the model is compiled for. `Static`: every request
// carries whole batched inputs. `Dynamic`: every request carries one N-th
// and the session's batcher groups N of them, flushing a partial batch
// after `timeout` when there is one.
struct BatchConfig {
  enum class Kind : std::uint8_t { Static, Dynamic };
  Kind kind = Kind::Static;
  std::uint64_t batch_size = 1;
  std::optional<std::chrono::nanoseconds> timeout;  // Dynamic only

  static BatchConfig static_size(std::uint64_t n) { return {Kind::Static, n, std::nullopt}; }
  static BatchConfig dynamic(std::uint64_t n, std::optional<std::chrono::nanoseconds> timeout) {
    return {Kind::Dynamic, n, timeout};
  }
  bool is_dynamic() const { return kind == Kind::Dynamic; }
  // N for the dynamic kind (each request one sample); absent for the static.
  std::optional<std::uint64_t> dynamic_batch_size() const {
    return is_dynamic() ? std::optional(batch_size) : std::nullopt;
  }
  friend bool operator==(const BatchConfig&, const BatchConfig&) = default;
};

// Which runtime hosts a session: none yet (a default runtime is created),
// a configuration to create one from, or a live runtime.
using SessionRuntime = std::variant<std::monostate, RuntimeConfig, Runtime>;

struct SessionOptions {
  std::optional<oskavel_compiler::CompilerConfig> compiler_config;
  std::uint64_t input_queue_size = 16;
  std::uint64_t output_queue_size = 16;
  std::uint64_t worker_num = 1;
  std::optional<std::filesystem::path> dot_graph_path;
  std::optional<std::filesystem::path> compiler_log_path;
  std::optional<BatchConfig> batch_config;
  // Replaces the compiler's default options as a whole (the benchmark's).
  std::optional<oskavel_compiler::CompileSettings> compile_options;
  bool single_thread_npu_api = false;
  SessionRuntime runtime;

#define OSKAVEL_SESSION_SETTER(field, type)   \
  SessionOptions& with_##field(type value)& { \
    field = std::move(value);                 \
    return *this;                             \
  }                                           \
  SessionOptions with_##field(type value)&& { \
    field = std::move(value);                 \
    return std::move(*this);                  \
  }
  OSKAVEL_SESSION_SETTER(compiler_config, oskavel_compiler::CompilerConfig)
  OSKAVEL_SESSION_SETTER(input_queue_size, std::uint64_t)
  OSKAVEL_SESSION_SETTER(output_queue_size, std::uint64_t)
  OSKAVEL_SESSION_SETTER(worker_num, std::uint64_t)
  OSKAVEL_SESSION_SETTER(dot_graph_path, std::filesystem::path)
  OSKAVEL_SESSION_SETTER(compiler_log_path, std::filesystem::path)
  OSKAVEL_SESSION_SETTER(batch_config, BatchConfig)
  OSKAVEL_SESSION_SETTER(compile_options, oskavel_compiler::CompileSettings)
  OSKAVEL_SESSION_SETTER(single_thread_npu_api, bool)
  OSKAVEL_SESSION_SETTER(runtime, SessionRuntime)
#undef OSKAVEL_SESSION_SETTER

  // A copy of every field but the runtime (what travels to the coordinator).
  SessionOptions without_runtime() const;

  // Queue sizes and the worker count at least 1 (InvalidRuntimeConfig), a
  // batch size at least 1 (BatchConfigParseError).
  [[nodiscard]] std::expected<void, RuntimeErrorKind> validate() const;
};

}  // namespace oskavel_rt_core
