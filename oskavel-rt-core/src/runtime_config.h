// The settings a runtime is created with: defaults, the device option, the
// process-wide naming counter and validation in order (compatibility check
// first). `Runtime::new` freezes a validated record into a shared value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "device-api/src/config/selection.h"

namespace oskavel_compiler {
struct GetVersionResponse;
class BridgeError;
}  // namespace oskavel_compiler

namespace oskavel_rt_core {

struct RuntimeErrorKind;
// The compiler's version answer, asked once per runtime creation: checked
// by validation, printed by the coordinator's start-up.
using CompilerVersionAnswer =
    std::expected<oskavel_compiler::GetVersionResponse, oskavel_compiler::BridgeError>;

// Pin to one CPU, or round-robin over [start, end).
struct CpuPinningPolicy {
  enum class Kind : std::uint8_t { Fixed, RoundRobin };
  Kind kind = Kind::Fixed;
  std::uint64_t cpu = 0;    // Fixed
  std::uint64_t start = 0;  // RoundRobin
  std::uint64_t end = 0;

  static CpuPinningPolicy fixed(std::uint64_t cpu) { return {Kind::Fixed, cpu, 0, 0}; }
  static CpuPinningPolicy round_robin(std::uint64_t s, std::uint64_t e) {
    return {Kind::RoundRobin, 0, s, e};
  }
};

struct RuntimeConfig {
  static constexpr std::uint64_t kMaxCommitBatchSize = 24;

  std::string name;
  std::optional<device_api::DeviceConfig> devices;
  std::uint64_t event_channel_capacity = 2048;
  // With `use_dedicated_thread`: the most blocking-pool threads of the
  // coordinator's private runtime.
  std::uint64_t coordinator_blocking_threads = 2;
  std::uint64_t scheduler_channel_capacity = 16;
  std::uint64_t commit_batch_size = 24;
  std::uint64_t commit_channel_capacity = 2048;
  // Milliseconds the commit thread waits for finished commits; none waits
  // without a limit.
  std::optional<std::uint64_t> commit_timeout_ms = 10;
  std::uint64_t io_thread_num = 2;
  std::optional<CpuPinningPolicy> io_thread_pinning_policy;
  std::optional<CpuPinningPolicy> commit_thread_pinning_policy;
  bool use_dedicated_thread = false;

  // The checks in order: the version compatibility check of the library and
  // of `compiler`, the answer already obtained (its failure is
  // DiagnosisError), the round-robin I/O range (empty refused; a thread
  // count that is no multiple of it warns), no round-robin commit pinning,
  // commit_batch_size at most 24, no zero capacity, count or pool limit,
  // and a running asynchronous runtime unless `use_dedicated_thread`.
  [[nodiscard]] std::expected<void, RuntimeErrorKind> validate(
      const CompilerVersionAnswer& compiler) const;
  // The checks of the record alone (no versions, no warning, no runtime),
  // in validate's order; the threaded NPU API refuses by them too.
  [[nodiscard]] std::expected<void, RuntimeErrorKind> check_limits() const;
};

// The device option: the parsed selection replaces `devices`; a text the
// parser refuses is DeviceConfigParsingError with the whole text.
[[nodiscard]] std::expected<RuntimeConfig, RuntimeErrorKind> parse_device_option(
    RuntimeConfig config, std::string_view device_text);

// An empty name becomes "Runtime-{n}", n from a process-wide counter
// (0, 1, 2, ... in creation order); a given name takes no number.
void next_runtime_name(RuntimeConfig& config);

}  // namespace oskavel_rt_core
