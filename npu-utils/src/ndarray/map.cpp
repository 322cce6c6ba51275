// The map frame's out-of-line checks.
#include "npu-utils/src/ndarray/map.h"

#include <limits>

namespace npu_utils::nd::detail {

void check_capacity(std::size_t count, std::size_t bytes) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Dividing the limit avoids the overflow that multiplying could cause, and the zero test guards
  // the division.
  if (bytes != 0 && count > kMax / bytes) invariant_failed("capacity overflow");
}

}  // namespace npu_utils::nd::detail
