// The fork-join pair as a loop of two items on the data-parallel pool.
#include "npu-utils/src/parallel/parallel_invoke.h"

#include <array>

#include "npu-utils/src/parallel/parallel_for_each.h"

namespace npu_utils::detail {

void run_pair(const std::function<void()>& first, const std::function<void()>& second) {
  const std::array<const std::function<void()>*, 2> halves{&first, &second};
  // The halves cannot fail; an exception is thrown again from the loop.
  (void)parallel_try_for_each(halves, [](const std::function<void()>* half) -> Result<void> {
    (*half)();
    return {};
  });
}

}  // namespace npu_utils::detail
