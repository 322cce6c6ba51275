// The data-parallel loop of the operator calculations: one fallible task per
// item of a sequence, run on the threads of the data-parallel pool, with the
// first error a task recorded as the loop's result.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>

#include "npu-utils/src/error.h"
#include "npu-utils/src/mutex.h"

namespace npu_utils {

namespace detail {

// Takes the next item and runs its task on it: nothing once the items are
// gone, else the task's result.
using LoopStep = std::function<std::optional<Result<void>>()>;

// The loop's workers (the calling thread among them) call `step` until it
// yields nothing or a task has failed; at most `items` of them.
[[nodiscard]] Result<void> run_parallel_loop(const LoopStep& step, std::size_t items);

void run_in_arena(int threads, const std::function<void()>& body);

// The loop states that its hand-offs order a loop's tasks after the
// caller's set-up and before the caller's return, so that ThreadSanitizer
// sees them also where the pool's code was not instrumented. They take
// effect in a binary linked with ThreadSanitizer; elsewhere they do nothing.
void hand_over(void* loop);
void take_over(void* loop);

}  // namespace detail

// Runs `task` once for each item of `items` on the data-parallel pool (the
// calling thread takes items too; a sized range wakes no more helpers than
// it has items beyond the first) and returns success when every task
// succeeded, else the first error a task recorded. Items are handed out one
// at a time, in order, under the loop's lock; no item is taken once a task
// has failed, and the tasks already begun run to their end before the call
// returns. A task may run a loop of its own: its thread takes that loop's
// items, and idle threads of the pool help. An exception a task throws (an
// invariant stop) ends the loop the same way and is thrown again from the
// call.
template <std::ranges::forward_range Items, typename Task>
  requires std::is_invocable_r_v<Result<void>, Task&, std::ranges::range_reference_t<Items>>
[[nodiscard]] Result<void> parallel_try_for_each(Items&& items, Task&& task) {
  Mutex lock;
  auto next = std::ranges::begin(items);
  const auto end = std::ranges::end(items);
  const detail::LoopStep step = [&]() -> std::optional<Result<void>> {
    detail::take_over(&lock);
    UniqueLock taking(lock);
    if (next == end) return std::nullopt;
    // A forward range's reference stays valid once the iterator moves on.
    std::ranges::range_reference_t<Items> item = *next;
    ++next;
    taking.unlock();
    std::optional<Result<void>> done(
        std::invoke(task, std::forward<std::ranges::range_reference_t<Items>>(item)));
    detail::hand_over(&lock);
    return done;
  };
  std::size_t count = static_cast<std::size_t>(-1);
  if constexpr (std::ranges::sized_range<Items>) count = std::ranges::size(items);
  detail::hand_over(&lock);
  Result<void> done = detail::run_parallel_loop(step, count);
  detail::take_over(&lock);
  return done;
}

// The number of threads the loops started here may use.
[[nodiscard]] int parallel_threads();

// Runs `body` in a pool of `threads` threads (the calling thread among them)
// and returns its result: the loops it starts use at most that many.
template <typename F>
std::invoke_result_t<F&> with_parallel_threads(int threads, F&& body) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    detail::run_in_arena(threads, [&] { body(); });
  } else {
    std::optional<R> result;
    detail::run_in_arena(threads, [&] { result.emplace(body()); });
    return std::move(*result);
  }
}

}  // namespace npu_utils
