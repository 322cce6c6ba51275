// The settings a runtime is created with, and their defaults. Validation
// (with the compatibility check) belongs to the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device-api/src/config/selection.h"

namespace oskavel_rt_core {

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

  std::optional<std::uint64_t> commit_timeout_ms = 10;
  std::optional<device_api::DeviceConfig> devices;
  std::uint64_t event_channel_capacity = 2048;
  std::uint64_t max_blocking_threads = 2;
  std::uint64_t scheduler_channel_capacity = 16;
  std::uint64_t pending_release_count = 3;  // kept with its default for the driver
  std::uint64_t commit_batch_size = 24;
  std::uint64_t commit_channel_capacity = 2048;
  std::uint64_t reserved_channel_capacity = 16;  // kept with its default for the driver
  std::uint64_t io_thread_num = 2;
  std::string name;
  std::optional<CpuPinningPolicy> commit_thread_pinning_policy;
  std::optional<CpuPinningPolicy> io_thread_pinning_policy;
  bool use_dedicated_thread = false;
  bool trailing_flag_a = false;  // kept with its default for the driver
  bool trailing_flag_b = false;

  RuntimeConfig& with_io_thread_num(std::uint64_t n) & {
    io_thread_num = n;
    return *this;
  }
  RuntimeConfig with_io_thread_num(std::uint64_t n) && {
    io_thread_num = n;
    return std::move(*this);
  }
};

}  // namespace oskavel_rt_core
