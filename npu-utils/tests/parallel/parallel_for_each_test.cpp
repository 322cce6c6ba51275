#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <numeric>
#include <ranges>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "npu-utils/src/error.h"
#include "npu-utils/src/invariant.h"
#include "npu-utils/src/parallel/parallel_for_each.h"
#include "npu-utils/src/parallel/parallel_invoke.h"
#include "npu-utils/tests/stop_text.h"

namespace npu_utils {
namespace {

using std::chrono::milliseconds;

std::string error_of(const Result<void>& r) {
  return r ? "(success)" : r.error().message();
}

// Outer items each run an inner loop writing one slot per inner item; the
// slot's value depends on both indices only.
std::vector<std::size_t> nested_slots(std::size_t outer, std::size_t inner) {
  std::vector<std::size_t> slots(outer * inner, 0);
  const auto fill_row = [&](std::size_t b) {
    return parallel_try_for_each(std::views::iota(std::size_t{0}, inner),
                                 [&](std::size_t j) -> Result<void> {
                                   slots[b * inner + j] = (b + 1) * 1000 + j * j;
                                   return {};
                                 });
  };
  const auto ok = parallel_try_for_each(std::views::iota(std::size_t{0}, outer), fill_row);
  EXPECT_TRUE(ok.has_value()) << error_of(ok);
  return slots;
}

TEST(ParallelTryForEach, RunsEveryItemOnceWithTheSameResultsOnOneAndEightThreads) {
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    with_parallel_threads(threads, [&] {
      EXPECT_EQ(parallel_threads(), threads);
      std::vector<int> values(500);
      std::iota(values.begin(), values.end(), 0);
      std::vector<std::atomic<int>> runs(values.size());
      // Items by reference: each task doubles its own element.
      const auto ok = parallel_try_for_each(values, [&](int& v) -> Result<void> {
        runs[static_cast<std::size_t>(v)].fetch_add(1);
        v *= 2;
        return {};
      });
      ASSERT_TRUE(ok.has_value()) << error_of(ok);
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(values[i], static_cast<int>(2 * i));
      }
      EXPECT_EQ(nested_slots(6, 37), with_parallel_threads(1, [] { return nested_slots(6, 37); }));
      // No item: success without a call.
      const std::vector<int> none;
      EXPECT_TRUE(parallel_try_for_each(none, [](int) -> Result<void> {
                    ADD_FAILURE() << "called";
                    return {};
                  }).has_value());
    });
  }
}

TEST(ParallelTryForEach, OneThreadTakesItemsInOrderOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  const auto ok = with_parallel_threads(1, [&] {
    return parallel_try_for_each(std::views::iota(std::size_t{0}, std::size_t{10}),
                                 [&](std::size_t i) -> Result<void> {
                                   EXPECT_EQ(std::this_thread::get_id(), caller);
                                   order.push_back(i);
                                   if (i == 6) return fail("item {} failed", i);
                                   return {};
                                 });
  });
  EXPECT_EQ(error_of(ok), "item 6 failed");
  // The failure stops the loop: items after it are never taken.
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(ParallelTryForEach, AFailureStopsTheLoopWithItsError) {
  with_parallel_threads(8, [] {
    // Item 0 fails at once while the others take a while: the workers
    // see the stop after at most their current item.
    std::atomic<int> ran{0};
    const auto ok = parallel_try_for_each(std::views::iota(0, 1000), [&](int i) -> Result<void> {
      ran.fetch_add(1);
      if (i == 0) return fail("item 0 failed");
      std::this_thread::sleep_for(milliseconds(1));
      return {};
    });
    EXPECT_EQ(error_of(ok), "item 0 failed");
    EXPECT_LT(ran.load(), 100);
    // Several failing items: exactly one of their errors.
    for (int round = 0; round < 20; ++round) {
      const auto two = parallel_try_for_each(std::views::iota(0, 64), [](int i) -> Result<void> {
        if (i % 2 == 1) return fail("item {} failed", i);
        return {};
      });
      ASSERT_FALSE(two.has_value());
      const std::string text = two.error().message();
      EXPECT_EQ(text.rfind("item ", 0), 0U) << text;
      const int item = std::stoi(text.substr(5));
      EXPECT_EQ(item % 2, 1) << text;
    }
  });
}

TEST(ParallelTryForEach, NestedLoopsShareThePoolAndPassErrorsOut) {
  with_parallel_threads(8, [] {
    EXPECT_EQ(nested_slots(16, 9), with_parallel_threads(1, [] { return nested_slots(16, 9); }));
    // An inner failure fails its outer item, and so the whole loop; outer
    // items after it do not start once the stop is seen.
    std::atomic<int> outer_started{0};
    const auto ok = parallel_try_for_each(std::views::iota(0, 200), [&](int b) {
      outer_started.fetch_add(1);
      return parallel_try_for_each(std::views::iota(0, 8), [b](int j) -> Result<void> {
        if (b == 3 && j == 5) return fail("slice {} of batch {} failed", j, b);
        if (b != 3) std::this_thread::sleep_for(milliseconds(1));
        return {};
      });
    });
    EXPECT_EQ(error_of(ok), "slice 5 of batch 3 failed");
    EXPECT_LT(outer_started.load(), 100);
  });
}

TEST(ParallelTryForEach, AnInvariantStopEndsTheLoopAndReachesTheCaller) {
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    std::atomic<int> ran{0};
    const std::string text = testing::stop_text([&] {
      with_parallel_threads(threads, [&] {
        return parallel_try_for_each(std::views::iota(0, 1000), [&](int i) -> Result<void> {
          ran.fetch_add(1);
          if (i == 2) invariant_failed(kDivideByZero);
          std::this_thread::sleep_for(milliseconds(1));
          return {};
        });
      });
    });
    EXPECT_EQ(text, kDivideByZero);
    EXPECT_LT(ran.load(), 100);
  }
}

