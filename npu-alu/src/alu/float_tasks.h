// What the float kernels share to run in vectors and on the pool: their
// loops cloned for AVX2 (chosen at run time), and their tasks, each of which
// computes whole output elements, so that the bytes do not depend on the
// thread count.
#pragma once

#include <cstddef>
#include <ranges>
#include <utility>

#include "npu-utils/src/parallel/parallel_for_each.h"

#if defined(__x86_64__) || defined(__i386__)
#define OSKAVEL_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OSKAVEL_AVX2_CLONES
#endif

namespace npu_alu::alu {

// task(0), ..., task(count - 1), on the pool when `parallel`.
template <typename Task>
void run_tasks(std::size_t count, bool parallel, Task&& task) {
  if (!parallel || count < 2) {
    for (std::size_t t = 0; t < count; ++t) task(t);
    return;
  }
  // The tasks cannot fail; an invariant stop is thrown again from here.
  (void)npu_utils::parallel_try_for_each(std::views::iota(std::size_t{0}, count),
                                         [&](std::size_t t) -> npu_utils::Result<void> {
                                           task(t);
                                           return {};
                                         });
}

}  // namespace npu_alu::alu
