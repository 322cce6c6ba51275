// The span clock: never back on a thread or across threads, through its
// calibration and its anchors, on the counter and on the system clock; it
// keeps to the system clock, follows its steps without going back, and
// keeps working in a forked child. Its source is decided once per process,
// so each case that picks or moves it runs in a fresh child process.
#include "oskavel-telemetry/src/span_clock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace oskavel_telemetry {
namespace {

using span_clock::Source;

// How far the clock may be from the system clock when it is not catching
// up with a step: the anchor's error and the wall clock's slew over one
// anchor are ~1 us; the rest is room for a busy machine.
constexpr std::int64_t kBoundNs = 10'000;

std::int64_t system_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The clock against the system clock read around it (ns; 0 inside), the
// system clock moved by `shift`.
std::int64_t off_system(std::int64_t shift = 0) {
  const std::int64_t before = system_ns() + shift;
  const std::int64_t now = SpanClock::now_ns();
  const std::int64_t after = system_ns() + shift;
  return now < before ? now - before : now > after ? now - after : 0;
}

void wait_for_calibration() {
  const std::int64_t until = steady_ns() + 1'000'000'000;
  while (span_clock::source() == Source::Calibrating && steady_ns() < until) {
  }
}

// Each thread reads the clock after the latest time any thread published
// and checks that it is not earlier, nor earlier than its own last read.
bool never_back(int threads, std::int64_t for_ns) {
  std::atomic<std::int64_t> latest{0};
  std::atomic<bool> back{false};
  const std::int64_t until = steady_ns() + for_ns;
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      std::int64_t own = 0;
      while (steady_ns() < until) {
        for (int i = 0; i < 64; ++i) {
          const std::int64_t seen = latest.load(std::memory_order_acquire);
          const std::int64_t now = SpanClock::now_ns();
          if (now < seen || now < own) back = true;
          own = now;
          std::int64_t expected = seen;
          while (expected < now && !latest.compare_exchange_weak(expected, now)) {
          }
        }
      }
    });
  }
  for (auto& t : running) t.join();
  return !back;
}

TEST(SpanClock, NeverGoesBackOnAThreadOrAcrossThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // From the process's first read: the calibration's 10 ms on the system
  // clock, the switch to the counter and ~20 anchors.
  for (bool system : {false, true}) {
    for (int threads : {1, 2, 4, 8}) {
      EXPECT_EXIT(
          {
            if (system) span_clock::use_system_clock();
            const bool ok = never_back(threads, 30'000'000);
            const bool source_ok = !system || span_clock::source() == Source::SystemClock;
            std::_Exit(ok && source_ok ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "")
          << threads << " threads, " << (system ? "system clock" : "counter");
    }
  }
}

TEST(SpanClock, KeepsToTheSystemClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool system : {false, true}) {
    EXPECT_EXIT(
        {
          if (system) span_clock::use_system_clock();
          std::int64_t worst = 0;
          for (const std::int64_t until = steady_ns() + 60'000'000; steady_ns() < until;)
            worst = std::max(worst, std::abs(off_system()));
          // Across idle stretches too: an anchor older than its limit.
          for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
            worst = std::max(worst, std::abs(off_system()));
          }
          std::_Exit(worst <= kBoundNs ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << (system ? "system clock" : "counter");
  }
}

// The system clock stepped by `shift` while one thread reads: the clock
// never goes back; a step forward is followed at once (an anchor later), a
// step back is met again after `catch_up` (at half speed), and meanwhile
// the clock stays no further ahead than the step and keeps moving at no
// less than half speed.
struct Step {
  std::int64_t shift_ns;
  std::int64_t catch_up_ns;
};

constexpr Step kSteps[] = {{50'000'000, 2'000'000}, {-50'000'000, 102'000'000}};

// What went wrong (bits; 0: nothing) over 150 ms after the step, idle for 10 ms
// of them.
int follow_step(const Step& step) {
  int fault = 0;
  bool slept = false;
  std::int64_t last = SpanClock::now_ns();
  span_clock::shift_system_clock(std::chrono::nanoseconds(step.shift_ns));
  const std::int64_t stepped = steady_ns();
  std::int64_t last_check = stepped;
  std::int64_t last_at_check = last;
  for (std::int64_t now_steady = stepped; now_steady < stepped + 150'000'000;
       now_steady = steady_ns()) {
    if (!slept && now_steady - stepped >= 20'000'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      slept = true;
      now_steady = steady_ns();
    }
    const std::int64_t now = SpanClock::now_ns();
    const std::int64_t read_end = steady_ns();
    if (now < last) fault |= 1;
    last = now;
    const std::int64_t off = off_system(step.shift_ns);
    if (now_steady - stepped >= step.catch_up_ns && std::abs(off) > kBoundNs) fault |= 2;
    if (off > std::max<std::int64_t>(-step.shift_ns, 0) + kBoundNs) fault |= 4;
    // The speed over the least time that surely passed between two reads:
    // from the end of the first read to the start of the second. (From the
    // steady reads before each, a thread preempted between the steady and
    // the span clock's read took the pause from the window's clock time.)
    if (now_steady - last_check >= 5'000'000) {
      if (now - last_at_check < (now_steady - last_check) * 2 / 5) fault |= 8;
      last_check = read_end;
      last_at_check = now;
    }
  }
  return fault;
}

TEST(SpanClock, FollowsAStepOfTheSystemClockWithoutGoingBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  wait_for_calibration();
  if (span_clock::source() != Source::Counter)
    GTEST_SKIP() << "this machine's counter is not used: the system clock's case covers it";
  for (const Step& step : kSteps) {
    EXPECT_EXIT(
        {
          wait_for_calibration();
          std::_Exit(follow_step(step));
        },
        ::testing::ExitedWithCode(0), "")
        << "shift " << step.shift_ns << " ns";
  }
}

TEST(SpanClock, OnTheSystemClockFollowsAStepWithoutGoingBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Step& step : kSteps) {
    EXPECT_EXIT(
        {
          span_clock::use_system_clock();
          std::_Exit(follow_step(step));
        },
        ::testing::ExitedWithCode(0), "")
        << "shift " << step.shift_ns << " ns";
  }
}

// A child forked while other threads read the clock (and take new anchors)
// reads it at once, never earlier than its parent did before the fork.
TEST(SpanClock, AForkedChildKeepsTheClock) {
  wait_for_calibration();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) (void)SpanClock::now_ns();
    });
  for (int i = 0; i < 40; ++i) {
    const std::int64_t before = SpanClock::now_ns();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(10);  // a clock left locked by the parent's thread would hang here
      std::int64_t last = SpanClock::now_ns();
      bool ok = last >= before;
      for (const std::int64_t until = steady_ns() + 3'000'000; steady_ns() < until;) {
        const std::int64_t now = SpanClock::now_ns();
        ok = ok && now >= last && std::abs(off_system()) <= kBoundNs;
        last = now;
      }
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << i << ": " << status;
    EXPECT_GE(SpanClock::now_ns(), before);
  }
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace oskavel_telemetry
