// Masking checks and the kept box. An entry with both counts negative is
// refused: under the element rule it could select input positions past the
// end of its axis.
#include "npu-utils/src/ndarray/mask.h"

#include <algorithm>
#include <cstdint>

#include "npu-utils/src/ndarray/axis_index.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
namespace {

// a + b cut to [0, length], without wrapping: a sum past the signed range
// lies past either end of the axis.
std::int64_t sum_within(std::int64_t a, std::int64_t b, std::size_t length) {
  const auto top = static_cast<std::int64_t>(std::min<std::size_t>(length, INT64_MAX));
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? top : 0;
  return std::clamp<std::int64_t>(sum, 0, top);
}

}  // namespace

Result<SmallVec<WindowAxis>> plan_masking(std::span<const std::size_t> shape,
                                          std::span<const Border> masking) {
  if (masking.size() != shape.size()) {
    return fail("the length of masking should be equal to the number of dimensions {}, but was {}",
                shape.size(), masking.size());
  }
  const std::size_t n = shape.size();
  for (std::size_t k = 0; k < n; ++k) {
    // Compared without wrapping: two large counts do not pass as a small sum.
    std::int64_t sum = 0;
    const bool over = __builtin_add_overflow(masking[k].before, masking[k].after, &sum);
    if ((over && masking[k].after > 0) ||
        (!over && sum >= 0 && static_cast<std::uint64_t>(sum) > shape[k])) {
      return fail("the masking {} should not exceed shape {}", display_borders(masking),
                  display_list(shape));
    }
  }
  for (const Border& m : masking)
    if (m.before < 0 && m.after < 0)
      return fail("the masking {} should not be negative", display_borders(masking));
  // Output position i keeps input content when 0 <= i - before < limit: the
  // band [before, limit + before) cut to the axis.
  const SmallVec<std::int64_t> limit = masked_kept_extent(shape, masking);
  SmallVec<std::size_t> first(n, 0);
  SmallVec<std::size_t> lengths(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t lo = sum_within(masking[k].before, 0, shape[k]);
    const std::int64_t hi = sum_within(limit[k], masking[k].before, shape[k]);
    if (hi <= lo) continue;
    first[k] = static_cast<std::size_t>(lo);
    lengths[k] = static_cast<std::size_t>(hi - lo);
  }
  // The band's first output position reads the input there; the band ends
  // at the limit, so no position past the input is read.
  const SmallVec<std::int64_t> source = masked_source_index(first.span(), masking);
  SmallVec<WindowAxis> window(n, WindowAxis{});
  for (std::size_t k = 0; k < n; ++k) {
    if (lengths[k] == 0) continue;
    window[k] = WindowAxis{static_cast<std::size_t>(source[k]), first[k], lengths[k]};
  }
  return window;
}

}  // namespace npu_utils::nd
