// The retry loop of session creation over a manual clock: one attempt per
// tick, late ticks delayed, the deadline first, only a missing device
// retried, the failure report before a compilation error is returned.
#include "oskavel-rt-core/src/runtime/attempts.h"

#include <gtest/gtest.h>

#include <vector>

#include "oskavel-rt-core/src/async_runtime/async_runtime.h"

namespace oskavel_rt_core {
namespace {

using namespace std::chrono_literals;

// Time moves only when the code moves it: sleep_until jumps straight to the wanted instant and
// advance adds an attempt's duration. A run of several simulated seconds therefore takes no real
// waiting and gives the same start times on each run.
class ManualClock final : public RetryClock {
 public:
  time_point now() const override { return now_; }
  asio::awaitable<void> sleep_until(time_point when) override {
    // The clock never goes back. A tick that is already past, as after an attempt of 1500 ms,
    // returns at once with the time unchanged.
    if (when > now_) now_ = when;
    co_return;
  }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  // Counted from the default time_point, where now_ begins, so an attempt made before any sleep or
  // advance is recorded at 0.0.
  double seconds() const { return std::chrono::duration<double>(now_ - time_point{}).count(); }

 private:
  time_point now_{};
};

RuntimeErrorKind device_error(DeviceAccessError::Kind kind, std::string cause) {
  return RuntimeErrorKind::from(DeviceAccessError::text(kind, std::move(cause)));
}

// Attempts that take the given times and fail with the given errors (the
// last entry repeats); the start time of each attempt is recorded.
struct Script {
  std::vector<std::chrono::milliseconds> durations;
  std::vector<std::optional<RuntimeErrorKind>> outcomes;
  // Also serves as the attempt counter: its size on entry to scripted_attempt is the index of that
  // attempt.
  std::vector<double> starts{};
};

// The script is passed as a pointer, so it has to outlive the coroutine; run_script keeps it in
// its own frame until block_on returns.
asio::awaitable<std::expected<void, RuntimeErrorKind>> scripted_attempt(
    std::shared_ptr<ManualClock> clock, Script* script) {
  // The index is clamped separately for each list. With durations {1500ms, 10ms} and one outcome,
  // the third attempt has i = 2 and uses duration 1 and outcome 0. Both lists need at least one
  // entry, as size() - 1 would wrap around on an empty one.
  std::size_t i = script->starts.size();
  // Recorded before the clock advances, so this is the start of the attempt and not its end: 0.0
  // rather than 0.01 for a first attempt of 10 ms.
  script->starts.push_back(clock->seconds());
  clock->advance(script->durations[std::min(i, script->durations.size() - 1)]);
  const auto& outcome = script->outcomes[std::min(i, script->outcomes.size() - 1)];
  if (outcome) co_return std::unexpected(*outcome);
  co_return std::expected<void, RuntimeErrorKind>{};
}

struct RetryRun {
  std::expected<void, RuntimeErrorKind> result;
  std::vector<double> starts;
  int reports = 0;
  std::vector<std::string> logs_reported;
  std::vector<std::string> ends_reported;
};

// Takes the script by value, so the starts are written into a copy and a const table of cases can
// be reused. The hooks refer to locals of this function, which is sound because block_on returns
// before they go.
RetryRun run_script(Script script) {
  auto rt = async_runtime::AsyncRuntime::start({.name = "retry", .worker_threads = 1});
  auto clock = std::make_shared<ManualClock>();
  RetryRun run{std::expected<void, RuntimeErrorKind>{}, {}, 0, {}, {}};
  int logs = 0;
  AttemptHooks hooks;
  // Each call yields a new path, so the number in a report tells which attempt's log it was. Only
  // the name is made up; no file is created here.
  hooks.create_compile_log = [&logs]() -> std::optional<std::filesystem::path> {
    return std::filesystem::path("/tmp/log-" + std::to_string(logs++));
  };
  hooks.compilation_failure_report = [&run](const std::optional<std::filesystem::path>& p,
                                            const std::string& compiler_end) {
    ++run.reports;
    run.logs_reported.push_back(p ? p->string() : "none");
    run.ends_reported.push_back(compiler_end);
  };
  Attempt attempt = [clock, &script](std::optional<std::filesystem::path>) {
    return scripted_attempt(clock, &script);
  };
  run.result = rt->block_on(retry_while_no_device(clock, hooks, attempt));
  run.starts = script.starts;
  rt->shutdown();
  return run;
}

TEST(RetryWhileNoDevice, AttemptTimesAndResults) {
  const auto missing = device_error(DeviceAccessError::Kind::FailToFindDevice, "npu9 gone");
  const auto busy = device_error(DeviceAccessError::Kind::DeviceBusy, "npu0");
  struct Case {
    const char* what;
    Script script;
    std::vector<double> starts;
    std::optional<std::string> error;
  };
  // In the slow case the first attempt runs from 0 to 1.5 and misses the tick at 1.0, so the
  // second starts at 1.5. The third then comes at 1.5 + 1 = 2.5, not at 2.0.
  const Case cases[] = {
      {"succeeds at once", {{10ms}, {std::nullopt}}, {0.0}, std::nullopt},
      {"stays unfindable: one attempt a second, then the last error",
       {{10ms}, {missing}},
       {0.0, 1.0, 2.0},
       "runtime error: Fail to find device: npu9 gone"},
      {"found on the second tick", {{10ms}, {missing, std::nullopt}}, {0.0, 1.0}, std::nullopt},
      {"a slow attempt: the missed tick comes at once, the next a period later",
       {{1500ms, 10ms}, {missing}},
       {0.0, 1.5, 2.5},
       "runtime error: Fail to find device: npu9 gone"},
      {"an attempt past the deadline is not followed by another",
       {{3500ms}, {missing}},
       {0.0},
       "runtime error: Fail to find device: npu9 gone"},
      {"other errors are not retried",
       {{10ms}, {busy}},
       {0.0},
       "runtime error: All NPU device is busy: npu0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RetryRun run = run_script(c.script);
    // Fatal, because the loop below indexes run.starts by the expected count.
    ASSERT_EQ(run.starts.size(), c.starts.size());
    for (std::size_t i = 0; i < c.starts.size(); ++i) EXPECT_NEAR(run.starts[i], c.starts[i], 1e-6);
    if (c.error) {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error().to_string(), *c.error);
    } else {
      EXPECT_TRUE(run.result);
    }
    EXPECT_EQ(run.reports, 0);
  }
}

TEST(RetryWhileNoDevice, CompilationFailureIsReportedOnceWithItsLog) {
  // The single outcome would repeat if the loop tried again, so a retry would show up as a second
  // start and not as a success.
  Script script{{10ms}, {device_error(DeviceAccessError::Kind::CompilerError, "Out of SRAM")}, {}};
  RetryRun run = run_script(script);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().to_string(), "runtime error: Compilation error: Out of SRAM");
  EXPECT_EQ(run.starts.size(), 1u);
  ASSERT_EQ(run.reports, 1);
  EXPECT_EQ(run.logs_reported.front(), "/tmp/log-0");
  EXPECT_EQ(run.ends_reported.front(), "");
}

// A compiler that died gets its end in the report; the error's text is
// its own.
TEST(RetryWhileNoDevice, TheCompilersEndGoesToTheReport) {
  DeviceAccessError died = DeviceAccessError::text(DeviceAccessError::Kind::CompilerError,
                                                   "failed to fill whole buffer");
  // Has to be set before the error is wrapped by RuntimeErrorKind::from below.
  died.compiler_end = "the compiler ended by signal 11 (SIGSEGV)";
  Script script{{10ms}, {RuntimeErrorKind::from(died)}, {}};
  RetryRun run = run_script(script);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().to_string(),
            "runtime error: Compilation error: failed to fill whole buffer");
  ASSERT_EQ(run.reports, 1);
  EXPECT_EQ(run.ends_reported.front(), "the compiler ended by signal 11 (SIGSEGV)");
}

}  // namespace
}  // namespace oskavel_rt_core
