// Copying a box of positions from one array into an array of another shape:
// the element movement shared by padding, cropping and masking. The box is
// cut out of both layouts and moved by the width kernels, so runs that are
// contiguous on both sides go through one block copy at any rank.
#pragma once

#include <cstddef>
#include <span>

#include "npu-utils/src/ndarray/layout.h"

namespace npu_utils::nd {

// One axis of a box: `length` positions from `src_start` in the source and
// from `dst_start` in the destination.
struct WindowAxis {
  std::size_t src_start = 0;
  std::size_t dst_start = 0;
  std::size_t length = 0;

  friend bool operator==(const WindowAxis&, const WindowAxis&) = default;
};

// Copies the box (one entry per axis of both layouts) from `src` to `dst`;
// nothing when some axis of the box is empty. Both layouts have passed
// check_fits and the box lies inside both (stops otherwise).
void copy_window(std::size_t width, std::byte* dst_base, const Layout& dst,
                 const std::byte* src_base, const Layout& src, std::span<const WindowAxis> window);

}  // namespace npu_utils::nd
