// The loop's workers on oneTBB: one task group per loop, as many helper
// tasks as the arena has other threads, each taking items until none is
// left or a task has failed.
#include "npu-utils/src/parallel/parallel_for_each.h"

#include <atomic>
#include <exception>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

// ThreadSanitizer's annotations, present only in a binary linked with it.
extern "C" {
[[gnu::weak]] void __tsan_acquire(void* address);
[[gnu::weak]] void __tsan_release(void* address);
}

namespace npu_utils {
namespace detail {

void hand_over(void* loop) {
  if (__tsan_release != nullptr) __tsan_release(loop);
}

void take_over(void* loop) {
  if (__tsan_acquire != nullptr) __tsan_acquire(loop);
}

namespace {

// One loop's shared state. The error and the exception are written by the
// task that claims them first and read after the task group has ended.
struct Loop {
  explicit Loop(const LoopStep& s) : step(s) {}

  const LoopStep& step;
  std::atomic<bool> stop{false};
  std::atomic<bool> error_claimed{false};
  std::optional<Error> error;
  std::atomic<bool> exception_claimed{false};
  std::exception_ptr exception;

  void record(Error e) {
    if (!error_claimed.exchange(true, std::memory_order_acq_rel)) error = std::move(e);
    stop.store(true, std::memory_order_release);
  }
  void record(std::exception_ptr e) {
    if (!exception_claimed.exchange(true, std::memory_order_acq_rel)) exception = std::move(e);
    stop.store(true, std::memory_order_release);
  }
};

// The loops whose items this thread is taking, innermost first: a thread
// that waits for an inner loop may be handed a helper task of an outer one
// it is already in, which then returns at once.
struct Entered {
  const Loop* loop;
  const Entered* outer;
};
thread_local const Entered* entered = nullptr;

void take_items(Loop& loop) {
  for (const Entered* e = entered; e != nullptr; e = e->outer)
    if (e->loop == &loop) return;
  const Entered here{&loop, entered};
  entered = &here;
  while (!loop.stop.load(std::memory_order_acquire)) {
    try {
      std::optional<Result<void>> done = loop.step();
      if (!done) break;
      if (!*done) loop.record(std::move(*done).error());
    } catch (...) {
      loop.record(std::current_exception());
    }
  }
  entered = here.outer;
}

}  // namespace

Result<void> run_parallel_loop(const LoopStep& step) {
  Loop loop(step);
  const int helpers = oneapi::tbb::this_task_arena::max_concurrency() - 1;
  if (helpers <= 0) {
    take_items(loop);
  } else {
    oneapi::tbb::task_group group;
    for (int i = 0; i < helpers; ++i) group.run([&loop] { take_items(loop); });
    take_items(loop);
    group.wait();
  }
  if (loop.exception) std::rethrow_exception(loop.exception);
  if (loop.error) return std::unexpected(std::move(*loop.error));
  return {};
}

void run_in_arena(int threads, const std::function<void()>& body) {
  oneapi::tbb::task_arena arena(threads < 1 ? 1 : threads);
  arena.execute(body);
}

}  // namespace detail

int parallel_threads() { return oneapi::tbb::this_task_arena::max_concurrency(); }

}  // namespace npu_utils
