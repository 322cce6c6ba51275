// Opening a session while no device can be found yet: one registration
// attempt per second for at most three seconds (deadline first when both
// are due), only `FailToFindDevice` retried; each attempt builds its own
// session options and compile log. The clock is injectable; the caller
// (the Python module) fills the per-attempt hooks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "oskavel-compiler/src/model/model_source.h"
#include "oskavel-compiler/src/options/compiler_config.h"
#include "oskavel-rt-core/src/errors.h"
#include "oskavel-rt-core/src/runtime/registered_session.h"

namespace oskavel_rt_core {

namespace session {
class Runner;
}

inline constexpr std::chrono::seconds kRetryPeriod{1};
inline constexpr std::chrono::seconds kRetryDeadline{3};
// Queues made by a queue call hold 256 requests unless told otherwise.
inline constexpr std::uint64_t kQueueSessionQueueSize = 256;

class RetryClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~RetryClock() = default;
  virtual time_point now() const = 0;
  virtual asio::awaitable<void> sleep_until(time_point when) = 0;
};
// The steady clock with the caller's timers.
std::shared_ptr<RetryClock> steady_retry_clock();

struct AttemptHooks {
  // A new compile log file for one attempt, or none.
  std::function<std::optional<std::filesystem::path>()> create_compile_log;
  // After an attempt failed with CompilerError, with that attempt's log and
  // how the compiler ended when it gave no answer (or an empty text).
  std::function<void(const std::optional<std::filesystem::path>&, const std::string&)>
      compilation_failure_report;
  // Before each attempt (after its log): an error here is that attempt's
  // outcome and the attempt is not made (the Python module's test support).
  std::function<std::optional<RuntimeErrorKind>()> instead_of_attempt;
};

// One attempt, given its compile log path; the attempt keeps its own result.
using Attempt = std::function<asio::awaitable<std::expected<void, RuntimeErrorKind>>(
    std::optional<std::filesystem::path>)>;

// Ticks: the first at once, then one period after the previous one (or
// after the moment a late tick was taken). Each tick runs one attempt to its
// end; an attempt failing with RuntimeError(FailToFindDevice) is kept and
// retried, one failing with RuntimeError(CompilerError) gets the failure
// report first, every other outcome ends the loop. At the deadline the last
// FailToFindDevice error is the result.
asio::awaitable<std::expected<void, RuntimeErrorKind>> retry_while_no_device(
    std::shared_ptr<RetryClock> clock, AttemptHooks hooks, Attempt attempt);

// What a runner or queue call was given.
struct SessionRequest {
  Runtime runtime;
  oskavel_compiler::ModelSource model;
  std::optional<std::uint64_t> worker_num{};
  std::optional<BatchConfig> batch_config{};
  std::optional<oskavel_compiler::CompilerConfig> compiler_config{};
  // A queue call sets both queue sizes (256 unless given); a runner call
  // keeps the options' defaults.
  bool queue = false;
  std::optional<std::uint64_t> input_queue_size{};
  std::optional<std::uint64_t> output_queue_size{};
};

// The options of one attempt.
SessionOptions attempt_options(const SessionRequest& request,
                               const std::optional<std::filesystem::path>& log_path);

// The whole call: the attempts above, each registering the model with the
// request's runtime ("Saving the compilation log into {}" when it has a log).
asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_with_retry(
    std::shared_ptr<RetryClock> clock, AttemptHooks hooks, SessionRequest request);
// The same for a runner call: each attempt registers the model and builds
// its runner on `executor` (session::register_and_create_runner).
asio::awaitable<std::expected<std::shared_ptr<session::Runner>, RuntimeErrorKind>>
create_runner_with_retry(std::shared_ptr<RetryClock> clock, AttemptHooks hooks,
                         SessionRequest request, asio::any_io_executor executor);

}  // namespace oskavel_rt_core
