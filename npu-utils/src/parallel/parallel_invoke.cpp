// The fork-join pair on oneTBB's parallel_invoke, with the hand-overs that
// ThreadSanitizer cannot see in the uninstrumented library stated as in the
// loop.
#include "npu-utils/src/parallel/parallel_invoke.h"

#include <oneapi/tbb/parallel_invoke.h>

#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_utils::detail {

void run_pair(const std::function<void()>& first, const std::function<void()>& second) {
  int token = 0;
  auto run = [&token](const std::function<void()>& task) {
    take_over(&token);
    task();
    hand_over(&token);
  };
  hand_over(&token);
  oneapi::tbb::parallel_invoke([&] { run(first); }, [&] { run(second); });
  take_over(&token);
}

}  // namespace npu_utils::detail