TEST(ParallelTryForEach, EightThreadsRunItemsAtOnce) {
  // Items that wait for each other finish only if several threads take
  // items of one loop together.
  with_parallel_threads(8, [] {
    std::atomic<int> arrived{0};
    std::set<std::thread::id> threads;
    std::mutex lock;
    const auto ok = parallel_try_for_each(std::views::iota(0, 2), [&](int) -> Result<void> {
      {
        std::lock_guard hold(lock);
        threads.insert(std::this_thread::get_id());
      }
      arrived.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      if (arrived.load() < 2) return fail("the items never ran together");
      return {};
    });
    EXPECT_TRUE(ok.has_value()) << error_of(ok);
    EXPECT_EQ(threads.size(), 2U);
  });
}

// A process that cannot start the threads a loop asks for (here: its
// address space is nearly full, so no thread stack fits) still runs every
// item, on the threads it has: the caller takes what no helper takes. The
// forked child also has none of the parent's workers, though the pool it
// copied counts them.
TEST(ParallelTryForEach, ThreadsThatCannotStartLeaveTheLoopToTheCaller) {
  with_parallel_threads(4, [] {
    (void)parallel_try_for_each(std::views::iota(0, 8), [](int) -> Result<void> { return {}; });
  });
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    int code = 0;
    try {
      with_parallel_threads(64, [&] {
        std::vector<int> done(256, 0);
        const auto ok = parallel_try_for_each(std::views::iota(std::size_t{0}, done.size()),
                                              [&](std::size_t i) -> Result<void> {
                                                done[i] = 1;
                                                return {};
                                              });
        if (!ok || std::reduce(done.begin(), done.end()) != 256) code = 1;
      });
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: items left out, 2: an exception, 3: no limit set";
}

// The pair: both halves run, each may run a loop of its own, the results do
// not depend on the pool, and an invariant stop in one reaches the caller.
TEST(ParallelInvoke, RunsBothHalvesWithNestedLoopsOnAnyPool) {
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    with_parallel_threads(threads, [&] {
      std::vector<std::size_t> left;
      std::vector<std::size_t> right;
      parallel_invoke([&] { left = nested_slots(3, 40); }, [&] { right = nested_slots(2, 7); });
      EXPECT_EQ(left, nested_slots(3, 40));
      EXPECT_EQ(right.size(), 14U);
      EXPECT_EQ(right[13], 2000U + 36U);
    });
    const std::string text = testing::stop_text([&] {
      with_parallel_threads(
          threads, [&] { parallel_invoke([] {}, [] { invariant_failed(kDivideByZero); }); });
    });
    EXPECT_EQ(text, kDivideByZero);
  }
}

TEST(ParallelInvoke, FourThreadsRunTheHalvesAtOnce) {
  with_parallel_threads(4, [] {
    // Each half waits for the other: both see it arrive only if they ran
    // together.
    std::atomic<int> arrived{0};
    std::atomic<int> met{0};
    auto half = [&] {
      arrived.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      if (arrived.load() == 2) met.fetch_add(1);
    };
    parallel_invoke(half, half);
    EXPECT_EQ(met.load(), 2);
  });
}

}  // namespace
}  // namespace npu_utils
