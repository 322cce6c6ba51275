// The blocked transpose of small elements (1, 2 and 4 bytes) that the copy
// kernels hand a two-axis copy to when one axis is contiguous in the source
// and the other in the destination: channel-innermost data re-laid
// width-innermost and back, and every permute that swaps the last axis.
#pragma once

#include <cstddef>

namespace npu_utils::nd {

// One two-axis transposing copy, strides in bytes: for a < na and b < nb,
// the element at src + a * width + b * src_b goes to dst + a * dst_a +
// b * width. Source and destination do not overlap.
struct TransposeCopy {
  std::size_t width = 0;
  std::size_t na = 0;
  std::size_t nb = 0;
  std::byte* dst = nullptr;
  std::ptrdiff_t dst_a = 0;
  const std::byte* src = nullptr;
  std::ptrdiff_t src_b = 0;
};

// Whether transpose_copy serves this element width.
bool has_blocked_transpose(std::size_t width);

// Copies in cache-sized tiles, each moved by register-block transposes
// (16 x 16 bytes, 8 x 8 two-byte or 4 x 4 four-byte elements) with scalar
// edges. Only for the widths of has_blocked_transpose.
void transpose_copy(const TransposeCopy& t);

}  // namespace npu_utils::nd
