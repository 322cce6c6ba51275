// Naming, the device option and validation of the runtime configuration.
#include "oskavel-rt-core/src/runtime_config.h"

#include <atomic>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"
#include "oskavel-rt-core/src/driver/event_driven/coord/toolchain.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core {

namespace {

constexpr std::string_view kTarget = "oskavel_rt_core::runtime";

std::atomic<std::size_t>& runtime_counter() {
  static std::atomic<std::size_t> counter{0};
  return counter;
}

std::unexpected<RuntimeErrorKind> invalid(std::string text) {
  return std::unexpected(
      RuntimeErrorKind::with_text(RuntimeErrorKind::Kind::InvalidRuntimeConfig, std::move(text)));
}

}  // namespace

void next_runtime_name(RuntimeConfig& config) {
  if (!config.name.empty()) return;
  config.name = fmt::format("Runtime-{}", runtime_counter().fetch_add(1));
}

std::expected<RuntimeConfig, RuntimeErrorKind> parse_device_option(RuntimeConfig config,
                                                                   std::string_view device_text) {
  auto parsed = device_api::DeviceConfig::from_str(device_text);
  if (!parsed)
    return std::unexpected(RuntimeErrorKind::with_text(
        RuntimeErrorKind::Kind::DeviceConfigParsingError, std::string(device_text)));
  config.devices = std::move(*parsed);
  return config;
}

std::expected<void, RuntimeErrorKind> RuntimeConfig::validate(
    const CompilerVersionAnswer& compiler) const {
  // 1. Versions first, before any other check and any device.
  if (auto compatible = driver::toolchain()->check_compatibility(compiler); !compatible)
    return std::unexpected(RuntimeErrorKind::from(DeviceAccessError::from(compatible.error())));

  // 2. The I/O threads' round-robin range: uneven warns (empty is refused
  // below, with no warning).
  if (io_thread_pinning_policy &&
      io_thread_pinning_policy->kind == CpuPinningPolicy::Kind::RoundRobin) {
    const auto& p = *io_thread_pinning_policy;
    if (p.end > p.start && io_thread_num % (p.end - p.start) != 0)
      OSK_WARN(
          kTarget,
          "io_thread_num % the count of round-robin range of\n"
          "                io_thread_pinning_policy is not zero, causing unbalanced IO threads "
          "pinning to\n"
          "                CPUs.");
  }
  if (auto checked = check_limits(); !checked) return checked;

  // 5. The coordinator becomes a task of the caller's runtime.
  if (!use_dedicated_thread && async_runtime::AsyncRuntime::current() == nullptr)
    return invalid(
        "use_dedicated_thread should be set if no asynchronous runtime is running in the current "
        "thread");
  return {};
}

std::expected<void, RuntimeErrorKind> RuntimeConfig::check_limits() const {
  if (io_thread_pinning_policy &&
      io_thread_pinning_policy->kind == CpuPinningPolicy::Kind::RoundRobin) {
    const auto& p = *io_thread_pinning_policy;
    if (p.end <= p.start)
      return invalid(fmt::format(
          "invalid Runtime Config: the round-robin range {}..{} of io_thread_pinning_policy is "
          "empty",
          p.start, p.end));
  }

  // 3. The commit thread takes one CPU or none.
  if (commit_thread_pinning_policy &&
      commit_thread_pinning_policy->kind == CpuPinningPolicy::Kind::RoundRobin)
    return invalid("CpuPinningPolicy of CommitEventHandler doesn't allow the RoundRobin policy");

  // 4. The hardware library fills at most 24 commits per wait.
  if (commit_batch_size > kMaxCommitBatchSize)
    return invalid(
        fmt::format("commit_batch_size must be less than or equal {}", kMaxCommitBatchSize));

  // Limits no channel, thread or pool can start with (a commit channel of
  // capacity 0 is a rendezvous: the commit thread's poll takes each send).
  struct Positive {
    std::string_view name;
    std::uint64_t value;
  };
  const Positive positives[] = {
      {"event_channel_capacity", event_channel_capacity},
      {"scheduler_channel_capacity", scheduler_channel_capacity},
      {"commit_batch_size", commit_batch_size},
      {"io_thread_num", io_thread_num},
  };
  for (const auto& p : positives)
    if (p.value == 0) return invalid(fmt::format("{} must be greater than 0", p.name));
  if (use_dedicated_thread && coordinator_blocking_threads == 0)
    return invalid("coordinator_blocking_threads must be greater than 0");
  return {};
}

}  // namespace oskavel_rt_core
