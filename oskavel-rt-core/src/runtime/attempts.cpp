// The retry loop of session creation and its attempts.
#include "oskavel-rt-core/src/runtime/attempts.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "npu-utils/src/invariant.h"
#include "oskavel-rt-core/src/session/session_parts.h"
#include "oskavel-telemetry/src/macros.h"

namespace oskavel_rt_core {

namespace {

// Opens a session or runner by repeating an attempt while no device is found. Both public calls go
// through with_retry, which wraps an opening function into an Attempt and hands it to the loop in
// retry_while_no_device. The loop decides only on success or error; the opened value travels
// beside it in a shared optional that a successful attempt fills. Every attempt builds fresh
// options from one shared, constant request.
class SteadyRetryClock final : public RetryClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  asio::awaitable<void> sleep_until(time_point when) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// A tick later than this counts as missed: the next one is then a period
// after the moment it was taken, never a burst of catch-up ticks.
constexpr std::chrono::milliseconds kLateGrace{5};

// The device error is tested for presence before its kind is read, so a RuntimeError without one
// matches no kind.
bool is_device_error(const RuntimeErrorKind& e, DeviceAccessError::Kind kind) {
  return e.kind == RuntimeErrorKind::Kind::RuntimeError && e.device && e.device->kind == kind;
}

}  // namespace

std::shared_ptr<RetryClock> steady_retry_clock() {
  return std::make_shared<SteadyRetryClock>();
}

// With attempts that fail quickly, ticks fall at 0, 1 and 2 s and the loop ends at 3 s, so there
// are three attempts. The parameters are taken by value because the coroutine frame must own them
// across its suspensions.
asio::awaitable<std::expected<void, RuntimeErrorKind>> retry_while_no_device(
    std::shared_ptr<RetryClock> clock, AttemptHooks hooks, Attempt attempt) {
  const auto start = clock->now();
  const auto deadline = start + kRetryDeadline;
  auto next_tick = start;
  std::optional<RuntimeErrorKind> last_error;
  for (;;) {
    const auto now = clock->now();
    // The deadline is looked at first.
    if (now >= deadline) {
      // An attempt that comes back to the loop head has stored its error, so an empty one here
      // means that no attempt was made.
      if (!last_error)
        npu_utils::invariant_failed("Interval should have ticked at least once until timeout");
      co_return std::unexpected(std::move(*last_error));
    }
    if (now < next_tick) {
      // Cut to the deadline: a next tick at 3.5 s sleeps only until 3 s. The clock is read again
      // after waking, so an early wake simply sleeps once more.
      co_await clock->sleep_until(std::min(next_tick, deadline));
      continue;
    }
    // For a tick due at 1 s, taking it at 1.004 s keeps the next at 2 s, while taking it at 1.5 s
    // moves the next to 2.5 s.
    next_tick = now > next_tick + kLateGrace ? now + kRetryPeriod : next_tick + kRetryPeriod;

    std::optional<std::filesystem::path> log_path;
    if (hooks.create_compile_log) log_path = hooks.create_compile_log();
    // The attempt runs to its end; the deadline does not cut it short.
    std::expected<void, RuntimeErrorKind> outcome;
    // The default outcome is success, so the attempt below runs unless this hook puts an error in
    // its place. That error is then handled like one from a real attempt.
    if (hooks.instead_of_attempt)
      if (auto instead = hooks.instead_of_attempt()) outcome = std::unexpected(std::move(*instead));
    if (outcome) outcome = co_await attempt(log_path);
    if (outcome) co_return outcome;
    RuntimeErrorKind& error = outcome.error();
    // The report does not end the loop by itself; the check below does, as a compiler error is not
    // retried.
    if (is_device_error(error, DeviceAccessError::Kind::CompilerError) &&
        hooks.compilation_failure_report)
      hooks.compilation_failure_report(log_path, error.device->compiler_end);
    if (!is_device_error(error, DeviceAccessError::Kind::FailToFindDevice))
      co_return std::unexpected(std::move(error));
    last_error = std::move(error);
  }
}

SessionOptions attempt_options(const SessionRequest& request,
                               const std::optional<std::filesystem::path>& log_path) {
  SessionOptions options;
  options.runtime = request.runtime;
  // Sizes given without the queue flag are ignored. A queue request with an input size of 64 and
  // no output size gets 64 and 256.
  if (request.queue) {
    options.input_queue_size = request.input_queue_size.value_or(kQueueSessionQueueSize);
    options.output_queue_size = request.output_queue_size.value_or(kQueueSessionQueueSize);
  }
  if (request.worker_num) options.worker_num = *request.worker_num;
  if (request.batch_config) options.batch_config = request.batch_config;
  if (request.compiler_config) options.compiler_config = request.compiler_config;
  if (log_path) options.compiler_log_path = *log_path;
  return options;
}

namespace {

// One attempt: its options (with its compile log), then `open` with them
// and a copy of the model; what it opened is left in `result`.
template <typename Value, typename Open>
asio::awaitable<std::expected<void, RuntimeErrorKind>> attempt_once(
    std::shared_ptr<const SessionRequest> request, std::shared_ptr<std::optional<Value>> result,
    std::optional<std::filesystem::path> log_path, Open open) {
  if (log_path)
    OSK_INFO("oskavel::runtime", "Saving the compilation log into {}", log_path->string());
  SessionOptions options = attempt_options(*request, log_path);
  // The opening function gets options by reference; they live in this coroutine's frame, which
  // outlasts the await. The model is copied from the constant request, so the next attempt finds
  // it intact.
  auto opened = co_await open(request->model, options);
  // On an error this leaves the coroutine before emplace, so result stays empty.
  result->emplace(CO_TRY(std::move(opened)));
  co_return std::expected<void, RuntimeErrorKind>{};
}

template <typename Value, typename Open>
asio::awaitable<std::expected<Value, RuntimeErrorKind>> with_retry(
    std::shared_ptr<RetryClock> clock, AttemptHooks hooks, SessionRequest request, Open open) {
  auto shared = std::make_shared<const SessionRequest>(std::move(request));
  auto result = std::make_shared<std::optional<Value>>();
  // The lambda passes its captures on by value, so each attempt's coroutine holds its own shares
  // of the request and the result rather than references into the lambda.
  Attempt attempt = [shared, result, open](std::optional<std::filesystem::path> log_path) {
    return attempt_once<Value>(shared, result, std::move(log_path), open);
  };
  auto outcome = co_await retry_while_no_device(std::move(clock), std::move(hooks), attempt);
  CO_TRY(std::move(outcome));
  // Success from the loop can only come from an attempt that filled the optional, as the hook can
  // supply only errors; the dereference relies on that.
  co_return std::move(**result);
}

}  // namespace

asio::awaitable<std::expected<RegisteredSession, RuntimeErrorKind>> register_with_retry(
    std::shared_ptr<RetryClock> clock, AttemptHooks hooks, SessionRequest request) {
  return with_retry<RegisteredSession>(
      std::move(clock), std::move(hooks), std::move(request),
      [](oskavel_compiler::ModelSource model, SessionOptions& options) {
        std::vector<oskavel_compiler::ModelSource> models{std::move(model)};
        return Runtime::register_session(options, std::move(models));
      });
}

asio::awaitable<std::expected<std::shared_ptr<session::Runner>, RuntimeErrorKind>>
create_runner_with_retry(std::shared_ptr<RetryClock> clock, AttemptHooks hooks,
                         SessionRequest request, asio::any_io_executor executor) {
  // The executor is captured by value and copied into each attempt, since the function may be
  // called several times.
  return with_retry<std::shared_ptr<session::Runner>>(
      std::move(clock), std::move(hooks), std::move(request),
      [executor](oskavel_compiler::ModelSource model, SessionOptions& options) {
        return session::register_and_create_runner(std::move(model), options, executor);
      });
}

}  // namespace oskavel_rt_core
