// The box copy: both layouts are cut to the box and handed to copy_elements.
#include "npu-utils/src/ndarray/window_copy.h"

#include "npu-utils/src/invariant.h"
#include "npu-utils/src/ndarray/copy_kernels.h"

namespace npu_utils::nd {

void copy_window(std::size_t width, std::byte* dst_base, const Layout& dst,
                 const std::byte* src_base, const Layout& src, std::span<const WindowAxis> window) {
  NPU_ASSERT(window.size() == dst.ndim() && window.size() == src.ndim());
  // This return precedes the range checks, so a box with an empty axis is accepted even when its
  // starts lie outside the layouts.
  for (const WindowAxis& w : window)
    if (w.length == 0) return;
  Layout d = dst;
  Layout s = src;
  for (std::size_t k = 0; k < window.size(); ++k) {
    const WindowAxis& w = window[k];
    // Subtracting after the start check avoids overflow in start + length: with extent 10 and
    // start 8, length 3 fails against 2.
    NPU_ASSERT(w.src_start <= src.shape()[k] && w.length <= src.shape()[k] - w.src_start);
    NPU_ASSERT(w.dst_start <= dst.shape()[k] && w.length <= dst.shape()[k] - w.dst_start);
    const auto len = static_cast<std::int64_t>(w.length);
    const auto s0 = static_cast<std::int64_t>(w.src_start);
    const auto d0 = static_cast<std::int64_t>(w.dst_start);
    s.slice_axis(k, SliceRange::range(s0, s0 + len));
    d.slice_axis(k, SliceRange::range(d0, d0 + len));
  }
  // The base pointers are passed on unmoved; the box's position is carried by the cut layouts
  // alone.
  copy_elements(width, dst_base, d, src_base, s);
}

}  // namespace npu_utils::nd
