// A fork-join pair on the data-parallel pool: two independent tasks that
// may run at the same time (each may start loops of its own), joined
// before the call returns.
#pragma once

#include <functional>
#include <utility>

namespace npu_utils {

namespace detail {
void run_pair(const std::function<void()>& first, const std::function<void()>& second);
}  // namespace detail

// Runs `first` and `second` on the threads of the data-parallel pool (the
// calling thread among them) and returns when both have ended. They may run
// one after the other on one thread; nothing orders them. An exception
// one throws (an invariant stop) is thrown again from the call; the other
// then may not have run.
template <typename F, typename G>
void parallel_invoke(F&& first, G&& second) {
  detail::run_pair(std::function<void()>(std::ref(first)), std::function<void()>(std::ref(second)));
}

}  // namespace npu_utils
