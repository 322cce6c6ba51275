// Masking checks and the kept box. Negative counts are refused: under the
// element rule they could select input positions past the end of an axis.
#include "npu-utils/src/ndarray/mask.h"

#include <algorithm>
#include <cstdint>

#include "npu-utils/src/printed.h"

namespace npu_utils::nd {

Result<SmallVec<WindowAxis>> plan_masking(std::span<const std::size_t> shape,
                                          std::span<const Border> masking) {
  if (masking.size() != shape.size()) {
    return fail("the length of masking should be equal to the number of dimensions {}, but was {}",
                shape.size(), masking.size());
  }
  const std::size_t n = shape.size();
  SmallVec<WindowAxis> window(n, WindowAxis{});
  for (std::size_t k = 0; k < n; ++k) {
    const Border& m = masking[k];
    if (m.before < 0 || m.after < 0)
      return fail("the masking {} should not be negative", display_borders(masking));
    // Both counts are at most 2^63 - 1, so their sum fits.
    const auto before = static_cast<std::uint64_t>(m.before);
    const auto after = static_cast<std::uint64_t>(m.after);
    if (before + after > shape[k]) {
      return fail("the masking {} should not exceed shape {}", display_borders(masking),
                  display_list(shape));
    }
    // Output positions [before, before + kept) take input positions [0, kept).
    const std::uint64_t kept = shape[k] - std::max(before, after);
    window[k] = WindowAxis{0, before, kept};
  }
  return window;
}

}  // namespace npu_utils::nd
