// Padding checks and the kept box. Amounts are signed 64-bit; every sum is
// checked, so no amount can wrap into a short output or a read outside.
#include "npu-utils/src/ndarray/pad.h"

#include <algorithm>
#include <cstdint>

#include "npu-utils/src/ndarray/axis_index.h"
#include "npu-utils/src/ndarray/shape_error.h"
#include "npu-utils/src/printed.h"

namespace npu_utils::nd {
namespace {

// The magnitude of a negative amount, else 0; exact also for the lowest value.
std::uint64_t crop_of(std::int64_t amount) {
  return amount < 0 ? 0 - static_cast<std::uint64_t>(amount) : 0;
}

}  // namespace

Result<PadPlan> plan_padding(std::span<const std::size_t> shape, std::span<const Border> padding) {
  if (padding.size() != shape.size()) {
    return fail(
        "the length of padding should be equal to the number of dimensions, {}, but was {} ",
        shape.size(), padding.size());
  }
  const std::size_t n = shape.size();
  SmallVec<std::int64_t> lengths(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    std::int64_t len = 0;
    if (shape[k] > static_cast<std::size_t>(INT64_MAX) ||
        __builtin_add_overflow(padding[k].before, static_cast<std::int64_t>(shape[k]), &len) ||
        __builtin_add_overflow(len, padding[k].after, &len)) {
      return fail("the padding ({}, {}) of axis {} overflows its length {}", padding[k].before,
                  padding[k].after, k, shape[k]);
    }
    lengths[k] = len;
  }
  if (std::ranges::any_of(lengths, [](std::int64_t l) { return l <= 0; }))
    return fail("output shape ({}) should be positive", display_list(lengths));

  PadPlan plan;
  plan.shape = Shape(n, 0);
  plan.window = SmallVec<WindowAxis>(n, WindowAxis{});
  // The kept content begins at output position before (0 where before
  // crops), and that position reads the input at its source index: 0, or
  // the crop. The wrapped difference read unsigned is exact also for the
  // lowest amount.
  Shape first(n, 0);
  for (std::size_t k = 0; k < n; ++k)
    first[k] = padding[k].before < 0 ? 0 : static_cast<std::uint64_t>(padding[k].before);
  const SmallVec<std::int64_t> source = padded_source_index(first.span(), padding);
  for (std::size_t k = 0; k < n; ++k) {
    plan.shape[k] = static_cast<std::size_t>(lengths[k]);
    const std::uint64_t len = shape[k];
    const std::uint64_t lo = std::min(static_cast<std::uint64_t>(source[k]), len);
    const std::uint64_t hi = len - std::min(crop_of(padding[k].after), len);
    if (hi <= lo) continue;
    plan.window[k] = WindowAxis{lo, first[k], hi - lo};
  }
  if (!checked_element_count(plan.shape)) return fail_shape(ShapeErrorKind::Overflow);
  return plan;
}

}  // namespace npu_utils::nd
